/*
 * Sends text to the mouse and key objects through ask and reads them with poll, which asks each
 * output once in order. The tests follow an event from its message through the queue to the
 * outputs: how text becomes values, that an event leaves whole and once, and what a full queue
 * keeps. Each test makes its own objects, so every queue starts empty.
 */
#include <gtest/gtest.h>

#include "engine/frontend/front_end_event.h"
#include "engine/frontend/frontend_testing.h"

namespace {

// One output's part of a poll: the value, or nothing.
struct Out {
    bool has;
    float value;
};

// The sizes are asserted first because the loop indexes the result by the positions of `expected`.
// A value is compared just where one is expected.
void expectPoll(PatchObject& object, const std::vector<Out>& expected) {
    const Poll got = poll(object);
    ASSERT_EQ(got.has.size(), expected.size());
    for (size_t f = 0; f < expected.size(); ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(got.has[f], expected[f].has);
        if (expected[f].has) {
            EXPECT_EQ(got.values[f], expected[f].value);
        }
    }
}

// The 0 is a filler: expectPoll skips the value when `has` is false.
const Out kNone{false, 0.0f};

}  // namespace

TEST(FrontEndEvent, PolledSourcesWithoutInputs) {
    RecordingServices services;
    const struct {
        const char* type;
        int outputs;
    } types[] = {{"mouseMoved", 2}, {"mousePressed", 1}, {"keyPressed", 1}, {"keyReleased", 1}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.type);
        auto event = makeFrontEnd(t.type, &services, 3);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->kouts, t.outputs);
        EXPECT_EQ(event->kins, 0);
        EXPECT_EQ(event->ains, 0);
        EXPECT_EQ(event->aouts, 0);
        EXPECT_TRUE(event->isPolled());
        EXPECT_FALSE(event->isAudioSource());
        expectPoll(*event, std::vector<Out>(t.outputs, kNone));  // empty until an event comes
    }
}

TEST(FrontEndEvent, OnePollDeliversAnEventOnce) {
    struct Case {
        const char* type;
        const char* message;
        std::vector<Out> delivered;  // nothing remains for the next poll
    };
    // " 120" leaves the second slot at kEmpty, so output 1 has nothing. " 1 2 3 4" fills all three
    // slots, of which two have an output. " -1 45" is still queued because its second slot holds a
    // value.
    const Case cases[] = {
        {"mouseMoved", " 120 45", {{true, 120.0f}, {true, 45.0f}}},
        {"mouseMoved", "   120    45", {{true, 120.0f}, {true, 45.0f}}},
        {"mouseMoved", " 120", {{true, 120.0f}, kNone}},
        {"mouseMoved", " -1 45", {kNone, {true, 45.0f}}},  // -1 marks "no value"
        {"mouseMoved", " 0 -2.5", {{true, 0.0f}, {true, -2.5f}}},
        {"mouseMoved", " 1 2 3 4", {{true, 1.0f}, {true, 2.0f}}},
        {"mouseMoved", "120 45", {kNone, kNone}},  // only a text that begins with a blank
        {"mouseMoved", " ", {kNone, kNone}},
        {"mouseMoved", "", {kNone, kNone}},
        {"mouseMoved", "_UP", {kNone, kNone}},
        {"keyPressed", " 65", {{true, 65.0f}}},
        {"keyPressed", " 65 66", {{true, 65.0f}}},
        {"keyReleased", " 13", {{true, 13.0f}}},
        {"mousePressed", " 1", {{true, 1.0f}}},
        {"mousePressed", " -1", {kNone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.message + "'");
        RecordingServices services;
        auto event = makeFrontEnd(c.type, &services, 3);
        EXPECT_EQ(ask(*event, c.message), "");
        expectPoll(*event, c.delivered);
        // The second poll shows that reading emptied the slots.
        expectPoll(*event, std::vector<Out>(c.delivered.size(), kNone));
    }
}

TEST(FrontEndEvent, EventsBetweenPollsWaitTheirTurnWhole) {
    RecordingServices services;
    auto mouse = makeFrontEnd("mouseMoved", &services, 3);
    ask(*mouse, " 10 20");
    // A single number between two pairs: the 20 of the event before must not show up beside the
    // 30.
    ask(*mouse, " 30");
    ask(*mouse, " 50 60");
    expectPoll(*mouse, {{true, 10.0f}, {true, 20.0f}});
    expectPoll(*mouse, {{true, 30.0f}, kNone});
    expectPoll(*mouse, {{true, 50.0f}, {true, 60.0f}});
    expectPoll(*mouse, {kNone, kNone});
}

TEST(FrontEndEvent, AnEventArrivingDuringAPollWaitsForTheNextPoll) {
    RecordingServices services;
    auto mouse = makeFrontEnd("mouseMoved", &services, 3);
    ask(*mouse, " 10");
    float value = 0.0f;
    ASSERT_TRUE(mouse->kout(&value, 0));
    EXPECT_EQ(value, 10.0f);
    ask(*mouse, " 70 80");  // the command thread slips in between two outputs
    // Output 1 is empty in the event being delivered, and " 70 80" is taken up only when output 0
    // is asked again; otherwise 80 would appear beside 10.
    EXPECT_FALSE(mouse->kout(&value, 1));
    expectPoll(*mouse, {{true, 70.0f}, {true, 80.0f}});
}

TEST(FrontEndEvent, AFullQueueKeepsTheOldestAndTheLatestEvent) {
    RecordingServices services;
    auto key = makeFrontEnd("keyPressed", &services, 3);
    // 20 events for 16 places: 1 to 15 stay, and 16 to 20 overwrite one another in the last place,
    // leaving 20.
    const int sent = FrontEndEvent::kPending + 4;
    for (int n = 1; n <= sent; ++n) ask(*key, " " + std::to_string(n));
    for (int n = 1; n < FrontEndEvent::kPending; ++n) expectPoll(*key, {{true, float(n)}});
    expectPoll(*key, {{true, float(sent)}});
    expectPoll(*key, {kNone});
    ask(*key, " 99");  // room again
    expectPoll(*key, {{true, 99.0f}});
}
