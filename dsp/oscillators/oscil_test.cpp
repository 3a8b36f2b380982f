// `oscil` and `koscil`: frequency, amplitude, table positions, loops, the
// control form and the reset.
#include <algorithm>
#include <cstring>

#include "dsp/oscillators/oscillators_test_support.h"

using namespace osctest;

namespace {

struct RateCase {
    int blockSize;
    int sampleRate;
    float frequency;
};

const RateCase kRateCases[] = {
    {512, 44100, 441.0f}, {64, 44100, 1000.0f}, {512, 48000, 440.0f}, {64, 48000, 3000.0f}, {256, 96000, 55.0f},
};

// Rate 32768 makes 1/rate a power of two, so the positions below are exact:
// four table samples and 4096 Hz give a step of half a table sample.
constexpr int kExactRate = 32768;
const std::vector<float> kRamp = {10.0f, 11.0f, 12.0f, 13.0f};

}  // namespace

TEST(Oscil, SineTableGivesItsFrequencyAndFullAmplitude) {
    Table sine(sineTable(2048));
    for (const RateCase& c : kRateCases) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " rate " << c.sampleRate << " f " << c.frequency);
        auto oscil = make("oscil", {c.blockSize, c.sampleRate});
        oscil->kin(sine.handle(), 0);
        const std::vector<float> out = run(*oscil, c.sampleRate, constant(c.frequency));
        EXPECT_NEAR(crossingFrequency(out, c.sampleRate), c.frequency, c.frequency * 1e-4);
        EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 1.0f, 1e-4);
        EXPECT_NEAR(*std::min_element(out.begin(), out.end()), -1.0f, 1e-4);
    }
}

TEST(Oscil, ReadsKnownPositionsAndDoesNotWrapAtTheTableSize) {
    // Step 0.5: positions 0.5, 1, ..., 3.5 (between the last and the first
    // sample), 4.0 (the table size itself: not wrapped, reads the first
    // value), then 4.5 wraps to 0.5.
    const float expected[] = {10.5f, 11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 11.5f, 10.0f, 10.5f, 11.0f};
    Table ramp(kRamp);
    for (int block : {512, 64, 8}) {
        SCOPED_TRACE(block);
        auto oscil = make("oscil", {block, kExactRate});
        oscil->kin(ramp.handle(), 0);
        const std::vector<float> out = run(*oscil, 10, constant(4096.0f));
        for (int j = 0; j < 10; ++j) EXPECT_EQ(out[j], expected[j]) << "sample " << j;
    }
}

TEST(Oscil, LoopsPlayWholeCyclesThenStaySilentUntilANewLoopsValue) {
    Table ramp(kRamp);
    for (int block : {512, 64, 4}) {
        SCOPED_TRACE(block);
        auto oscil = make("oscil", {block, kExactRate});
        oscil->kin(ramp.handle(), 0);

        oscil->kin(0.0f, 1);  // no cycle at all
        for (float v : run(*oscil, 64, constant(4096.0f))) EXPECT_EQ(v, 0.0f);

        // Eight samples per cycle; the counter reached loops at the sample that wraps.
        for (float loops : {1.0f, 2.0f}) {
            oscil->kin(loops, 1);  // restarts from phase 0
            const std::vector<float> out = run(*oscil, 600, constant(4096.0f));
            const int played = int(8 * loops);
            for (int j = 0; j < played; ++j) EXPECT_NE(out[j], 0.0f) << "sample " << j;
            EXPECT_EQ(out[0], 10.5f);
            EXPECT_EQ(out[played - 1], 10.0f);  // the last sample sits exactly on the table size
            for (size_t j = played; j < out.size(); ++j) ASSERT_EQ(out[j], 0.0f) << "sample " << j;
        }

        EXPECT_EQ(thrownText([&] { oscil->kin(-2.0f, 1); }),
                  "oscil:: 3rd input: 'loops' can only have the negative value '-1'.");
        for (float v : run(*oscil, 16, constant(4096.0f))) EXPECT_EQ(v, 0.0f);  // the refusal changed nothing

        oscil->kin(-1.0f, 1);  // without end, from the start
        const std::vector<float> endless = run(*oscil, 400, constant(4096.0f));
        EXPECT_EQ(endless[0], 10.5f);
        for (float v : endless) EXPECT_NE(v, 0.0f);
    }
}

