// The generators without a table of their own: the phasors, `pluck`
// (excited from a table), `buzz` and `sinus`.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "dsp/oscillators/oscillators_test_support.h"
#include "objects/core/testing/thread_heap.h"

using namespace osctest;

namespace {

// Distance on the unit circle of phases, so 0.99999 and 0 count as close.
double cycleDistance(double a, double b) {
    // Both phases must lie in 0 to 1; the result is then at most 0.5, because the shorter way
    // round the circle is taken.
    const double d = std::fabs(a - b);
    return std::min(d, 1.0 - d);
}

double fraction(double x) { return x - std::floor(x); }

// Amplitude of the cosine at `bin` over `samples` samples from `from`.
double binAmplitude(const std::vector<float>& signal, size_t from, int samples, int bin) {
    std::complex<double> sum = 0.0;
    for (int j = 0; j < samples; ++j)
        sum += double(signal[from + j]) * std::polar(1.0, -2.0 * M_PI * bin * j / samples);
    // A real cosine splits its strength evenly between a bin and its mirror image, hence the
    // factor 2; bin 0 has no mirror. The figure is exact only if the window holds whole cycles of
    // each component in the signal.
    return std::abs(sum) * (bin == 0 ? 1.0 : 2.0) / samples;
}

double largestStep(const std::vector<float>& signal) {
    double step = 0.0;
    for (size_t j = 1; j < signal.size(); ++j) step = std::max(step, std::fabs(double(signal[j]) - signal[j - 1]));
    return step;
}

}  // namespace

TEST(Kphasor, FirstValueIsZeroThenRisesByTheFractionOfABlocksCycles) {
    struct Case {
        int blockSize, sampleRate;
        float frequency;
    };
    // Only the fractional part of the cycles per block shows in the output: 512 * 1000 / 44100 is
    // 11.61 cycles, a step of 0.61. The last case moves exactly one cycle per block (64 * 512 /
    // 32768), so its expected value stays 0.
    const Case kCases[] = {{512, 44100, 1000.0f}, {64, 48000, 440.0f}, {512, 48000, 1.0f}, {64, 32768, 512.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " rate " << c.sampleRate << " f " << c.frequency);
        auto kphasor = make("kphasor", {c.blockSize, c.sampleRate});
        // A frequency of 1 is not sent, so that case checks that the object starts with 1 Hz by
        // itself.
        if (c.frequency != 1.0f) {
            EXPECT_FALSE(kphasor->kin(c.frequency, 0));
        }
        const double step = fraction(double(c.blockSize) * c.frequency / c.sampleRate);
        for (int i = 0; i < 300; ++i) {
            // Input 1 is the trigger and must report that it fires, while the frequency input
            // above must not.
            EXPECT_TRUE(kphasor->kin(0.0f, 1));
            float value = -1.0f;
            ASSERT_TRUE(kphasor->kout(&value, 0));
            if (i == 0) {
                EXPECT_EQ(value, 0.0f);
            }
            EXPECT_GE(value, 0.0f);
            EXPECT_LT(value, 1.0f);
            // Compared on the circle, since rounding near a wrap can leave one value just under 1
            // and the other just above 0.
            EXPECT_LT(cycleDistance(value, fraction(i * step)), 3e-4) << "trigger " << i;
        }
    }
    auto kphasor = make("kphasor");
    EXPECT_EQ(thrownText([&] { kphasor->kin(-1.0f, 0); }),
              "kphasor: the MPEG4 SA implementation does not allow negative frequency's; multiply the output with -1 to "
              "do this.");
}

