/*
 * Drives the rate objects by hand, without a running engine. Each test makes an object by its
 * registered name, feeds it control values through kin and runs single blocks through process.
 * Results are read from the returned audio, from the table contents and from the values a
 * RecordingServices has collected. Most objects carry state from block to block, so the order of
 * the calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dsp/common/interpolation.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/recording_services.h"

// Declared here so that make can register the family before it asks for a type by name.
void qelRegisterFamily_rate();

namespace {

// Given to each object made here and used again to pick out what it sent, so both uses must agree.
constexpr int kId = 7;

// Without an engine the block senders still run but send nothing, so tests that check sent values
// must pass one.
std::unique_ptr<PatchObject> make(const std::string& name, int blockSize, EngineServices* engine = nullptr) {
    qelRegisterFamily_rate();
    return harness::makeChecked(name, {.blockSize = blockSize, .engine = engine, .id = kId});
}

using TestTable = harness::Table;

std::string refusalOf(PatchObject& object, float value, int index) {
    return harness::kinError(object, value, index, "(accepted)");
}

// These objects return false from conversate whether or not the command changed anything, so a
// mode switch has to be checked through the port counts or the behaviour.
void command(PatchObject& object, const char* text) { EXPECT_FALSE(harness::say(object, text)) << text; }

// One block through an object with up to two inputs; returns output 0 (or
// nothing for objects without audio outputs).
std::vector<float> run(PatchObject& object, std::vector<float> in0, std::vector<float> in1 = {}) {
    // The length comes from the object, so the helper still fits after setbuffersize. Shorter
    // inputs are padded with zeros.
    const size_t n = size_t(object.buffersize);
    in0.resize(n);
    in1.resize(n);
    // The marker value makes a sample that process failed to write show up as a mismatch instead
    // of passing as silence.
    std::vector<float> out(n, -999.0f);
    float* ins[2] = {in0.data(), in1.data()};
    float* outs[1] = {out.data()};
    object.process(ins, outs);
    return object.aouts > 0 ? out : std::vector<float>{};
}

std::vector<float> sentValues(const RecordingServices& engine) { return harness::sentValues(engine, kId); }

// Successive ramps give each sample its own value, so a table's contents show which block and
// sample landed where: ramp(5, 4) is 5, 6, 7, 8.
std::vector<float> ramp(int from, int count) {
    std::vector<float> values;
    for (int i = 0; i < count; ++i) values.push_back(float(from + i));
    return values;
}

TEST(BlockSenders, KRateSendsZeroOncePerBlock) {
    RecordingServices engine;
    auto krate = make("k-rate", 512, &engine);
    EXPECT_EQ(krate->ains, 1);
    EXPECT_EQ(krate->kouts, 1);
    // The input is nonzero throughout, so the zeros sent cannot come from its samples.
    for (int block = 0; block < 3; ++block) run(*krate, ramp(5, 512));
    EXPECT_EQ(sentValues(engine), (std::vector<float>{0, 0, 0}));
    auto alone = make("k-rate", 512);  // made without an engine: nothing to send to
    run(*alone, {});
}

TEST(BlockSenders, DecimateSendsTheFirstSampleOfEachBlock) {
    RecordingServices engine;
    auto decimate = make("decimate", 512, &engine);
    // The blocks begin with 0, 512 and 1024, so a sample taken from anywhere else in a block would
    // show.
    for (int block = 0; block < 3; ++block) run(*decimate, ramp(block * 512, 512));
    EXPECT_EQ(sentValues(engine), (std::vector<float>{0, 512, 1024}));
}

TEST(BlockSenders, DownsampSendsTheMeanOrTheWindowedSum) {
    RecordingServices engine;
    auto downsamp = make("downsamp", 4, &engine);
    // No window yet, so the mean is sent: 12 / 4 = 3.
    run(*downsamp, {1, 2, 3, 6});
    TestTable window({0.5f, 0, 0, 2, 99});  // longer than a block: only the first four count
    EXPECT_FALSE(downsamp->kin(window.handle(), 0));
    // The windowed sum is 0.5 * 1 + 2 * 6 = 12.5, with no division by the block length.
    run(*downsamp, {1, 2, 3, 6});
    TestTable shortWindow({1, 1, 1});
    // Zero disconnects the first window, so the short one does not count as a second table.
    downsamp->kin(0.0f, 0);
    downsamp->kin(shortWindow.handle(), 0);
    run(*downsamp, {1, 2, 3, 6});  // sends nothing
    EXPECT_EQ(sentValues(engine), (std::vector<float>{3.0f, 12.5f}));

    EXPECT_EQ(refusalOf(*downsamp, 2.0f, 0),
              "downsamp:: 1st input: this signal is not a table. Please remove this input-wire.");
    // The short window is still connected here, so this table raises the warning, but it is taken
    // all the same.
    EXPECT_EQ(refusalOf(*downsamp, window.handle(), 0),
              "downsamp:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
              "after a disconnect, none is used.");
    run(*downsamp, {1, 2, 3, 6});
    EXPECT_EQ(sentValues(engine).back(), 12.5f);  // the new table is in force
}

TEST(Upsamp, GlidesSampleBySampleAndHoldsTheTarget) {
    auto upsamp = make("upsamp", 512);
    EXPECT_TRUE(upsamp->isAudioSource());
    EXPECT_EQ(upsamp->aouts, 1);
    EXPECT_EQ(upsamp->kins, 2);
    // Set before the target, because the step and length of a glide are fixed when the target
    // arrives.
    EXPECT_FALSE(upsamp->kin(0.01f, 1));  // 441 samples at 44100 Hz
    upsamp->kin(1.0f, 0);
    const std::vector<float> first = run(*upsamp, {});
    // Each sample is written before the step is added, so sample 0 still has the old value and
    // sample 441 is the first at the target.
    for (int i = 0; i < 441; ++i) ASSERT_NEAR(first[i], i / 441.0, 1e-5) << i;
    // Only near 1, because 441 rounded float steps have been added up. The exact target is put in
    // place at the end of the block.
    for (int i = 441; i < 512; ++i) ASSERT_NEAR(first[i], 1.0, 1e-5) << i;
    for (float v : run(*upsamp, {})) ASSERT_EQ(v, 1.0f);  // exactly the target from then on

    // A glide of the default two samples, then a jump once the glide time is 0.
    auto quick = make("upsamp", 4);
    for (float v : run(*quick, {})) EXPECT_EQ(v, 0.0f);
    quick->kin(4.0f, 0);
    // The step is 4 / 2 = 2, which gives 0, 2 and then 4.
    EXPECT_EQ(run(*quick, {}), (std::vector<float>{0, 2, 4, 4}));
    // With no shape table connected, zero is a glide time, and the next target is reached at once.
    quick->kin(0.0f, 1);
    quick->kin(-3.0f, 0);
    EXPECT_EQ(run(*quick, {}), (std::vector<float>{-3, -3, -3, -3}));
}

TEST(Upsamp, GlideTimeFollowsTheSampleRateAndRefusesSamples) {
    auto upsamp = make("upsamp", 256);
    upsamp->kin(0.01f, 1);
    // The time is kept in seconds and the length worked out again: 0.01 * 22050 = 220.5, cut to
    // 220.
    upsamp->setsamplerate(22050);  // 220 samples
    upsamp->kin(2.0f, 0);
    const std::vector<float> block = run(*upsamp, {});
    // Halfway through the glide, 110 steps of 2 / 220 make 1.
    EXPECT_NEAR(block[110], 1.0f, 1e-5);
    EXPECT_NEAR(block[219], 2.0f * 219 / 220, 1e-5);
    EXPECT_NEAR(block[220], 2.0f, 1e-5);

    // 441 is above the limit of 60 seconds and is refused before the stored glide time is touched.
    EXPECT_EQ(refusalOf(*upsamp, 441.0f, 1),
              "upsamp:: 2nd input: performance warning: the input size is in seconds, not samples.");
    upsamp->kin(0.0f, 0);  // the 220-sample glide is still in force
    // The way back from 2 to 0 is also at 1 after 110 steps, which a changed length would not
    // give.
    EXPECT_NEAR(run(*upsamp, {})[110], 1.0f, 1e-5);
}

TEST(Upsamp, ShapeTableScalesTheGlideAndSetsItsLength) {
    TestTable shape({0.5f, 0.25f, 2.0f, 1.0f});
    auto upsamp = make("upsamp", 8);
    EXPECT_FALSE(upsamp->kin(shape.handle(), 1));
    // The current value runs 0, 0.5, 1, 1.5 and is multiplied by 0.5, 0.25, 2 and 1. After the
    // third step the last element stays in use for the rest of the block.
    upsamp->kin(2.0f, 0);  // step 2/4, three steps
    // Each sample is T[size - remaining - 1] times the current value, then one step.
    EXPECT_EQ(run(*upsamp, {}), (std::vector<float>{0.0f, 0.125f, 2.0f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}));
    // Three steps of 0.5 reach only 1.5. The end of the previous block set the value to the
    // target, and a finished glide no longer reads the table.
    EXPECT_EQ(run(*upsamp, {}), std::vector<float>(8, 2.0f));

    TestTable other({1, 1});
    EXPECT_EQ(refusalOf(*upsamp, other.handle(), 1),
              "upsamp:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
              "after a disconnect, none is used.");
    upsamp->kin(0.0f, 1);  // removes the shape table; the two-sample glide time remains
    upsamp->kin(0.0f, 0);
    // From 2 to 0 in two steps of -1, so the old glide time has outlived the table.
    EXPECT_EQ(run(*upsamp, {}), (std::vector<float>{2, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(ControlAudio, PlaysAFullBlockOfValuesElseSilence) {
    auto object = make("controlAudio", 4);
    EXPECT_TRUE(object->isAudioSource());
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) EXPECT_FALSE(object->kin(v, 0));  // the fifth does not fit
    EXPECT_EQ(run(*object, {}), (std::vector<float>{1, 2, 3, 4}));
    // One value short of a block: the three are discarded and not carried into the next block.
    for (float v : {6.0f, 7.0f, 8.0f}) object->kin(v, 0);
    EXPECT_EQ(run(*object, {}), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(run(*object, {}), (std::vector<float>{0, 0, 0, 0}));  // the count started again

    // Changing the size also resizes the storage, so six values fit where four did before.
    object->setbuffersize(6);
    for (int i = 0; i < 6; ++i) object->kin(float(10 + i), 0);
    EXPECT_EQ(run(*object, {}), (std::vector<float>{10, 11, 12, 13, 14, 15}));
}

TEST(SampHold, AudioModePassesWithTheGateOpenAndHoldsItsLastSample) {
    auto object = make("samphold", 4);
    // The gate starts open, and the block leaves its last sample, 4, as the held value.
    EXPECT_EQ(run(*object, {1, 2, 3, 4}), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_FALSE(object->kin(0.0f, 0));
    EXPECT_EQ(run(*object, {9, 9, 9, 9}), (std::vector<float>{4, 4, 4, 4}));
    // The gate is open for any value other than 0, negative ones included.
    object->kin(-1.0f, 0);
    std::vector<float> block = {5, 6, 7, 8};
    float* ins[1] = {block.data()};
    float* outs[1] = {block.data()};  // in place
    // With shared buffers the input is already in place, but its last sample must still be taken
    // as the held value, which the closed gate shows below.
    object->process(ins, outs);
    EXPECT_EQ(block, (std::vector<float>{5, 6, 7, 8}));
    object->kin(0.0f, 0);
    EXPECT_EQ(run(*object, {0, 0, 0, 0}), (std::vector<float>{8, 8, 8, 8}));
}

TEST(SampHold, ControlModeHoldsValuesWhileTheGateIsOpen) {
    auto object = make("samphold", 4);
    // A command for the mode already in force changes nothing.
    command(*object, "_DWN");  // already audio
    EXPECT_EQ(object->ains, 1);
    command(*object, "_UP");
    EXPECT_EQ(object->ains, 0);
    EXPECT_EQ(object->aouts, 0);
    EXPECT_EQ(object->kins, 2);
    EXPECT_EQ(object->kouts, 1);
    float v;
    // The gate is still at its initial open state, so 3 is held without opening it first.
    EXPECT_TRUE(object->kin(3.0f, 1));
    ASSERT_TRUE(object->kout(&v, 0));
    EXPECT_EQ(v, 3.0f);
    EXPECT_FALSE(object->kin(0.0f, 0));
    EXPECT_TRUE(object->kin(5.0f, 1));  // fires, but the gate is shut
    object->kout(&v, 0);
    EXPECT_EQ(v, 3.0f);
    object->kin(1.0f, 0);
    // The 5 that came while the gate was shut is lost. Opening the gate does not bring it back,
    // and the next value is needed to change the output.
    object->kin(6.0f, 1);
    object->kout(&v, 0);
    EXPECT_EQ(v, 6.0f);
    command(*object, "_DWN");
    EXPECT_EQ(object->ains, 1);
    EXPECT_EQ(object->kins, 1);
    EXPECT_EQ(object->kouts, 0);
}

TEST(SBlock, SimpleModeCopiesEachBlockToTheTableStart) {
    RecordingServices engine;
    auto sblock = make("sblock", 4, &engine);
    EXPECT_EQ(sblock->ains, 1);
    EXPECT_EQ(sblock->aouts, 0);
    EXPECT_EQ(sblock->kins, 1);
    run(*sblock, {1, 2, 3, 4});  // no table: sends 0
    TestTable table(std::vector<float>(6, 0.0f));
    EXPECT_FALSE(sblock->kin(table.handle(), 0));
    run(*sblock, {1, 2, 3, 4});
    // Both blocks go to the start, so the second replaces the first and the last two elements stay
    // 0.
    run(*sblock, {5, 6, 7, 8});
    EXPECT_EQ(table.record.data, (std::vector<float>{5, 6, 7, 8, 0, 0}));
    TestTable tiny({0, 0, 0});
    sblock->kin(0.0f, 0);
    sblock->kin(tiny.handle(), 0);
    run(*sblock, {1, 2, 3, 4});  // smaller than a block: left alone
    EXPECT_EQ(tiny.record.data, (std::vector<float>{0, 0, 0}));
    // Simple mode sends 0 for each block, whether it was written or not.
    EXPECT_EQ(sentValues(engine), (std::vector<float>{0, 0, 0, 0}));

    EXPECT_EQ(refusalOf(*sblock, 1.0f, 0),
              "sblock:: 1st input: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(refusalOf(*sblock, table.handle(), 0),
              "sblock:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
              "after a disconnect, none is used.");
}

TEST(SBlock, FullModeRecordsCircularlyAcrossTheTableEnd) {
    RecordingServices engine;
    auto sblock = make("sblock", 4, &engine);
    command(*sblock, "_UP");
    EXPECT_EQ(sblock->aouts, 1);
    EXPECT_EQ(sblock->kins, 4);
    TestTable table(std::vector<float>(10, 0.0f));
    sblock->kin(table.handle(), 0);
    // Start -1 selects circular recording and puts the write position at 0. The end position plays
    // no part in it.
    sblock->kin(-1.0f, 2);  // circular
    std::vector<float> firstSamples;
    for (int block = 0; block < 4; ++block) firstSamples.push_back(run(*sblock, ramp(1 + 4 * block, 4))[0]);
    EXPECT_EQ(firstSamples, (std::vector<float>{0, 4, 8, 2}));  // where each block landed
    // The value sent is the position after the block, before it is wrapped: the third block ends
    // at 8 + 4 = 12 in a table of 10, and the fourth lands at 12 % 10 = 2.
    EXPECT_EQ(sentValues(engine), (std::vector<float>{4, 8, 12, 6}));
    // Blocks 1..4 written at 0, 4, 8 (wrapping to 0 and 1) and 2.
    EXPECT_EQ(table.record.data, (std::vector<float>{11, 12, 13, 14, 15, 16, 7, 8, 9, 10}));
    const std::vector<float> out = run(*sblock, ramp(17, 4));
    EXPECT_EQ(out, (std::vector<float>{6, 0, 0, 0}));  // the rest of the block is silent
}

TEST(SBlock, FullModeRecordsFromStartWhileBelowEnd) {
    RecordingServices engine;
    auto sblock = make("sblock", 4, &engine);
    TestTable table(std::vector<float>(13, 0.0f));
    sblock->kin(table.handle(), 0);
    // In full mode the end begins at 0, so the write position 0 is not below it until control 3
    // raises it.
    command(*sblock, "_UP");  // end 0: nothing is recorded
    EXPECT_EQ(run(*sblock, ramp(1, 4)), (std::vector<float>{0, 0, 0, 0}));
    sblock->kin(8.0f, 3);
    EXPECT_EQ(run(*sblock, ramp(1, 4))[0], 0.0f);
    EXPECT_EQ(run(*sblock, ramp(5, 4))[0], 4.0f);
    EXPECT_EQ(run(*sblock, ramp(9, 4)), (std::vector<float>{0, 0, 0, 0}));  // reached the end
    // A block that is not recorded still sends the write position, so the 8 comes twice.
    EXPECT_EQ(sentValues(engine), (std::vector<float>{0, 4, 8, 8}));
    EXPECT_EQ(table.record.data, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0}));

    // Recording on again restarts at the start; a start of 6 and a large end stop where a block no longer fits.
    sblock->kin(6.0f, 2);
    // An end beyond the table is accepted; the table size then stops the recording.
    sblock->kin(1000.0f, 3);
    // This moves the write position back to the start, even though recording was already on.
    sblock->kin(1.0f, 1);
    EXPECT_EQ(run(*sblock, ramp(20, 4))[0], 6.0f);
    EXPECT_EQ(run(*sblock, ramp(30, 4))[0], 0.0f);  // 10 + 4 > 13
    EXPECT_EQ(table.record.data, (std::vector<float>{1, 2, 3, 4, 5, 6, 20, 21, 22, 23, 0, 0, 0}));

    // Recording off sends 0 and writes nothing.
    engine.sent.clear();
    // With recording off the value sent is a plain 0 and not the write position.
    sblock->kin(0.0f, 1);
    sblock->kin(0.0f, 2);
    run(*sblock, ramp(40, 4));
    EXPECT_EQ(sentValues(engine), (std::vector<float>{0}));
    EXPECT_EQ(table.record.data[0], 1.0f);

    // "_DWN" returns to simple mode (end -1), which copies to the start again.
    command(*sblock, "_DWN");
    EXPECT_EQ(sblock->aouts, 0);
    EXPECT_EQ(sblock->kins, 1);
    // The mode switch leaves recording as it was, so it must be turned on again. This input works
    // in simple mode too, although kins is 1.
    sblock->kin(1.0f, 1);
    run(*sblock, ramp(50, 4));
    EXPECT_EQ(table.record.data[0], 50.0f);
}

TEST(SBlock, PositionInputsAcceptWholeSamplesOrMinusOne) {
    RecordingServices engine;
    auto sblock = make("sblock", 2, &engine);
    TestTable table(std::vector<float>(20, 0.0f));
    sblock->kin(table.handle(), 0);
    command(*sblock, "_UP");
    // The end must lie above each start used below, or nothing would be recorded and sample 0
    // would be 0.
    sblock->kin(20.0f, 3);
    struct {
        float start;
        float landsAt;  // where the next block is written
    } cases[] = {{3.7f, 3}, {-2.0f, 3} /* ignored */, {std::nanf(""), 3}, {-0.5f, 0}, {5.0f, 5}};
    for (auto c : cases) {
        sblock->kin(c.start, 2);
        EXPECT_EQ(run(*sblock, {1, 1})[0], c.landsAt) << c.start;
        // Each run moves the write position on by 2. Without this the ignored values would seem to
        // land at 5 and 7 instead of 3.
        sblock->kin(1.0f, 1);  // back to the start
    }
}

