/*
 * Drives tableread and tablewrite through their public calls: a table handle goes to input 0,
 * positions and values go to the inputs after it, and kout or process yields the outcome. Objects
 * are built by type name, while TestTable supplies the data, so a test can look straight into the
 * record or alter it between calls. Shared helpers turn refusals into comparable text and check
 * the port counts, which are how the effect of a text command becomes visible.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/common/interpolation.h"
#include "dsp/tableio/test_table.h"
#include "objects/core/testing/object_harness.h"

void qelRegisterFamily_tableio();

namespace {

std::unique_ptr<PatchObject> make(const std::string& name, int blockSize = 8) {
    // The family has to be registered before the harness can build one of its types by name, so
    // this runs on each call.
    qelRegisterFamily_tableio();
    return harness::makeChecked(name, {.blockSize = blockSize});
}

std::string refusalOf(PatchObject& object, float value, int index) {
    return harness::kinError(object, value, index, "(accepted)");
}

// In both classes conversate returns false whether or not it knew the text, so a command's effect
// has to be checked separately.
void command(PatchObject& object, const char* text) { EXPECT_FALSE(harness::say(object, text)) << text; }

using harness::Ports;

void expectPorts(const PatchObject& object, Ports ports, const char* when) {
    EXPECT_EQ(object.ains, ports.ains) << when;
    EXPECT_EQ(object.aouts, ports.aouts) << when;
    EXPECT_EQ(object.kins, ports.kins) << when;
    EXPECT_EQ(object.kouts, ports.kouts) << when;
}

const char* kNotATable = "Error: this signal is not a table. Please remove this input-wire.";
const char* kTwoTables =
    "Error: WARNING: you have connected 2 or more tables to here. The last table is used; after any disconnect, "
    "none is used.";

TEST(TableAccessInput, GenericTextsAndTheLastTableStays) {
    for (const char* type : {"tableread", "tablewrite"}) {
        TestTable a({1, 2}), b({5, 6});
        auto object = make(type);
        EXPECT_EQ(refusalOf(*object, 3.0f, 0), kNotATable) << type;
        EXPECT_FALSE(object->kin(a.handle(), 0));  // the table input never fires
        EXPECT_FALSE(object->kin(a.handle(), 0));  // the same table again: no warning
        // The second table draws a warning and yet replaces the first, so the text alone does not
        // prove which one is in use.
        EXPECT_EQ(refusalOf(*object, b.handle(), 0), kTwoTables) << type;
        // b is in force: position 1 reads (or writes) b.
        if (std::string(type) == "tableread") {
            ASSERT_TRUE(object->kin(1.0f, 1));
            float v;
            ASSERT_TRUE(object->kout(&v, 0));
            EXPECT_EQ(v, 6.0f);
        } else {
            object->kin(1.0f, 1);
            ASSERT_TRUE(object->kin(9.0f, 2));
            EXPECT_EQ(b.record.data[1], 9.0f);
            EXPECT_EQ(a.record.data[1], 2.0f);
        }
        EXPECT_FALSE(object->kin(0.0f, 0));  // forgets the table
        // The firing input is 1 for tableread but 2 for tablewrite, whose input 1 merely stores a
        // position; the comparison adds that 1.
        EXPECT_FALSE(object->kin(1.0f, 1 + (std::string(type) == "tablewrite")));  // ignored without a table
    }
}

TEST(TableRead, ControlModeReadsInterpolatedAndSendsOnce) {
    TestTable table({0, 1, 2, 3});
    auto read = make("tableread");
    expectPorts(*read, {0, 0, 2, 1}, "initial");
    read->kin(table.handle(), 0);
    float v = -1;
    EXPECT_FALSE(read->kout(&v, 0));  // nothing read yet
    // Past the last element the read blends towards element 0: 3.5 lies halfway between 3 and 0,
    // which gives 1.5.
    struct {
        float position, value;
    } reads[] = {{2.5f, 2.5f}, {0.0f, 0.0f}, {3.0f, 3.0f}, {1.25f, 1.25f}, {3.5f, 1.5f} /* wraps to element 0 */};
    for (auto r : reads) {
        ASSERT_TRUE(read->kin(r.position, 1));
        ASSERT_TRUE(read->kout(&v, 0));
        EXPECT_FLOAT_EQ(v, r.value) << r.position;
        EXPECT_FALSE(read->kout(&v, 0)) << "sent twice";
    }
}

