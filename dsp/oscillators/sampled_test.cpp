// `loscil` and `doscil`: sampled tables played at their own rate, with loop
// points and a release, or once per restart.
#include <cmath>

#include "dsp/oscillators/oscillators_test_support.h"

using namespace osctest;

namespace {

// At 32768 Hz, a table rate of 32768 and a base frequency of 1 Hz, the
// frequency input is exactly the step in table samples.
constexpr int kExactRate = 32768;

Table loopedRamp(float loopStart, float loopEnd) {
    return Table(rampTable(100), kExactRate, 1.0f, loopStart, loopEnd);
}

}  // namespace

TEST(Loscil, PlaysAtTheRatioOfFrequencyToBaseFrequency) {
    struct Case {
        int sampleRate, blockSize;
        float frequency;
        double step;  // table samples per output sample
    };
    const Case kCases[] = {
        {44100, 512, 441.0f, 1.0},
        {44100, 64, 882.0f, 2.0},
        {48000, 64, 441.0f, 44100.0 / 48000.0},
        {48000, 512, 220.5f, 0.5 * 44100.0 / 48000.0},
    };
    Table ramp(rampTable(100), 44100, 441.0f);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.sampleRate << " block " << c.blockSize << " f " << c.frequency);
        auto loscil = make("loscil", {c.blockSize, c.sampleRate});
        loscil->kin(ramp.handle(), 0);
        const std::vector<float> out = run(*loscil, 1024, constant(c.frequency));
        for (int j = 0; j * c.step < 98.0; ++j) EXPECT_NEAR(out[j], j * c.step, 1e-3) << "sample " << j;
    }
}

TEST(Loscil, LoopsBetweenItsPointsUntilReleasedThenHoldsTheLastSample) {
    for (int block : {64, 512}) {
        SCOPED_TRACE(block);
        Table ramp = loopedRamp(20.0f, 40.0f);
        auto loscil = make("loscil", {block, kExactRate});
        loscil->kin(ramp.handle(), 0);  // takes the table's loop points
        loscil->kin(0.0f, 4);           // start
        const std::vector<float> looping = run(*loscil, block, constant(1.0f));
        EXPECT_EQ(looping[0], 40.0f);  // a loop start above 0 is entered at the loop end
        for (int j = 1; j < block; ++j) ASSERT_EQ(looping[j], float(20 + (j - 1) % 20)) << "sample " << j;

        loscil->kin(0.0f, 5);  // release: plays on to the loop end, then holds the last sample
        const std::vector<float> released = run(*loscil, 100, constant(1.0f));
        float expected = looping.back() + 1.0f;
        for (float v : released) {
            ASSERT_EQ(v, expected);
            expected = expected < 39.0f ? expected + 1.0f : 99.0f;
        }

        loscil->kin(1.0f, 4);  // a new start loops again
        EXPECT_EQ(run(*loscil, block, constant(1.0f)), looping);
    }
}

TEST(Loscil, WithoutLoopingRunsToTheEndAndHolds) {
    Table ramp = loopedRamp(0.0f, 0.0f);
    auto loscil = make("loscil", {64, kExactRate});
    loscil->kin(ramp.handle(), 0);
    loscil->kin(0.0f, 5);
    const std::vector<float> out = run(*loscil, 300, constant(1.0f));
    for (int j = 0; j < 300; ++j) ASSERT_EQ(out[j], float(std::min(j, 99))) << "sample " << j;
}

TEST(Loscil, RefusesBadPointsAndRepairsCrossedTablePoints) {
    auto loscil = make("loscil");
    struct Refusal {
        float value;
        int input;
        const char* text;
    };
    const char* const kStart = "loscil:: 3th controlinput: the loopstart point can't be less than loopend, or negative.";
    const char* const kEnd = "loscil:: 4th controlinput: the loopend point can't be more than loopstart, or negative.";
    EXPECT_EQ(thrownText([&] { loscil->kin(10.0f, 2); }), kStart);  // no loop end yet
    EXPECT_FALSE(loscil->kin(50.0f, 3));
    EXPECT_FALSE(loscil->kin(10.0f, 2));
    const Refusal kRefusals[] = {
        {-1.0f, 1, "loscil:: 3rd controlinput: the basefreq can't be negative"},
        {50.0f, 2, kStart}, {60.0f, 2, kStart}, {-1.0f, 2, kStart},
        {10.0f, 3, kEnd},   {5.0f, 3, kEnd},    {-1.0f, 3, kEnd},
    };
    for (const Refusal& r : kRefusals)
        EXPECT_EQ(thrownText([&] { loscil->kin(r.value, r.input); }), r.text) << r.value << " at " << r.input;

    // The refusals left the points 10 ... 50 in force.
    Table ramp = loopedRamp(0.0f, 0.0f);
    loscil->setsamplerate(kExactRate);
    loscil->setbuffersize(64);
    loscil->kin(ramp.handle(), 0);
    loscil->kin(1.0f, 4);
    const std::vector<float> out = run(*loscil, 64, constant(1.0f));
    EXPECT_EQ(out[0], 50.0f);
    EXPECT_EQ(out[1], 10.0f);
    EXPECT_EQ(out[41], 10.0f);

    // A table whose loop end lies before its loop start: warned, kept, loop start 0.
    Table crossed = loopedRamp(60.0f, 30.0f);
    auto fresh = make("loscil", {64, kExactRate});
    EXPECT_EQ(thrownText([&] { fresh->kin(crossed.handle(), 0); }),
              "loscil:: 1st input: warning: the table loopend point comes before the loopstart point. "
              "The loopstart point is set to zero.");
    const std::vector<float> cycle = run(*fresh, 128, constant(1.0f));
    for (int j = 0; j < 128; ++j) ASSERT_EQ(cycle[j], float(j % 30)) << "sample " << j;
}

