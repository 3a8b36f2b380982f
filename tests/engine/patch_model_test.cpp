// Ids, wire limits and the bookkeeping of deleting objects.
#include "engine/ptr_list.h"
#include "tests/engine/engine_fixture.h"

namespace {

using PatchModel = InProcessEngine;

TEST(PtrListBehaviour, ReuseTakesTheLowestEmptySlotOtherwiseItemsMoveDown) {
    int items[4];
    PtrList<int> table(true);
    for (int& item : items) table.add(&item);
    table.removeAt(1);
    EXPECT_EQ(table.at(1), nullptr);
    EXPECT_EQ(table.at(2), &items[2]);  // later items keep their slots
    // Slot 1 is the only empty one, so add returns 1 instead of appending at index 4.
    EXPECT_EQ(table.add(&items[1]), 1);
    PtrList<int> list;
    for (int& item : items) list.add(&item);
    // Without the constructor flag a removal closes the gap: items[2] moves from index 2 to 1, so
    // an index held across a removal may name another item.
    list.remove(&items[1]);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list[1], &items[2]);
    EXPECT_EQ(list.find(&items[1]), -1);
}

TEST_F(PatchModel, ADeletedIdIsTheNextOneGiven) {
    for (int i = 0; i < 6; ++i) make("testFilter");
    // The six filters hold ids 0 to 5. Freeing 3 leaves one gap, so the next object gets 3 and the
    // one after it 6.
    EXPECT_EQ(ask("_delobj=3"), "ok");
    EXPECT_EQ(make("testFilter"), 3);
    EXPECT_EQ(make("testFilter"), 6);
}

TEST_F(PatchModel, FanOutLimitsPerOutputAndPerAudioObject) {
    const int source = make("testRelay");
    std::vector<int> targets;
    for (int i = 0; i < 6; ++i) targets.push_back(make("testRecorder"));
    for (int i = 0; i < 5; ++i) wire(source, 40, targets[i], 20);
    EXPECT_EQ(ask("_newwire=" + std::to_string(source) + ",40," + std::to_string(targets[5]) + ",20"),
              "_You can't have more than 5 lines out of one output (connections into objects in subpatches also "
              "count). Remove this wire (press CTRL+Z) and use an 'order' to use more.");

    // 14 audio connections over all outputs of one object are the most.
    const int splitter = make("testSplitter");
    int sinks[2];
    for (int& sink : sinks) {
        sink = make("+");
        for (int k = 0; k < 10; ++k) ask(std::to_string(sink) + ",-----_UP");  // 9 audio inputs
        ASSERT_EQ(ask("_specs=" + std::to_string(sink)), "G?>>");
    }
    // The table gives outputs 0, 1 and 2 five, five and four wires, 14 in all, so no output
    // exceeds its own limit of five. Two sinks are needed because one has only nine audio inputs.
    const struct { int output, sink, input; } connections[] = {
        {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {1, 0, 5}, {1, 0, 6},
        {1, 0, 7}, {1, 0, 8}, {1, 1, 0}, {2, 1, 1}, {2, 1, 2}, {2, 1, 3}, {2, 1, 4},
    };
    for (const auto& c : connections) wire(splitter, 30 + c.output, sinks[c.sink], 10 + c.input);
    // The fifteenth wire leaves output 2, which has only four, and enters input 5 of the second
    // sink, which is still free. Only the limit per object can refuse it.
    EXPECT_EQ(ask("_newwire=" + std::to_string(splitter) + ",32," + std::to_string(sinks[1]) + ",15"),
              "_You can not have more than 14 outputs fromout one audio object.");
}

TEST_F(PatchModel, DeletingAnObjectRemovesEveryWireNamingIt) {
    const int a = make("testRelay");
    const int b = make("testRelay");
    const int c = make("testRelay");
    const int source = make("testSource");
    const int filter = make("testFilter");
    wire(a, 40, b, 20);
    wire(b, 40, c, 20);
    // This wire makes c both a target and a source of b, so deleting b has to clear c's incoming
    // list and its control block as well.
    wire(c, 40, b, 21);
    wire(source, 30, filter, 10);
    EXPECT_EQ(ask("_delobj=" + std::to_string(b)), "ok");
    for (int id : {a, c}) {
        const PatchEntry* entry = engine_->entry(id);
        EXPECT_TRUE(entry->incoming.empty());
        EXPECT_TRUE(entry->outgoingControl.empty());
        EXPECT_EQ(entry->controlBlocks[0].count, 0);
    }
    // The same check for an audio wire, seen from the receiving end: the audio input count must
    // drop along with the incoming list.
    EXPECT_EQ(ask("_delobj=" + std::to_string(source)), "ok");
    EXPECT_EQ(engine_->entry(filter)->incomingAudioCount, 0);
    EXPECT_TRUE(engine_->entry(filter)->incoming.empty());
}

}  // namespace