TEST(Oscil, ControlFormStepsBeforeEachReadAndStaysInsideTheTable) {
    Table ramp(kRamp);
    auto oscil = make("oscil", {64, kExactRate});
    oscil->kin(ramp.handle(), 0);

    struct Switch {
        const char* command;
        int ains, aouts, kins, kouts;
    };
    const Switch switches[] = {
        {"_UP", 1, 1, 2, 0},  // already audio: nothing changes
        {"_DWN", 0, 0, 3, 1},
        {"_DWN", 0, 0, 3, 1},  // already control
        {"anything", 0, 0, 3, 1},
        {"_UP", 1, 1, 2, 0},
        {"_DWN", 0, 0, 3, 1},
    };
    for (const Switch& s : switches) {
        char text[2048];
        std::strcpy(text, s.command);
        EXPECT_FALSE(oscil->conversate(text));
        EXPECT_EQ(oscil->ains, s.ains) << s.command;
        EXPECT_EQ(oscil->aouts, s.aouts) << s.command;
        EXPECT_EQ(oscil->kins, s.kins) << s.command;
        EXPECT_EQ(oscil->kouts, s.kouts) << s.command;
    }

    EXPECT_TRUE(oscil->kin(4096.0f, 2));  // half a table sample per value
    const float expected[] = {10.5f, 11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 11.5f, 10.0f, 10.5f};
    for (float e : expected) {
        float value = -1.0f;
        ASSERT_TRUE(oscil->kout(&value, 0));
        EXPECT_EQ(value, e);
    }

    // Backwards by 5.5 table samples from 0.5: lands on 3.0 = 13 after folding,
    // then on 1.5; never outside the table's values.
    oscil->kin(-4096.0f * 11.0f, 2);
    float value = 0.0f;
    ASSERT_TRUE(oscil->kout(&value, 0));
    EXPECT_EQ(value, 13.0f);
    ASSERT_TRUE(oscil->kout(&value, 0));
    EXPECT_EQ(value, 11.5f);

    // Loops in the control form, from phase 1.5: the step that completes the
    // last loop (4.5 folds to 0.5) still sends its value.
    oscil->kin(4096.0f, 2);
    oscil->kin(1.0f, 1);
    for (float e : {12.0f, 12.5f, 13.0f, 11.5f, 10.0f, 10.5f, 0.0f, 0.0f}) {
        ASSERT_TRUE(oscil->kout(&value, 0));
        EXPECT_EQ(value, e);
    }

    oscil->kin(0.0f, 0);  // no table: 0 is sent
    value = -1.0f;
    ASSERT_TRUE(oscil->kout(&value, 0));
    EXPECT_EQ(value, 0.0f);
}

TEST(Oscil, ResetReturnsThePhaseButKeepsTheLoopCount) {
    Table ramp(kRamp);
    auto oscil = make("oscil", {4, kExactRate});
    oscil->kin(ramp.handle(), 0);
    const std::vector<float> first = run(*oscil, 4, constant(4096.0f));
    run(*oscil, 4, constant(4096.0f));
    oscil->reset();
    EXPECT_EQ(run(*oscil, 4, constant(4096.0f)), first);

    oscil->kin(1.0f, 1);
    run(*oscil, 12, constant(4096.0f));  // one cycle played, now silent
    oscil->reset();
    for (float v : run(*oscil, 8, constant(4096.0f))) EXPECT_EQ(v, 0.0f);
}

TEST(Koscil, EachTriggerSendsTheValueBeforeItsBlockStep) {
    // The output sequence samples the table's sine at the block rate.
    Table sine(sineTable(2048));
    for (const RateCase& c : kRateCases) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " rate " << c.sampleRate << " f " << c.frequency);
        auto koscil = make("koscil", {c.blockSize, c.sampleRate});
        koscil->kin(sine.handle(), 0);
        koscil->kin(-c.frequency, 1);  // stored as its absolute value
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(koscil->kin(0.0f, 3));
            float value = 0.0f;
            ASSERT_TRUE(koscil->kout(&value, 0));
            const double t = double(i) * c.blockSize / c.sampleRate;
            EXPECT_NEAR(value, std::sin(2.0 * M_PI * c.frequency * t), 2e-3) << "trigger " << i;
        }
    }
}

TEST(Koscil, LoopsFrequencyZeroNoTableAndReset) {
    // 64 samples per block at 32768 Hz over a ramp of 1024: step = 2 x frequency.
    Table ramp(rampTable(1024));
    auto koscil = make("koscil", {64, kExactRate});
    float value = -1.0f;
    EXPECT_FALSE(koscil->kout(&value, 0));  // no table: nothing to send

    koscil->kin(ramp.handle(), 0);
    for (int i = 0; i < 3; ++i) {  // frequency 0 sends 0
        ASSERT_TRUE(koscil->kout(&value, 0));
        EXPECT_EQ(value, 0.0f);
    }

    koscil->kin(8.0f, 1);   // step 16: 64 triggers per cycle
    koscil->kin(2.0f, 2);   // two cycles
    std::vector<float> sent;
    for (int i = 0; i < 140; ++i) {
        ASSERT_TRUE(koscil->kout(&value, 0));
        sent.push_back(value);
    }
    for (int i = 0; i < 127; ++i) EXPECT_EQ(sent[i], float((16 * i) % 1024)) << "trigger " << i;
    for (int i = 127; i < 140; ++i) EXPECT_EQ(sent[i], 0.0f) << "trigger " << i;

    EXPECT_EQ(thrownText([&] { koscil->kin(-0.5f, 2); }),
              "koscil:: 3rd input: 'loops' can only have the negative value '-1'.");

    koscil->kin(-1.0f, 2);  // restarts at phase 0
    for (int i = 0; i < 5; ++i) koscil->kout(&value, 0);
    koscil->reset();
    ASSERT_TRUE(koscil->kout(&value, 0));
    EXPECT_EQ(value, 0.0f);
    ASSERT_TRUE(koscil->kout(&value, 0));
    EXPECT_EQ(value, 16.0f);

    // A step of two billion table lengths neither hangs nor leaves the table,
    // and still counts its loops: one such step completes all three.
    koscil->kin(8.0f, 1);
    koscil->kin(3.0f, 2);
    ASSERT_TRUE(koscil->kout(&value, 0));  // 0, then phase 16
    koscil->kin(1.0e12f, 1);
    ASSERT_TRUE(koscil->kout(&value, 0));
    EXPECT_EQ(value, 0.0f);  // the value at 16, replaced by 0 as the last loop ended
    ASSERT_TRUE(koscil->kout(&value, 0));
    EXPECT_EQ(value, 0.0f);

    koscil->kin(-1.0f, 2);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(koscil->kout(&value, 0));
        EXPECT_GE(value, 0.0f);
        EXPECT_LE(value, 1023.0f);
    }
}