TEST(TableRead, PositionsOutsideTheTableAreRefusedWithTheirNumbers) {
    TestTable table({0, 1, 2, 3});
    auto read = make("tableread");
    read->kin(table.handle(), 0);
    // The limit is exclusive: with four elements 3.5 is still read, while 4.0 is the first
    // position refused.
    EXPECT_EQ(refusalOf(*read, 4.0f, 1),
              "tableread:: 2nd input: the index can't be bigger than size-1 (size=4, given=4).");
    // The message prints six significant digits, so 123456.75 shows up as 123457.
    EXPECT_EQ(refusalOf(*read, 123456.75f, 1),
              "tableread:: 2nd input: the index can't be bigger than size-1 (size=4, given=123457).");
    EXPECT_EQ(refusalOf(*read, -0.5f, 1), "tableread:: 2nd input: the index can't be negative (given: -0.5).");
    // NaN is not below zero, so it passes the negative check and is caught by the upper one, hence
    // this wording.
    EXPECT_EQ(refusalOf(*read, std::nanf(""), 1),
              "tableread:: 2nd input: the index can't be bigger than size-1 (size=4, given=nan).");
    float v;
    EXPECT_FALSE(read->kout(&v, 0));  // a refused read leaves nothing to send

    // Data and size are taken afresh: a table that shrank refuses what it no longer has.
    {
        // Resizing the vector may move its data, so the change is made under the same lock the
        // objects hold while reading.
        std::lock_guard<std::recursive_mutex> guard(table.record.lock);
        table.record.data = {7, 8};
    }
    EXPECT_EQ(refusalOf(*read, 3.0f, 1),
              "tableread:: 2nd input: the index can't be bigger than size-1 (size=2, given=3).");
    TestTable empty({});
    // Forgetting the old table first keeps the next handle from being refused as a second table.
    read->kin(0.0f, 0);
    read->kin(empty.handle(), 0);
    // With no elements even position 0 fails the size check, so the read never touches an empty
    // vector.
    EXPECT_EQ(refusalOf(*read, 0.0f, 1),
              "tableread:: 2nd input: the index can't be bigger than size-1 (size=0, given=0).");
}

TEST(TableRead, TheInterpolationQualityReachesTheRead) {
    TestTable table({0, 5, -3, 8, 2, -7, 4, 1, 6, -2, 3, 9});
    auto linear = make("tableread");
    auto windowed = make("tableread");
    windowed->setinterqual(3);
    linear->kin(table.handle(), 0);
    windowed->kin(table.handle(), 0);
    const float position = 5.3f;
    float a, b;
    linear->kin(position, 1);
    linear->kout(&a, 0);
    windowed->kin(position, 1);
    windowed->kout(&b, 0);
    const float* data = table.record.data.data();
    // Position 5.3 lies between element 5 (-7) and element 6 (4), so the linear result is -7 + 0.3
    // * 11 = -3.7.
    EXPECT_NEAR(a, -7.0f + 0.3f * (4.0f - -7.0f), 1e-5);
    EXPECT_FLOAT_EQ(b, dsp::interpolatedRead(data, 12, position, 3));  // the shared 7-point read
    // Without a clear gap between the two results, a quality setting that never reached the read
    // would go unnoticed.
    EXPECT_GT(std::abs(a - b), 0.1f);
}

