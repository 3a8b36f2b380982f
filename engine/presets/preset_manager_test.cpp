// The preset manager alone, with recording services standing in for the
// engine: what it stores, what it hands over for a recall and what it refuses.
// The engine's side of a recall is exercised through the real binary.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/presets/preset_manager.h"
#include "objects/core/qel_error.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/recording_services.h"

void qelRegisterFamily_presets();

namespace {

const float kObjectGone = std::bit_cast<float>(0x4CEB79A3u);

// Makes a manager with id 7 by its type name and keeps the recording services beside it. send()
// and recall() turn a thrown QelError into its text, so a test can compare outcomes as strings; ""
// means that nothing was thrown.
struct Presets : ::testing::Test {
    // Declared before `made`, so it is destroyed after the manager that points to it.
    RecordingServices engine;
    std::unique_ptr<PatchObject> made;
    PresetManager* manager = nullptr;

    void SetUp() override {
        // The type has to be registered before harness::create() can find it by name.
        qelRegisterFamily_presets();
        made = harness::create("presetManager", &engine, 7);
        ASSERT_NE(made, nullptr);
        manager = dynamic_cast<PresetManager*>(made.get());
        ASSERT_NE(manager, nullptr);
    }

    // An object message; the text it raised, or "" when it raised none.
    std::string send(const std::string& message) {
        // conversate() takes a writable buffer. This one is zeroed and the copy stops one short of
        // its end, so the text is terminated at any length.
        char buffer[4096] = {};
        message.copy(buffer, sizeof buffer - 1);
        try {
            EXPECT_FALSE(manager->conversate(buffer));  // every reply is empty
        } catch (const QelError& error) {
            return error.text();
        }
        return "";
    }

    std::string recall(float value, int input = 0) {
        try {
            EXPECT_FALSE(manager->kin(value, input));
        } catch (const QelError& error) {
            return error.text();
        }
        return "";
    }