TEST(Loscil, BaseFrequencyZeroNeverLeavesTheTable) {
    Table ramp(rampTable(100), 44100, 441.0f);
    auto loscil = make("loscil", {64});
    loscil->kin(ramp.handle(), 0);
    loscil->kin(0.0f, 1);  // an infinite step
    for (float frequency : {441.0f, 0.0f, -441.0f, 441.0f}) {
        for (float v : run(*loscil, 256, constant(frequency))) {
            ASSERT_TRUE(std::isfinite(v)) << frequency;
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 99.0f);
        }
    }
}

TEST(Doscil, PlaysItsTableOncePerRestartAtTheTablesRate) {
    constexpr int kLength = 60;  // not a whole number of blocks at any step below
    struct Case {
        int sampleRate, tableRate, blockSize;
        double step;
    };
    const Case kCases[] = {
        {44100, 22050, 64, 0.5}, {48000, 48000, 512, 1.0}, {kExactRate, 8192, 64, 0.25}, {44100, 48000, 512, 48000.0 / 44100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.sampleRate << " table rate " << c.tableRate);
        Table ramp(rampTable(kLength, 1.0f), c.tableRate);
        auto doscil = make("doscil", {c.blockSize, c.sampleRate});
        doscil->kin(ramp.handle(), 0);
        for (float v : run(*doscil, 1024)) ASSERT_EQ(v, 0.0f);  // waits at the end of its table

        for (int restart = 0; restart < 2; ++restart) {
            doscil->kin(0.0f, 1);
            const std::vector<float> out = run(*doscil, 2048);
            // It plays while the position is inside the table: the step as the
            // object forms it from the rate's float reciprocal, added up.
            const double step = c.tableRate * double(1.0f / float(c.sampleRate));
            int played = 0;
            for (double position = 0.0; position < kLength; position += step) ++played;
            EXPECT_NEAR(played, kLength / c.step, 1.0);
            for (int j = 0; j * c.step < kLength - 1.5; ++j) ASSERT_NEAR(out[j], 1.0 + j * c.step, 1e-3) << "sample " << j;
            EXPECT_NE(out[played - 1], 0.0f);
            for (size_t j = played; j < out.size(); ++j) ASSERT_EQ(out[j], 0.0f) << "sample " << j;
        }
    }

    // Connecting another table in the middle of a note moves to its end: silent again.
    Table first(rampTable(kLength, 1.0f), 44100);
    Table second(rampTable(kLength, 1.0f), 44100);
    auto playing = make("doscil", {16});
    playing->kin(first.handle(), 0);
    playing->kin(0.0f, 1);
    EXPECT_NE(run(*playing, 16)[15], 0.0f);
    EXPECT_FALSE(thrownText([&] { playing->kin(second.handle(), 0); }).empty());
    for (float v : run(*playing, 64)) ASSERT_EQ(v, 0.0f);

    Table noRate(rampTable(64, 1.0f), 0);  // a table without a rate of its own never moves
    auto doscil = make("doscil");
    doscil->kin(noRate.handle(), 0);
    doscil->kin(0.0f, 1);
    for (float v : run(*doscil, 1024)) ASSERT_EQ(v, 0.0f);
}

TEST(Loscil, ASecondTableBringsTheLoopPointsThatAreStillUnset) {
    Table plain = loopedRamp(0.0f, 0.0f);
    Table looped = loopedRamp(20.0f, 40.0f);
    auto loscil = make("loscil", {64, kExactRate});
    loscil->kin(plain.handle(), 0);
    EXPECT_EQ(thrownText([&] { loscil->kin(looped.handle(), 0); }),
              "loscil:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
              "after a disconnect, none is used.");
    loscil->kin(0.0f, 4);
    const std::vector<float> out = run(*loscil, 64, constant(1.0f));
    EXPECT_EQ(out[0], 40.0f);
    for (int j = 1; j < 64; ++j) ASSERT_EQ(out[j], float(20 + (j - 1) % 20)) << "sample " << j;
}
