#include <cstdint>

#include "dsp/control/control_test_support.h"

using namespace control_test;

namespace {

// The packed message of one poll, or -1 when the poll delivered nothing.
int64_t pollMessage(PatchObject& keyboard) {
    float value;
    if (!keyboard.kout(&value, 0)) return -1;
    return uint32_t(text::bitsAsInt(value));
}

}  // namespace

TEST(Keyboard, KeyNumbersBecomeNoteMessagesOnePerPoll) {
    auto keyboard = make("keyboard");
    EXPECT_TRUE(keyboard->isPolled());
    EXPECT_EQ(counts(*keyboard), (Counts{0, 0, 0, 1}));
    const struct {
        const char* text;
        int64_t message;  // status 0x90 | note << 8 | velocity << 16
    } table[] = {
        {"60", 0x643C90}, {"-60", 0x003C90}, {"0", 0x000090}, {"  +61 rest", 0x643D90},
        {"abc", 0x000090} /* no number reads 0 */, {"300", 0x642C90} /* lowest 8 bits */,
        {"-2147483648", 0x000090}, {"1", 0x640190},
    };
    for (const auto& c : table) {
        char buffer[text::kBufferSize];
        std::snprintf(buffer, sizeof buffer, "%s", c.text);
        EXPECT_FALSE(keyboard->conversate(buffer)) << "the reply is an empty line";
    }
    for (const auto& c : table) EXPECT_EQ(pollMessage(*keyboard), c.message) << c.text;
    EXPECT_EQ(pollMessage(*keyboard), -1) << "an empty ring sends nothing";
}

TEST(Keyboard, RingOfThirtyWithoutFullnessCheckAndVariantsIgnored) {
    auto keyboard = make("keyboard");
    command(*keyboard, "_UP");
    command(*keyboard, "_DWN");
    EXPECT_EQ(pollMessage(*keyboard), -1) << "variant commands are not key numbers";

    for (int i = 0; i < 29; ++i) command(*keyboard, "64");
    for (int i = 0; i < 29; ++i) EXPECT_EQ(pollMessage(*keyboard), 0x644090) << i;
    EXPECT_EQ(pollMessage(*keyboard), -1);

    // Thirty unread keys lap the reader: the ring looks empty; one more shows one key.
    for (int i = 0; i < 30; ++i) command(*keyboard, "70");
    EXPECT_EQ(pollMessage(*keyboard), -1);
    command(*keyboard, "71");
    EXPECT_EQ(pollMessage(*keyboard), 0x644790);
    EXPECT_EQ(pollMessage(*keyboard), -1);
}