    std::vector<std::string> entries(int number) {
        const PresetList* list = manager->preset(number);
        // An undefined preset gives the single entry "undefined", so it can't be mistaken for one
        // that is defined but empty.
        return list ? list->entries : std::vector<std::string>{"undefined"};
    }
};

TEST_F(Presets, ARecallHandsOverTheEntriesInTheOrderTheyWereAdded) {
    EXPECT_EQ(send("N 3 2"), "");
    EXPECT_EQ(send("A 3 4 _ 1065353216"), "");
    EXPECT_EQ(send("A 3  5   gain 2"), "");  // runs of blanks are one separator
    // One existence question per stored entry, asked when it is added and not at the recall.
    EXPECT_EQ(engine.dispatched, (std::vector<std::string>{"_prx 4", "_prx 5"}));
    EXPECT_EQ(recall(3.0f), "");
    ASSERT_EQ(engine.tickets.size(), 1u);
    EXPECT_EQ(engine.tickets[0].managerId, 7);
    // An entry is kept from its id to the end of the text, so the three inner blanks remain.
    EXPECT_EQ(engine.tickets[0].list->entries, (std::vector<std::string>{"4 _ 1065353216", "5   gain 2"}));
    EXPECT_EQ(engine.dispatched.back(), "_pr 1 2");
    ASSERT_EQ(engine.kouts.size(), 1u);
    EXPECT_EQ(engine.kouts[0].id, 7);
    EXPECT_EQ(engine.kouts[0].value, 3.0f);
}

// 255 is the highest valid preset. "I" calls recall() directly, without asking which thread it is
// on.
TEST_F(Presets, TheTextCommandIRecallsLikeInputZero) {
    send("N 255 1");
    send("A 255 2 ping");
    EXPECT_EQ(send("I 255"), "");
    EXPECT_EQ(engine.dispatched.back(), "_pr 1 1");
    EXPECT_EQ(engine.kouts.back().value, 255.0f);
}

TEST_F(Presets, WhatIsIgnoredChangesNothing) {
    send("N 3 1");
    send("A 3 4 first");
    // add() tests range, definition and room before it looks at the entry or asks the engine, so
    // these calls end silently and the list below holds one question.
    EXPECT_EQ(send("A 3 4 second"), "");   // full
    EXPECT_EQ(send("A 9 4 second"), "");   // not defined
    EXPECT_EQ(send("A 256 4 second"), "");
    EXPECT_EQ(send("N 256 4"), "");
    EXPECT_EQ(send("N -1 4"), "");
    EXPECT_EQ(send("D 300"), "");
    EXPECT_EQ(send("Q 3"), "");
    EXPECT_EQ(entries(3), std::vector<std::string>{"4 first"});
    EXPECT_EQ(manager->preset(9), nullptr);
    EXPECT_EQ(engine.dispatched, std::vector<std::string>{"_prx 4"});  // asked only for the one stored
}

TEST_F(Presets, DefiningAgainDiscardingAndClearingAll) {
    send("N 1 2");
    send("A 1 4 a");
    send("N 2 2");
    send("A 2 4 b");
    send("N 1 3");  // defined anew: old entries gone, room for three
    // An empty list, not "undefined": the preset exists again, without entries.
    EXPECT_EQ(entries(1), std::vector<std::string>{});
    EXPECT_EQ(manager->preset(1)->room, 3);
    send("D 2");
    EXPECT_EQ(manager->preset(2), nullptr);
    send("N 0 1");
    send("N 200 1");
    send("T");
    for (int number : {0, 1, 200}) EXPECT_EQ(manager->preset(number), nullptr) << number;
}

TEST_F(Presets, BadEntriesAreRefusedWithTheirTexts) {
    const std::string noObject = "presetManager:: error while creating preset: this object does not exist!";
    // Only these two ids are answered with a no; the other bad entries fail before the engine is
    // asked.
    engine.answers = {{"_prx 99", false}, {"_prx -3", false}};
    struct Case {
        std::string entry;
        std::string text;
    } cases[] = {
        {"99 gain 1", noObject},                   // the engine knows no such id
        {"-3 gain 1", noObject},
        {"x5 gain 1", noObject},                   // no id at all
        {"5x gain 1", noObject},
        {"", noObject},
        {"5", "presetManager:: error while creating preset: the entry holds no message for the object."},
        {"5   ", "presetManager:: error while creating preset: the entry holds no message for the object."},
        {"5 _", "presetManager:: error while creating preset: a value entry needs its value."},
        {"5 " + std::string(2046, 'm'),
         "presetManager:: error while creating preset: an entry holds at most 2047 characters."},
    };
    send("N 0 20");
    for (const Case& c : cases) EXPECT_EQ(send("A 0 " + c.entry), c.text) << c.entry;
    EXPECT_EQ(entries(0), std::vector<std::string>{});
    // Two characters for "5 " and 2045 more make 2047, one below kEntryBytes; the last case above
    // had 2048 and was refused.
    EXPECT_EQ(send("A 0 5 " + std::string(2045, 'm')), "");  // 2047 characters fit
    EXPECT_EQ(entries(0).size(), 1u);
}

TEST_F(Presets, RoomIsBounded) {
    send("N 4 1");
    send("A 4 5 kept");
    EXPECT_EQ(send("N 4 4097"), "presetManager:: a preset holds at most 4096 entries.");
    EXPECT_EQ(entries(4), std::vector<std::string>{"5 kept"});  // refused before any change
    EXPECT_EQ(send("N 4 4096"), "");
    // A negative room is stored as 0, so the preset exists but takes no entry.
    EXPECT_EQ(send("N 5 -2"), "");
    EXPECT_EQ(send("A 5 5 x"), "");  // no room
    EXPECT_EQ(entries(5), std::vector<std::string>{});
}

TEST_F(Presets, RefusedRecalls) {
    struct Case {
        float value;
        std::string text;
    } cases[] = {
        {-1.0f, "presetManager: there are no negative preset numbers."},
        {-0.5f, "presetManager: there are no negative preset numbers."},
        {-std::numeric_limits<float>::infinity(), "presetManager: there are no negative preset numbers."},
        {256.0f, "presetManager: there are only 256 presets, 0 to 255."},
        {1e30f, "presetManager: there are only 256 presets, 0 to 255."},
        {std::numeric_limits<float>::infinity(), "presetManager: there are only 256 presets, 0 to 255."},
        {std::numeric_limits<float>::quiet_NaN(), "presetManager: there are only 256 presets, 0 to 255."},
    };
    // -0.5 is refused before int() could cut it to 0, and NaN is caught by the upper limit's test.
    for (const Case& c : cases) EXPECT_EQ(recall(c.value), c.text) << c.value;
    // Gets as far as the existence check at once, because the out-of-range values above did not
    // start the 400 ms gap.
    EXPECT_EQ(recall(3.0f), "presetManager: this preset does not exist.");
    EXPECT_TRUE(engine.tickets.empty());
    EXPECT_TRUE(engine.kouts.empty());
}

TEST_F(Presets, RecallsCloserThan400MsApartAreDropped) {
    send("N 3 1");
    send("A 3 4 a");
    send("N 4 1");
    send("A 4 4 b");
    EXPECT_EQ(recall(3.0f), "");
    EXPECT_EQ(recall(4.0f), "");  // at once after: dropped silently
    // admit() tests the gap before it looks for the preset, so no error text comes back.
    EXPECT_EQ(recall(12.0f), ""); // even an undefined one
    ASSERT_EQ(engine.tickets.size(), 1u);
    EXPECT_EQ(engine.tickets[0].list->entries, std::vector<std::string>{"4 a"});
    EXPECT_EQ(engine.kouts.size(), 1u);
}

TEST_F(Presets, InputOneTellsTheFrontEndThatNoPresetIsCurrent) {
    EXPECT_EQ(recall(5.0f, 1), "");
    ASSERT_EQ(engine.kouts.size(), 1u);
    EXPECT_EQ(engine.kouts[0].id, 7);
    // -1 lies outside 0 to 255, so it can't be confused with a preset's number.
    EXPECT_EQ(engine.kouts[0].value, -1.0f);
    EXPECT_TRUE(engine.dispatched.empty());
}

TEST_F(Presets, ADeletedObjectLeavesEveryPreset) {
    // Ids 0 and 1 too: the notice arrives on the input numbered by the id.
    for (int gone : {0, 1, 12}) {
        send("T");
        send("N 1 3");
        send("A 1 " + std::to_string(gone) + " _ 5");
        send("A 1 20 keep");
        send("A 1 " + std::to_string(gone) + " again");
        send("N 2 1");
        send("A 2 " + std::to_string(gone) + " x");
        // Sent to input 0, 1 or 12. On input 0 the value would otherwise be read as a recall and
        // refused as above 255.
        EXPECT_EQ(recall(kObjectGone, gone), "");
        // Both entries of the deleted object are emptied in place, and the one for object 20 keeps
        // its position.
        EXPECT_EQ(entries(1), (std::vector<std::string>{"", "20 keep", ""})) << gone;
        EXPECT_EQ(entries(2), std::vector<std::string>{""}) << gone;
        EXPECT_EQ(send("A 1 20 more"), "");  // the emptied places still count: full
        EXPECT_EQ(entries(1).size(), 3u);
    }
    // For ids 0 and 1 this shows that the notice was taken neither as a recall nor as a request to
    // clear the number.
    EXPECT_TRUE(engine.kouts.empty());
    EXPECT_TRUE(engine.tickets.empty());
}

TEST_F(Presets, AListBeingAppliedStaysAsItWasWhileThePresetsChange) {
    send("N 3 3");
    send("A 3 4 a");
    recall(3.0f);
    ASSERT_EQ(engine.tickets.size(), 1u);
    // The recorded ticket already shares this list, so the next add() finds a count above 1 and
    // writes to a copy. The later changes touch only that copy.
    const std::shared_ptr<const PresetList> applied = engine.tickets[0].list;
    send("A 3 5 b");
    recall(kObjectGone, 4);
    send("D 3");
    EXPECT_EQ(applied->entries, std::vector<std::string>{"4 a"});
}

TEST_F(Presets, AManagerMadeAloneStoresButRecallsNothing) {
    PresetManager alone(nullptr, 3);
    char define[] = "N 0 1";
    char add[] = "A 0 8 x";
    alone.conversate(define);
    // Without an engine the "_prx" question is skipped, so object 8 need not exist.
    alone.conversate(add);
    EXPECT_EQ(alone.preset(0)->entries, std::vector<std::string>{"8 x"});
    // Preset 0 passes admit(), then apply() returns before it needs a ticket.
    EXPECT_FALSE(alone.kin(0.0f, 0));
    EXPECT_FALSE(alone.kin(0.0f, 1));
}

}  // namespace