TEST(SBlockOut, ReadsBackASblockRecordingWithAPerSampleDelay) {
    RecordingServices engine;
    auto sblock = make("sblock", 4, &engine);
    auto reader = make("sblockOut", 4);
    TestTable table(std::vector<float>(12, 0.0f));
    sblock->kin(table.handle(), 0);
    reader->kin(table.handle(), 0);
    command(*sblock, "_UP");
    // The table holds three blocks, so six blocks go round twice and the delayed reads must also
    // work across the wrap.
    sblock->kin(-1.0f, 2);

    std::vector<float> now, oneBlockLate, halfBlockLate;
    for (int block = 0; block < 6; ++block) {
        // The recorder's audio output is the reader's position input: sample 0 says where this
        // block has just been written.
        const std::vector<float> position = run(*sblock, ramp(100 + 4 * block, 4));
        // Sample 1 is checked because only sample 0 carries a position; the reader has to count on
        // from there by itself.
        now.push_back(run(*reader, position, {0, 0, 0, 0})[1]);
        const std::vector<float> late = run(*reader, position, {4, 4, 4, 4});
        oneBlockLate.insert(oneBlockLate.end(), late.begin(), late.end());
        halfBlockLate.push_back(run(*reader, position, {2, 2, 2, 2})[0]);
    }
    // Delay 0 reads the block just recorded; a delay of one block gives it back a block later.
    EXPECT_EQ(now, (std::vector<float>{101, 105, 109, 113, 117, 121}));
    // The first block is left out, as it reads back from before the recording began and finds the
    // zeros at the table's end.
    EXPECT_EQ(std::vector<float>(oneBlockLate.begin() + 4, oneBlockLate.end()), ramp(100, 20));
    EXPECT_EQ(std::vector<float>(oneBlockLate.begin(), oneBlockLate.begin() + 4), std::vector<float>(4, 0.0f));
    // Two samples back from the start of a block is the third sample of the block before: 102,
    // then 106.
    EXPECT_EQ(std::vector<float>(halfBlockLate.begin() + 1, halfBlockLate.end()),
              (std::vector<float>{102, 106, 110, 114, 118}));
}