TEST(Aphasor, RampsFromZeroAndWrapsAtItsFrequency) {
    struct Case {
        int blockSize, sampleRate;
        float frequency;
    };
    const Case kCases[] = {{512, 44100, 441.0f}, {64, 44100, 1000.0f}, {64, 48000, 440.0f}, {512, 48000, 3.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " rate " << c.sampleRate << " f " << c.frequency);
        auto aphasor = make("aphasor", {c.blockSize, c.sampleRate});
        aphasor->kin(c.frequency, 0);
        const std::vector<float> out = run(*aphasor, c.sampleRate);
        EXPECT_EQ(out[0], 0.0f);
        int wraps = 0;
        for (int j = 1; j < c.sampleRate; ++j) {
            if (out[j] < out[j - 1]) ++wraps;
            if (j < 2000) {
                EXPECT_LT(cycleDistance(out[j], fraction(double(j) * c.frequency / c.sampleRate)), 1e-4) << j;
            }
        }
        // The run lasts one second, so the wraps should equal the frequency. One is allowed either
        // way because a wrap may fall just past the end: at 441 Hz a cycle takes 100 samples and
        // the 441st wrap would come at sample 44100, one beyond the last.
        EXPECT_NEAR(wraps, c.frequency, 1.0);
    }
    auto aphasor = make("aphasor");
    EXPECT_EQ(thrownText([&] { aphasor->kin(-0.5f, 0); }),
              "aphasor: the MPEG4 SA implementation does not allow negative frequency's; multiply the output with -1 to "
              "do this.");
}

namespace {

// A string that never smooths, filled from `table`.
std::unique_ptr<PatchObject> heldString(const Table& table, float length, Settings settings = {64}) {
    auto pluck = make("pluck", settings);
    // Input 3 is the smoothing period in samples. A billion is far longer than the runs made here,
    // so the string keeps the table's values and the outputs can be compared with them directly.
    pluck->kin(1.0e9f, 3);
    pluck->kin(length, 0);
    pluck->kin(table.handle(), 1);
    return pluck;
}

}  // namespace

TEST(Pluck, ReadsTheNearestIndexWithItsOffset) {
    std::vector<float> squares(10);
    // Squares are curved, so they tell this reading from ordinary interpolation; a straight ramp
    // would give the same result for both. At 2.7 the line through indices 3 and 4 is extended
    // backwards: 1.3 * 16 - 0.3 * 25 = 13.3, where blending indices 2 and 3 would give 13.9.
    for (int i = 0; i < 10; ++i) squares[i] = float((i + 1) * (i + 1));
    Table table(squares);
    struct Case {
        double position;
        double expected;
    };
    const Case kCases[] = {
        {2.7, 1.3 * squares[3] - 0.3 * squares[4]},  // index 3, offset -0.3
        {2.3, 0.7 * squares[2] + 0.3 * squares[3]},  // index 2, offset 0.3
        {9.6, 1.4 * squares[0] - 0.4 * squares[1]},  // rounds up to 10, which wraps to 0
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.position);
        auto pluck = heldString(table, 10.0f);
        // The phase moves before the first read, so a single sample is enough to reach a chosen
        // position. For 2.7 in a string of 10 the frequency is 11907 Hz, which is 0.27 of a cycle
        // per sample.
        const std::vector<float> out = run(*pluck, 1, constant(float(c.position / 10.0 * 44100.0)));
        EXPECT_NEAR(out[0], c.expected, 2e-3);
    }
}

TEST(Pluck, RepeatsItsStringAtTheInputFrequency) {
    const std::vector<float> noise = noiseTable(100);
    Table table(noise);
    struct Case {
        Settings settings;
        float frequency;  // one string length per cycle: one buffer sample per output sample
    };
    const Case kCases[] = {{{512, 44100}, 441.0f}, {{64, 48000}, 480.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.settings.sampleRate);
        auto pluck = heldString(table, 100.0f, c.settings);
        const std::vector<float> out = run(*pluck, 300, constant(c.frequency));
        // Sample 0 already reads index 1, because the phase moves before the read; sample 99 wraps
        // to index 0.
        for (int j = 0; j < 300; ++j) ASSERT_NEAR(out[j], noise[(j + 1) % 100], 5e-3) << "sample " << j;
    }
}