TEST(TableRead, VariantsAddPositionsUpToEightAndSwitchToAudio) {
    TestTable table({10, 20, 30, 40});
    auto read = make("tableread");
    read->kin(table.handle(), 0);
    command(*read, "_DWN");
    command(*read, "_DWN");
    expectPorts(*read, {0, 0, 4, 3}, "three positions");
    // Position input 3 feeds output 2 alone; the other two outputs must stay empty.
    ASSERT_TRUE(read->kin(3.0f, 3));
    float v;
    EXPECT_FALSE(read->kout(&v, 0));
    EXPECT_FALSE(read->kout(&v, 1));
    ASSERT_TRUE(read->kout(&v, 2));
    EXPECT_EQ(v, 40.0f);
    // Ten more steps from three positions would make thirteen; the count stops at 8, so there are
    // 9 control inputs including the table's.
    for (int i = 0; i < 10; ++i) command(*read, "_DWN");
    expectPorts(*read, {0, 0, 9, 8}, "at most eight");
    command(*read, "DWN");  // not a variant command
    command(*read, "hello");
    expectPorts(*read, {0, 0, 9, 8}, "other texts");
    for (int i = 0; i < 7; ++i) command(*read, "_UP");
    expectPorts(*read, {0, 0, 2, 1}, "back to one");
    command(*read, "_UP");
    expectPorts(*read, {1, 1, 1, 0}, "audio mode");
    command(*read, "_UP");
    expectPorts(*read, {1, 1, 1, 0}, "audio mode stays");
    command(*read, "_DWN");
    expectPorts(*read, {0, 0, 2, 1}, "control again");
}

TEST(TableRead, AudioModeReadsEachSampleAndSilencesOutsidePositions) {
    TestTable table({0, 1, 2, 3});
    auto read = make("tableread", 8);
    command(*read, "_UP");
    float positions[8] = {-1.0f, 0.0f, 2.5f, 4.0f, 3.0f, std::nanf(""), 0.75f, 1e30f};
    const float expected[8] = {0, 0, 2.5f, 0, 3, 0, 0.75f, 0};
    float* ins[1] = {positions};
    // Input and output share one buffer, so this also proves that a position is read before its
    // slot is overwritten.
    float* outs[1] = {positions};  // in place
    read->process(ins, outs);
    for (float v : positions) EXPECT_EQ(v, 0.0f) << "without a table the block is silent";

    read->kin(table.handle(), 0);
    // The first run overwrote the positions with silence, so the second needs a fresh copy.
    float again[8] = {-1.0f, 0.0f, 2.5f, 4.0f, 3.0f, std::nanf(""), 0.75f, 1e30f};
    ins[0] = outs[0] = again;
    read->process(ins, outs);
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(again[i], expected[i]) << i;
}

TEST(TableWrite, ControlModeRoundsToTheNearestElementAndSendsOnce) {
    TestTable table({0, 0, 0, 0});
    // Zeroed so that a nonzero value at the end can only come from the writes below.
    table.record.lastChange = 0;
    auto write = make("tablewrite");
    expectPorts(*write, {0, 0, 3, 1}, "initial");
    write->kin(table.handle(), 0);
    // Adding 0.5 and flooring picks the element: -0.4 gives floor(0.1) = 0, 1.5 gives 2, and 2.49
    // gives floor(2.99) = 2.
    struct {
        float position;
        int element;
    } writes[] = {{-0.4f, 0}, {1.5f, 2}, {2.49f, 2}, {3.4f, 3}, {0.6f, 1}};
    float v;
    for (auto w : writes) {
        EXPECT_FALSE(write->kin(w.position, 1));  // a position alone does not fire
        const float value = 100.0f + w.position;
        ASSERT_TRUE(write->kin(value, 2));
        EXPECT_EQ(table.record.data[w.element], value) << w.position;
        ASSERT_TRUE(write->kout(&v, 0));
        EXPECT_EQ(v, value);
        EXPECT_FALSE(write->kout(&v, 0)) << "sent twice";
    }
    EXPECT_NE(table.record.lastChange, 0u);
}