TEST(SBlockOut, NegativeDelaysReadAtThePositionAndFractionsInterpolate) {
    TestTable table({0, 10, 20, 30, 40, 50, 60, 70});
    auto reader = make("sblockOut", 4);
    EXPECT_EQ(run(*reader, {3, 0, 0, 0}, {1, 1, 1, 1}), (std::vector<float>{0, 0, 0, 0}));  // no table: silent
    reader->kin(table.handle(), 0);
    // The position counts 2, 3, 4, 5. The negative delay is ignored and reads element 2, 3 - 1
    // reads it again, and 4 - 3.5 = 0.5 lies halfway between 0 and 10.
    EXPECT_EQ(run(*reader, {2, 0, 0, 0}, {-5, 1, 3.5f, 1e30f}),
              (std::vector<float>{20, 20, 5, 0}));  // 1e30 samples back lands somewhere inside, here element 0
    // 1 - 3 = -2 wraps to element 6, and the next samples go on through 7, 0 and 1.
    EXPECT_EQ(run(*reader, {1, 0, 0, 0}, {3, 3, 3, 3}), (std::vector<float>{60, 70, 0, 10}));  // wraps backwards
    // A position that is not finite counts as 0.
    EXPECT_EQ(run(*reader, {std::nanf(""), 0, 0, 0}, {0, 0, 0, 0}), (std::vector<float>{0, 10, 20, 30}));

    reader->setinterqual(2);
    const std::vector<float> windowed = run(*reader, {4, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f});
    // Position 4 less the delay of 0.5 is 3.5, read with the same shared function and quality, so
    // this checks that the setting is passed on.
    EXPECT_FLOAT_EQ(windowed[0], dsp::interpolatedRead(table.record.data.data(), 8, 3.5, 2));

    EXPECT_EQ(refusalOf(*reader, 1.0f, 0),
              "sblockOut:: 1st input: this signal is not a table. Please remove this input-wire.");
    TestTable other({1});
    EXPECT_EQ(refusalOf(*reader, other.handle(), 0),
              "sblockOut:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
              "after a disconnect, none is used.");
}

}  // namespace
