/*
 * Drives the controls in three ways: kin for arriving values, ask for text commands and kout for
 * what goes on into the patch. What the screen is told is read back from RecordingServices::kouts,
 * or from the process-wide KoutRing in the last test. Index 0 of kin stands for a wire and the
 * other indexes used here for the front end, so the tests turn on where a value came from and who
 * hears of it. Each test makes its own control, so neither a value nor a watch carries over.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/frontend/front_end_control.h"
#include "engine/frontend/frontend_testing.h"
#include "objects/core/kout_ring.h"

namespace {

// "constant" is left out because a wire does not change its value, which the watch test below
// depends on.
const char* const kOrdinaryControls[] = {"button", "numberField", "fader", "comment", "horizontalFader",
                                         "checkBox"};
constexpr int kId = 7;

// Asks output 0 once. No test sends -99, so a result equal to a sent value also proves that kout
// wrote it.
float collect(PatchObject& control, bool* had) {
    float value = -99.0f;
    *had = control.kout(&value, 0);
    return value;
}

}  // namespace

TEST(FrontEndControl, EveryTypeHasOneControlInputAndOutputAndNoAudio) {
    RecordingServices services;
    for (const char* type : {"button", "numberField", "fader", "constant", "comment", "horizontalFader", "checkBox"}) {
        SCOPED_TRACE(type);
        auto control = makeFrontEnd(type, &services, kId);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->kins, 1);
        EXPECT_EQ(control->kouts, 1);
        EXPECT_EQ(control->ains, 0);
        EXPECT_EQ(control->aouts, 0);
        EXPECT_FALSE(control->isPolled());
        EXPECT_FALSE(control->isAudioSource());
    }
}

// `before` sets up the state and must reply nothing; `command` is then compared with the exact
// reply. R takes decimal text, P a float's bit pattern written as a decimal integer: 1065353216 is
// 0x3F800000, so D replies 1.000000. D and A are known by their first letter, while "get" must
// match whole, hence no reply to "gets" or "Get".
TEST(FrontEndControl, RepliesByteForByte) {
    struct Case {
        std::vector<std::string> before;
        std::string command;
        std::string reply;
    };
    // Replies carry six decimals, so 0.1234567 comes back rounded to 0.123457. Of two stored
    // values the later one counts, whichever of R and P brought it.
    const Case cases[] = {
        {{}, "D", "0.000000"},
        {{}, "get", "0.000000"},
        {{"R0.25"}, "D", "0.250000"},
        {{"R0.25"}, "Dwhatever", "0.250000"},
        {{"R0.25"}, "get", "0.250000"},
        {{"R0.25"}, "A", "0.250000"},
        {{"R0.25"}, "Anything after A", "0.250000"},
        {{"R -3.5"}, "D", "-3.500000"},
        {{"R1e6"}, "D", "1000000.000000"},
        {{"R0.1234567"}, "D", "0.123457"},
        {{"Rabc"}, "D", "0.000000"},
        {{"P1065353216"}, "D", "1.000000"},
        {{"P-1082130432"}, "D", "-1.000000"},
        {{"P3212836864"}, "D", "-1.000000"},  // the same pattern written unsigned
        {{"P1065353216", "R0.5"}, "D", "0.500000"},
        {{"R0.5", "P1073741824"}, "D", "2.000000"},
        {{"R0.25"}, "U", ""},
        {{"R0.25"}, "R2", ""},
        {{"R0.25"}, "P1065353216", ""},
        {{"R0.25"}, "gets", ""},
        {{"R0.25"}, "Get", ""},
        {{"R0.25"}, "_UP", ""},
        {{"R0.25"}, "_DWN", ""},
        {{"R0.25"}, "x", ""},
        {{"R0.25"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        RecordingServices services;
        auto control = makeFrontEnd("fader", &services, kId);
        for (const std::string& command : c.before) EXPECT_EQ(ask(*control, command), "");
        EXPECT_EQ(ask(*control, c.command), c.reply);
    }
}

// "A" starts the watch and "U" ends it. In between, a value at index 0 is reported and one at
// index 1 is not; both are stored either way.
TEST(FrontEndControl, WatchedControlsReportOnlyValuesFromWires) {
    for (const char* type : kOrdinaryControls) {
        SCOPED_TRACE(type);
        RecordingServices services;
        auto control = makeFrontEnd(type, &services, kId);

        EXPECT_TRUE(control->kin(0.125f, 0));  // not watched yet: stored, not shown
        EXPECT_TRUE(services.kouts.empty());

        // The reply to "A" brings the screen up to date: 0.125 arrived before the watch and was
        // never reported.
        EXPECT_EQ(ask(*control, "A"), "0.125000");
        EXPECT_TRUE(control->kin(0.5f, 0));
        ASSERT_EQ(services.kouts.size(), 1u);
        EXPECT_EQ(services.kouts[0].id, kId);
        EXPECT_EQ(text::bitsAsInt(services.kouts[0].value), text::bitsAsInt(0.5f));

        EXPECT_TRUE(control->kin(0.75f, 1));  // "_kin=": the screen already shows it
        EXPECT_EQ(services.kouts.size(), 1u);
        EXPECT_EQ(ask(*control, "D"), "0.750000");

        // After "U" the report count stays at 1, while "D" shows that the 0.25 was still taken.
        EXPECT_EQ(ask(*control, "U"), "");
        EXPECT_TRUE(control->kin(0.25f, 0));
        EXPECT_EQ(services.kouts.size(), 1u);
        EXPECT_EQ(ask(*control, "D"), "0.250000");
    }
}

// A value leaves through kout once for its arrival, from a wire or from the front end alike.
TEST(FrontEndControl, EveryArrivalIsHandedOutOnce) {
    RecordingServices services;
    auto control = makeFrontEnd("numberField", &services, kId);
    bool had = true;
    collect(*control, &had);
    EXPECT_FALSE(had);  // nothing arrived yet

    // Two arrivals before one kout leave a single value: 4 replaces 3, which is never handed out.
    control->kin(3.0f, 1);
    control->kin(4.0f, 0);
    EXPECT_EQ(collect(*control, &had), 4.0f);
    EXPECT_TRUE(had);
    collect(*control, &had);
    EXPECT_FALSE(had);

    float untouched = -99.0f;
    control->kin(5.0f, 0);
    // A refused index must neither write the float nor use up the waiting 5, which output 0 still
    // gives below.
    EXPECT_FALSE(control->kout(&untouched, 1));  // there is no second output
    EXPECT_EQ(untouched, -99.0f);
    EXPECT_EQ(collect(*control, &had), 5.0f);
}

TEST(FrontEndControl, ConstantTakesItsValueOnlyFromTheFrontEnd) {
    RecordingServices services;
    auto constant = makeFrontEnd("constant", &services, kId);
    // Watched from the start, so the empty `kouts` further down shows that a trigger is not
    // reported, not merely that nobody was watching.
    EXPECT_EQ(ask(*constant, "A"), "0.000000");
    bool had = false;

    EXPECT_TRUE(constant->kin(2.5f, 1));  // "_kin="
    EXPECT_EQ(collect(*constant, &had), 2.5f);
    EXPECT_TRUE(had);

    // A wire triggers the constant: its own value goes out, the wire's is ignored.
    EXPECT_TRUE(constant->kin(9.0f, 0));
    // The same 2.5 goes out a second time: the trigger counts as an arrival although the value did
    // not change.
    EXPECT_EQ(collect(*constant, &had), 2.5f);
    EXPECT_TRUE(had);
    EXPECT_EQ(ask(*constant, "D"), "2.500000");
    EXPECT_TRUE(services.kouts.empty());

    EXPECT_TRUE(constant->kin(-1.0f, 3));  // "_kon=" on another input counts as the front end
    EXPECT_EQ(ask(*constant, "D"), "-1.000000");
}

// P reaches both the patch and the screen, while R changes just the stored value: no kout follows
// and no report.
TEST(FrontEndControl, StoredValuesFromPIsShownAndSentButFromRIsNot) {
    for (const char* type : {"fader", "constant"}) {
        SCOPED_TRACE(type);
        RecordingServices services;
        auto control = makeFrontEnd(type, &services, kId);
        bool had = true;

        EXPECT_EQ(ask(*control, "R0.25"), "");
        collect(*control, &had);
        EXPECT_FALSE(had);
        EXPECT_TRUE(services.kouts.empty());

        // Unwatched too: the front end must learn of a value it did not set.
        EXPECT_EQ(ask(*control, "P1065353216"), "");
        ASSERT_EQ(services.kouts.size(), 1u);
        EXPECT_EQ(services.kouts[0].id, kId);
        EXPECT_EQ(services.kouts[0].value, 1.0f);
        EXPECT_EQ(collect(*control, &had), 1.0f);
        EXPECT_TRUE(had);
    }
}

// Bits are compared as integers because a NaN never equals itself as a float.
TEST(FrontEndControl, PatternsTravelBitExact) {
    // Packed MIDI messages are denormal patterns; NaN patterns must not be rewritten either.
    for (int32_t bits : {0x00403C90, 0x7FC00001, int32_t(0xFF800000), 1}) {
        SCOPED_TRACE(bits);
        RecordingServices services;
        auto control = makeFrontEnd("fader", &services, kId);
        // P takes the pattern as a signed decimal here, so 0xFF800000 is sent as -8388608.
        ask(*control, "P" + std::to_string(bits));
        float out = 0.0f;
        ASSERT_TRUE(control->kout(&out, 0));
        EXPECT_EQ(text::bitsAsInt(out), bits);
        ASSERT_EQ(services.kouts.size(), 1u);
        EXPECT_EQ(text::bitsAsInt(services.kouts[0].value), bits);
    }
}

// Both paths that report elsewhere run here with a null engine: a wired value after "A", and a P
// message.
TEST(FrontEndControl, MadeAloneItWorksWithoutReporting) {
    auto control = makeFrontEnd("fader", nullptr, -1);
    EXPECT_EQ(ask(*control, "A"), "0.000000");
    EXPECT_TRUE(control->kin(0.5f, 0));
    EXPECT_EQ(ask(*control, "P1065353216"), "");
    EXPECT_EQ(ask(*control, "D"), "1.000000");
}

namespace {

// Services that report into the process-wide ring, as the engine does.
class RingServices : public RecordingServices {
public:
    // Sends reports to the shared ring instead of the recording, so they are read back with
    // drainRing.
    void writeKout(int id, float value) override { KoutRing::instance().write(id, value); }
};

// Takes out what the ring holds as text. The ring outlives a test, so one that compares its
// contents must drain it first.
std::string drainRing() {
    char reply[text::kBufferSize];
    KoutRing::instance().drain(reply, sizeof reply);
    return reply;
}

}  // namespace

// The ring's text is a run of id and bit pattern pairs: 1048576000 is 0.25 and 1065353216 is 1.0.
// The fader's 0.25 replaces its 0.5 but keeps the place before the button, although it was written
// after the button's value.
TEST(FrontEndControl, TheFrontEndSeesTheLatestWiredValueOfEachWatchedControl) {
    RingServices services;
    drainRing();
    auto fader = makeFrontEnd("fader", &services, 7);
    auto button = makeFrontEnd("button", &services, 9);
    ask(*fader, "A");
    ask(*button, "A");
    fader->kin(0.5f, 0);
    button->kin(1.0f, 0);
    fader->kin(0.25f, 0);
    fader->kin(0.75f, 1);  // set by the front end itself: not reported
    EXPECT_EQ(drainRing(), "7,1048576000,9,1065353216,");
    EXPECT_EQ(drainRing(), "");
}