TEST(Pluck, SmoothingSumsFourNeighboursScaledByTheAttenuation) {
    const std::vector<float> noise = noiseTable(8);
    Table table(noise);
    // One pass scales the constant part of the string by 0.2 * 4 * attenuation: 0.8 for the first
    // value, so it fades, and 2.0 for the second, so it doubles each time.
    for (float attenuation : {1.0f, 2.5f}) {
        SCOPED_TRACE(attenuation);
        auto pluck = make("pluck", {64});
        pluck->kin(8.0f, 0);
        pluck->kin(table.handle(), 1);
        pluck->kin(attenuation, 2);
        pluck->kin(1.0f, 3);  // smooth before every sample
        const std::vector<float> out = run(*pluck, 20);  // frequency 0: always reads position 0

        std::vector<double> string(noise.begin(), noise.end());
        for (int k = 0; k < 20; ++k) {
            // The sums go into a separate vector so that each uses only values from before this
            // pass. Writing into the string itself would feed already smoothed neighbours into
            // later sums.
            std::vector<double> next(8);
            for (int i = 0; i < 8; ++i)
                next[i] = 0.2 * attenuation * (string[(i + 6) % 8] + string[(i + 7) % 8] + string[i] + string[(i + 1) % 8]);
            string = next;
            // The tolerance turns relative above 1, because with attenuation 2.5 the values can
            // grow about a millionfold in 20 passes.
            EXPECT_NEAR(out[k], string[0], 1e-5 * std::max(1.0, std::fabs(string[0]))) << "sample " << k;
        }
    }

    // The default period smooths every 6000 samples: a held note dies away.
    Table sine(sineTable(100));
    auto pluck = make("pluck", {512});
    pluck->kin(100.0f, 0);
    pluck->kin(sine.handle(), 1);
    const std::vector<float> out = run(*pluck, 3 * 44100, constant(441.0f));
    // The first 4410 samples fit inside one smoothing period of 6000, so their peak is still close
    // to that of the sine. The whole run of 132300 samples spans 22 periods, and the last tenth of
    // a second shows what they leave.
    const auto early = std::max_element(out.begin(), out.begin() + 4410, [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    const auto late = std::max_element(out.end() - 4410, out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_GT(std::fabs(*early), 0.9f);
    EXPECT_LT(std::fabs(*late), 0.1f * std::fabs(*early));
}

TEST(Pluck, SameLengthPlucksAgainNewLengthRefills) {
    const std::vector<float> three = {1.0f, 2.0f, 3.0f};
    Table table(three);
    auto pluck = heldString(table, 10.0f);  // shorter table: the string repeats it
    EXPECT_EQ(run(*pluck, 1)[0], 1.0f);
    pluck->kin(10.0f, 0);  // same length: the table is added once more
    EXPECT_EQ(run(*pluck, 1)[0], 2.0f);

    std::vector<float> out = run(*pluck, 20, constant(4410.0f));
    // The string holds 1, 2, 3 repeated over 10 samples, so its last sample is a 1 and so is its
    // first. Samples 8 and 9 therefore both give 2, which shows that the wrap is at 10 and not at
    // a multiple of the table's length.
    for (int j = 0; j < 20; ++j) EXPECT_NEAR(out[j], 2.0f * three[((j + 1) % 10) % 3], 1e-3) << "sample " << j;

    pluck->kin(12.4f, 0);  // 12 samples: filled afresh, phase back to 0
    out = run(*pluck, 24, constant(44100.0f / 12.0f));
    for (int j = 0; j < 24; ++j) EXPECT_NEAR(out[j], three[(j + 1) % 3], 1e-3) << "sample " << j;

    // Each pair is a value and the input it goes to, and it belongs to the text at the same
    // position below. Both arrays must keep the same order.
    const std::pair<float, int> kRefusals[] = {{0.5f, 0}, {2.0e7f, 0}, {0.0f, 3}, {-1.0f, 3}};
    const char* const kTexts[] = {
        "pluck:: 1st input: the bufflength can't be lower than one.",
        "pluck:: 1st input: the bufflength can't be more than 16777216.",
        "pluck:: 4th input:: a negative or zero smrate is not allowed.",
        "pluck:: 4th input:: a negative or zero smrate is not allowed.",
    };
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(thrownText([&] { pluck->kin(kRefusals[r].first, kRefusals[r].second); }), kTexts[r]);
    // The refusals changed nothing: the string goes on where the last block left it.
    const std::vector<float> kept = run(*pluck, 24, constant(44100.0f / 12.0f));
    // The earlier run asked for 24 samples but processed a whole block of 64, hence the 64 in the
    // index. Sample 0 is expected at (64 + 1) % 12 = 5, then 5 % 3 = 2, which is the value 3.
    for (int j = 0; j < 24; ++j) EXPECT_NEAR(kept[j], three[(64 + j + 1) % 12 % 3], 1e-3) << "sample " << j;

    // A handle of 0 disconnects the table. The lines after it check the opposite gap: a table but
    // no length is silent too.
    pluck->kin(0.0f, 1);  // no table: silent
    for (float v : run(*pluck, 64, constant(441.0f))) ASSERT_EQ(v, 0.0f);
    auto noLength = make("pluck");
    noLength->kin(table.handle(), 1);
    for (float v : run(*noLength, 64, constant(441.0f))) ASSERT_EQ(v, 0.0f);
}

// Ten minutes at 1000 Hz are 600,000 samples: a longer string is refused as
// too big for memory and the string in use goes on.
TEST(Pluck, AStringBeyondTenMinutesAtTheRateIsRefused) {
    const std::vector<float> three = {1.0f, 2.0f, 3.0f};
    Table table(three);
    // This is the longest string accepted at 1000 Hz. One sample more is refused below, so the two
    // calls pin the limit from both sides.
    auto pluck = heldString(table, 600000.0f, {64, 1000});
    EXPECT_EQ(run(*pluck, 1)[0], 1.0f);
    pluck->kin(12.0f, 0);
    EXPECT_EQ(thrownText([&] { pluck->kin(600001.0f, 0); }),
              "pluck:: 1st input: there is not enough memory for this bufflength.");
    const std::vector<float> kept = run(*pluck, 24, constant(1000.0f / 12.0f));
    for (int j = 0; j < 24; ++j) EXPECT_NEAR(kept[j], three[(j + 1) % 12 % 3], 1e-3) << "sample " << j;
}

// Lengths that arrive from inside a block fit in what was reserved when the
// string was made: no heap call, and each new length is filled afresh.
TEST(Pluck, NewLengthsAllocateNothingAndRefill) {
    const std::vector<float> three = {1.0f, 2.0f, 3.0f};
    Table table(three);
    auto pluck = heldString(table, 10.0f);
    // These buffers are made before the counting starts, so that their own allocations do not show
    // up in it. For the same reason the loop calls process directly.
    std::vector<float> frequency(64, 0.0f), out(64);
    float* ins[1] = {frequency.data()};
    float* outs[1] = {out.data()};
    // The lengths go down, up and down again, starting from the largest permitted. At 44100 Hz ten
    // minutes are 26460000 samples, so the time limit does not refuse it.
    for (float length : {16777216.0f, 12.0f, 100000.0f, 7.0f}) {
        SCOPED_TRACE(length);
        const size_t before = harness::heapCallsOnThisThread();
        pluck->kin(length, 0);
        pluck->process(ins, outs);
        EXPECT_EQ(harness::heapCallsOnThisThread() - before, 0u);
        EXPECT_EQ(out[0], 1.0f);  // phase 0 of a string filled from the table
    }
}

TEST(Buzz, SumsItsHarmonicsWithRolloffAndNormalisation) {
    struct Case {
        int sampleRate, blockSize;
        float frequency, harmonics, lowest, rolloff;
        int first, last;  // the harmonics that sound
        double factor;
    };
    // With 10 harmonics from 0, the sum starts at trunc(0.5) + 1 = 1 and ends at floor(0 + 10 - 2)
    // = 8. The factor still uses the exponent 10, not the 8 terms that sound. In the third case
    // the derived count is 22050 / 4410 + 1 = 6, so the last harmonic is 4 and the exponent 6.
    const Case kCases[] = {
        {44100, 512, 441.0f, 10.0f, 0.0f, 0.6f, 1, 8, 0.4 / (1.0 - std::pow(0.6, 10))},
        {48000, 64, 480.0f, 10.0f, 2.0f, 0.5f, 3, 10, 0.5 / (1.0 - std::pow(0.5, 10))},
        // 0 harmonics: as many as fit below half the rate (5) plus one.
        {44100, 64, 4410.0f, 0.0f, 0.0f, 0.6f, 1, 4, 0.4 / (1.0 - std::pow(0.6, 6))},
        {48000, 512, 480.0f, 10.0f, 0.0f, 1.0f, 1, 8, 0.1},  // rolloff 1: the limit 1/H
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.sampleRate << " H " << c.harmonics << " low " << c.lowest
                                        << " rolloff " << c.rolloff);
        auto buzz = make("buzz", {c.blockSize, c.sampleRate});
        buzz->kin(c.harmonics, 0);
        buzz->kin(c.lowest, 1);
        buzz->kin(c.rolloff, 2);
        const std::vector<float> out = run(*buzz, 400, constant(c.frequency));
        EXPECT_EQ(out[0], 0.0f);
        // Harmonic k lands on bin k * cycles. At 4410 Hz there are 10 cycles in the window, so
        // harmonics 1 to 4 sit on bins 10, 20, 30 and 40, and the bins between must be empty.
        const int cycles = int(std::lround(c.frequency * 100.0 / c.sampleRate));  // in the 100-sample window
        for (int bin = 0; bin < 50; ++bin) {
            double expected = 0.0;
            if (bin % cycles == 0) {
                const int k = bin / cycles;
                if (k >= c.first && k <= c.last) expected = c.factor * std::pow(c.rolloff, k - c.first);
            }
            EXPECT_NEAR(binAmplitude(out, 101, 100, bin), expected, 2e-5) << "bin " << bin;
        }
    }
    auto buzz = make("buzz");
    EXPECT_EQ(thrownText([&] { buzz->kin(-1.0f, 1); }), "buzz:: 2nd controlinput: lowharm can't be negative.");
}

TEST(Sinus, StartsAtZeroAndKeepsItsFrequencyAndAmplitude) {
    auto sinus = make("sinus", {512});
    const std::vector<float> out = run(*sinus, 44100);
    EXPECT_NEAR(out[0], 0.0f, 1e-9);
    // No frequency has been sent, so 440 Hz is the object's own starting value.
    EXPECT_NEAR(crossingFrequency(out, 44100), 440.0, 1e-3);
    EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 0.9991f, 1e-4);

    auto at48k = make("sinus", {64, 48000});
    EXPECT_NEAR(crossingFrequency(run(*at48k, 48000), 48000), 440.0, 1e-2);
}

TEST(Sinus, FrequencyChangesContinueTheWaveWithoutAJump) {
    for (int block : {64, 512}) {
        SCOPED_TRACE(block);
        auto sinus = make("sinus", {block});
        std::vector<float> whole;
        for (float frequency : {440.0f, 1000.0f, 220.0f, -3000.0f}) {
            sinus->kin(frequency, 0);
            const std::vector<float> part = run(*sinus, 22050 + block / 2);
            // Crossings show only how fast the wave runs, not its direction, so -3000 is measured
            // as 3000.
            const double f = std::fabs(frequency);
            EXPECT_NEAR(crossingFrequency(part, 44100), f, f * 2e-5);
            EXPECT_NEAR(*std::max_element(part.begin(), part.end()), 1.0f, 2e-3);
            whole.insert(whole.end(), part.begin(), part.end());
        }
        // A unit sine at 3000 Hz, the fastest used, moves at most 2 pi * 3000 / 44100 = 0.427 per
        // sample. The parts are joined before this check, so a larger jump at a frequency change
        // would exceed the bound.
        EXPECT_LT(largestStep(whole), 2.0 * M_PI * 3000.0 / 44100.0 * 1.001);
    }
}

TEST(Sinus, SampleRateChangesKeepTheFrequency) {
    struct Case {
        float frequency;
        int newRate;
    };
    const Case kCases[] = {{440.0f, 48000}, {3000.0f, 48000}, {1000.0f, 96000}, {7000.0f, 22050}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.newRate);
        auto sinus = make("sinus", {512});
        sinus->kin(c.frequency, 0);
        // One block at the old rate sets the wave going first, so the rate change meets a running
        // oscillator and not a fresh one.
        run(*sinus, 512);
        sinus->setsamplerate(c.newRate);
        const std::vector<float> out = run(*sinus, c.newRate);
        EXPECT_NEAR(crossingFrequency(out, c.newRate), c.frequency, c.frequency * 2e-5);
    }
}