TEST(TableWrite, PositionsOutsideTheTableAreRefusedAndChangeNothing) {
    TestTable table({1, 2, 3, 4});
    auto write = make("tablewrite");
    write->kin(table.handle(), 0);
    const char* text =
        "tablewrite:: 2nd input: the index (1st input) is negative or greater than the size of the table.";
    // Both near misses fall just past the rounding edge: 3.6 becomes floor(4.1) = 4, and -0.6
    // becomes floor(-0.1) = -1. The table's size is 4, so neither is an element.
    for (float position : {3.6f, 4.0f, -0.6f, -1.2f, std::nanf(""), 1e30f}) {
        write->kin(position, 1);
        EXPECT_EQ(refusalOf(*write, 9.0f, 2), text) << position;
        float v;
        EXPECT_FALSE(write->kout(&v, 0));
    }
    EXPECT_EQ(table.record.data, (std::vector<float>{1, 2, 3, 4}));
}

TEST(TableWrite, VariantsAddPairsUpToFourAndSwitchToAudio) {
    TestTable table({0, 0, 0, 0});
    auto write = make("tablewrite");
    write->kin(table.handle(), 0);
    command(*write, "_DWN");
    expectPorts(*write, {0, 0, 5, 2}, "two pairs");
    // Inputs 3 and 4 form the second pair, whose result leaves through output 1.
    write->kin(3.0f, 3);
    ASSERT_TRUE(write->kin(7.0f, 4));
    float v;
    EXPECT_FALSE(write->kout(&v, 0));
    ASSERT_TRUE(write->kout(&v, 1));
    EXPECT_EQ(v, 7.0f);
    EXPECT_EQ(table.record.data[3], 7.0f);
    for (int i = 0; i < 5; ++i) command(*write, "_DWN");
    // Four pairs take two inputs each, plus one for the table: 9 inputs and 4 outputs.
    expectPorts(*write, {0, 0, 9, 4}, "at most four pairs");
    for (int i = 0; i < 3; ++i) command(*write, "_UP");
    expectPorts(*write, {0, 0, 3, 1}, "one pair");
    command(*write, "_UP");
    expectPorts(*write, {2, 1, 1, 0}, "audio mode");
    command(*write, "_DWN");
    expectPorts(*write, {0, 0, 3, 1}, "control again");
}

TEST(TableWrite, AudioModeWritesEachSampleInPlace) {
    TestTable table({0, 0, 0, 0});
    table.record.lastChange = 0;
    auto write = make("tablewrite", 6);
    command(*write, "_UP");
    float positions[6] = {0.0f, 1.4f, -3.0f, 9.0f, 3.5f, 2.6f};
    float values[6] = {10, 11, 12, 13, 14, 15};
    float* ins[2] = {positions, values};
    float* outs[1] = {positions};  // in place over the positions
    write->process(ins, outs);
    for (float v : positions) EXPECT_EQ(v, 0.0f) << "without a table the block is silent";
    EXPECT_EQ(table.record.lastChange, 0u);

    write->kin(table.handle(), 0);
    float again[6] = {0.0f, 1.4f, -3.0f, 9.0f, 3.5f, 2.6f};
    ins[0] = outs[0] = again;
    write->process(ins, outs);
    // 1.4 rounds to element 1 and 2.6 to element 3. -3 and 9 lie outside, and 3.5 rounds up to 4,
    // which is outside too, so element 2 keeps its 0.
    EXPECT_EQ(table.record.data, (std::vector<float>{10, 11, 0, 15}));
    const float expected[6] = {10, 11, 0, 0, 0, 15};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(again[i], expected[i]) << i;
    EXPECT_NE(table.record.lastChange, 0u);
}

}  // namespace
