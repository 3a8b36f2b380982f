/*
 * Checks `biquad` and `filt` by comparing their output for impulses, noise and silence with values
 * worked out independently. Biquad takes raw coefficients, so its tests set them directly; Filt
 * derives its own from frequency, Q, gain and steepness, which makeFilt passes in. The gain, phase
 * and decay checks measure an impulse response, while other tests compare coefficients or bound
 * the output under noise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "dsp/filters/biquad.h"
#include "dsp/filters/filt.h"
#include "dsp/filters/filter_test_support.h"

namespace filters {
namespace {

using namespace filters::testing;

constexpr int kRates[] = {44100, 48000};

TEST(Biquad, ImpulseResponsesHaveTheirClosedForms) {
    // All-pole resonator: h[n] = r^n sin((n + 1) w) / sin w.
    const double r = 0.99, w = 2.0 * M_PI * 1000.0 / 44100.0;
    Biquad resonator;
    resonator.setbuffersize(64);
    resonator.kin(1.0f, 0);
    // A pole pair at radius r and angle w has the denominator 1 - 2r cos(w) z^-1 + r^2 z^-2, hence
    // this value and the next.
    resonator.kin(float(-2.0 * r * std::cos(w)), 3);
    resonator.kin(float(r * r), 4);
    const std::vector<float> h = run(resonator, impulse(2000));
    for (size_t n = 0; n < h.size(); n += 7) {
        const double expected = std::pow(r, double(n)) * std::sin(double(n + 1) * w) / std::sin(w);
        ASSERT_NEAR(h[n], expected, 2e-5 * (1.0 + std::fabs(expected))) << n;
    }

    // Feed-forward only: the mean of the sample and the one before it.
    Biquad average;
    average.setbuffersize(3);
    average.kin(0.5f, 0);
    average.kin(0.5f, 1);
    // With blocks of 3 the fourth output, 0.5 * 0 + 0.5 * 8 = 4, needs the 8 from the block
    // before, so the state has to survive from one block to the next.
    const std::vector<float> y = run(average, {2.0f, 4.0f, 8.0f, 0.0f, 6.0f});
    EXPECT_EQ(y, (std::vector<float>{1.0f, 3.0f, 6.0f, 4.0f, 3.0f}));
}

TEST(Biquad, SilentUntilAFeedForwardCoefficientArrives) {
    Biquad filter;
    filter.setbuffersize(16);
    filter.kin(-1.5f, 3);
    filter.kin(0.7f, 4);
    // With b0, b1 and b2 all zero no input enters the state, so the feedback has nothing to act on
    // and the noise leaves nothing behind for the impulse below.
    for (float v : run(filter, whiteNoise(64))) ASSERT_EQ(v, 0.0f);
    filter.kin(1.0f, 2);  // b2 alone: the input two samples late
    const std::vector<float> y = run(filter, impulse(16));
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[2], 1.0f);
}

TEST(Biquad, DecayedStateIsZeroedInsteadOfTurningDenormal) {
    Biquad filter;
    filter.setbuffersize(512);
    filter.kin(1.0f, 0);
    filter.kin(-1.9f, 3);
    filter.kin(0.9025f, 4);  // double pole at 0.95
    run(filter, whiteNoise(4096));
    // At 0.95 per sample the state falls below the smallest normal double after some 14000
    // samples; 131072 samples of silence go well past that.
    const std::vector<float> tail = run(filter, constant(1 << 17, 0.0f));
    for (int k = 0; k < 2; ++k) EXPECT_EQ(filter.stateValue(k), 0.0);
    for (float v : tail) ASSERT_TRUE(healthyFloat(v));
    EXPECT_EQ(tail.back(), 0.0f);
}

// A `filt` at `rate` with its settings given through the control inputs.
std::unique_ptr<PatchObject> makeFilt(int rate, float type, float frequency, float qTimes8, float gainDb,
                                      float steepness) {
    auto filter = std::make_unique<Filt>();
    filter->setbuffersize(64);
    if (rate != 44100) filter->setsamplerate(rate);
    filter->kin(frequency, 0);
    // This input takes eight times Q: 16 means a Q of 2.
    filter->kin(qTimes8, 1);
    filter->kin(type, 2);
    filter->kin(gainDb, 3);
    filter->kin(steepness, 4);
    return filter;
}

TEST(Filt, EachResponseMeetsItsDefiningGains) {
    const double f0 = 2000.0, q = 2.0, gainDb = 12.0;
    const double a = std::pow(10.0, gainDb / 40.0);  // the shelf midpoint; a^2 is the full gain
    struct Case {
        int type;
        double dc, atF0, nyquist;
    };
    // Types 0 to 3 are low-pass, high-pass, band-pass and band-stop, 4 and 5 the high and low
    // shelf, 6 the peak. At 12 dB, a is about 2 and a * a about 3.98.
    const Case cases[] = {
        {0, 1.0, q, 0.0},     {1, 0.0, q, 1.0},       {2, 0.0, 1.0, 0.0},     {3, 1.0, 0.0, 1.0},
        {4, 1.0, a, a * a},   {5, a * a, a, 1.0},     {6, 1.0, a * a, 1.0},
    };
    for (int rate : kRates) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "rate " << rate << " type " << c.type);
            const std::vector<double> h = impulseResponse(
                [&] { return makeFilt(rate, float(c.type), float(f0), float(q * 8), float(gainDb), 20.0f); },
                32768);
            EXPECT_NEAR(gainAt(h, 0.0, rate), c.dc, 2e-4 * (1 + c.dc));
            EXPECT_NEAR(gainAt(h, f0, rate), c.atF0, 2e-4 * (1 + c.atF0));
            EXPECT_NEAR(gainAt(h, rate / 2.0, rate), c.nyquist, 2e-4 * (1 + c.nyquist));
        }
    }
}

TEST(Filt, BandPassPhaseAndDecayFollowQ) {
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        const double f0 = 2000.0, q = 8.0;
        const std::vector<double> h =
            impulseResponse([&] { return makeFilt(rate, 2.0f, float(f0), float(q * 8), 0.0f, 20.0f); }, 32768);
        EXPECT_NEAR(phaseDegreesAt(h, f0, rate), 0.0, 0.05);
        // The envelope of a resonator of bandwidth f0/Q falls by
        // exp(-pi f0 / (Q rate)) per sample.
        const double expected = std::exp(-M_PI * f0 / (q * rate));
        double early = 0, late = 0;
        const size_t span = 1000, gap = 1000;
        for (size_t n = 100; n < 100 + span; ++n) early += h[n] * h[n];
        for (size_t n = 100 + gap; n < 100 + gap + span; ++n) late += h[n] * h[n];
        // Energy goes with the square of the amplitude and the windows start 1000 samples apart,
        // so the 2000th root of their ratio is the fall per sample: about 0.9824 at 44100 Hz.
        EXPECT_NEAR(std::pow(late / early, 1.0 / (2.0 * gap)), expected, 1e-3);
    }
}

TEST(Filt, InputsAreFoldedIntoTheirRanges) {
    // A negative frequency is its magnitude; one above 22000 Hz is 22000 Hz.
    const auto probe = [](float frequency) {
        auto filter = makeFilt(44100, 0.0f, frequency, 16.0f, 0.0f, 20.0f);
        run(*filter, constant(64, 0.0f));
        return static_cast<Filt&>(*filter).coefficients();
    };
    EXPECT_EQ(probe(-1500.0f).b0, probe(1500.0f).b0);
    EXPECT_EQ(probe(-1500.0f).a1, probe(1500.0f).a1);
    EXPECT_EQ(probe(30000.0f).a1, probe(22000.0f).a1);
    // Below 1 Hz the frequency is raised to 1 Hz.
    EXPECT_EQ(probe(0.2f).a1, probe(1.0f).a1);
}

TEST(Filt, StaysStableWhereTheCookbookFormulasBreakDown) {
    // At 32000 Hz a frequency of 20000 Hz lies above the Nyquist frequency.
    auto high = makeFilt(32000, 0.0f, 20000.0f, 16.0f, 0.0f, 20.0f);
    for (float v : run(*high, whiteNoise(1 << 16))) ASSERT_LT(std::fabs(v), 100.0f);

    // A steepness too large for the gain has no real shelf: the running
    // section stays rather than turning into NaN.
    auto shelf = makeFilt(44100, 4.0f, 2000.0f, 16.0f, 6.0f, 20.0f);
    run(*shelf, constant(64, 0.0f));
    const Filt::Coefficients before = static_cast<Filt&>(*shelf).coefficients();
    shelf->kin(40.0f, 3);
    shelf->kin(50.0f, 4);
    const std::vector<float> out = run(*shelf, whiteNoise(4096));
    // Finite output alone would not show that the old section was kept; the unchanged b0 does.
    EXPECT_EQ(static_cast<Filt&>(*shelf).coefficients().b0, before.b0);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(Filt, SilenceGivesTheResponseToTheGuardOffset) {
    auto filter = makeFilt(44100, 0.0f, 1000.0f, 8.0f, 0.0f, 20.0f);
    const std::vector<float> out = run(*filter, constant(1 << 16, 0.0f));
    // This low-pass has a gain of 1 at 0 Hz, so once settled, a constant 0.00003 ahead of it comes
    // out unchanged.
    EXPECT_NEAR(out.back(), 0.00003f, 1e-9f);
}

}  // namespace
}  // namespace filters
