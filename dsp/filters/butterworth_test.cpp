/*
 * Checks the Butterworth filter against theory and against its own rules for settings. The
 * response tests build a filter through `settled`, take its impulse response, and read gain, phase
 * and pole radius from it to compare with closed-form values. The other tests drive `kin`, `run`
 * and `conversate` directly and watch the glide, the limits, the control form, the refusals and
 * in-place use. A filter carries its memory from one run to the next, so comparisons start from
 * fresh or reset filters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>

#include "dsp/filters/butterworth.h"
#include "dsp/filters/filter_test_support.h"
#include "objects/core/qel_error.h"

namespace filters {
namespace {

using namespace filters::testing;

constexpr int kRates[] = {44100, 48000};

// A filter at `rate` whose frequency glide has finished, with cleared state.
std::unique_ptr<ButterworthFilter> settled(ButterworthType type, int rate, float frequency, float bandwidth = -1.0f) {
    // Sixteen blocks at 2000 Hz each cover 32000 Hz, more than any glide from the initial 6000 Hz
    // needs here. The reset comes last because even a silent input leaves the guard offset in the
    // recursion's memory.
    auto filter = std::make_unique<ButterworthFilter>(type);
    filter->setbuffersize(64);
    if (rate != 44100) filter->setsamplerate(rate);
    filter->kin(frequency, 0);
    // A negative bandwidth means "keep the default of 1500 Hz". The filter refuses negative
    // bandwidths, so no usable setting is lost to this marker.
    if (bandwidth >= 0.0f) filter->kin(bandwidth, 1);
    run(*filter, constant(64 * 16, 0.0f));
    filter->reset();
    return filter;
}

std::vector<double> responseOf(ButterworthType type, int rate, float frequency, float bandwidth = -1.0f) {
    // The length leaves no tail worth counting: with a 500 Hz bandwidth at 48000 Hz the envelope
    // shrinks by about 0.968 per sample, which is nothing after 16384 samples.
    return impulseResponse([&] { return std::unique_ptr<PatchObject>(settled(type, rate, frequency, bandwidth)); },
                           16384);
}

// The pole radius, fitted from the recursion the impulse response obeys
// once the input has passed: h[n] = c1 h[n-1] + c2 h[n-2], r^2 = -c2.
double fittedPoleRadius(const std::vector<double>& h, size_t from, size_t to) {
    // These are the sums of a least-squares fit for c1 and c2 over the window. `from` must be at
    // least 2, because the loop reads h[n - 2].
    double s11 = 0, s12 = 0, s22 = 0, t1 = 0, t2 = 0;
    for (size_t n = from; n < to; ++n) {
        s11 += h[n - 1] * h[n - 1];
        s12 += h[n - 1] * h[n - 2];
        s22 += h[n - 2] * h[n - 2];
        t1 += h[n] * h[n - 1];
        t2 += h[n] * h[n - 2];
    }
    // Cramer's rule on the two normal equations. Only c2 is solved for, since the product of a
    // conjugate pole pair is the squared radius. The window must hold a response that isn't zero,
    // or the determinant vanishes.
    const double det = s11 * s22 - s12 * s12;
    const double c2 = (s11 * t2 - s12 * t1) / det;
    return std::sqrt(-c2);
}

// Radius of the poles of the analog Butterworth prototype (cut-off
// prewarped) mapped by the bilinear transform.
double bilinearButterworthRadius(double cutoff, double rate) {
    // Prewarping makes the digital cut-off land exactly where asked: 1000 Hz at 44100 Hz becomes
    // about 6294 rad/s instead of 6283.
    const double analogCutoff = 2.0 * rate * std::tan(M_PI * cutoff / rate);
    // One pole of the conjugate pair is enough, as both have the same radius. For 1000 Hz at 44100
    // Hz the result is about 0.904.
    const std::complex<double> pole = analogCutoff * std::complex<double>(-1.0, 1.0) / std::sqrt(2.0);
    return std::abs((1.0 + pole / (2.0 * rate)) / (1.0 - pole / (2.0 * rate)));
}

// The frequency between `inside` and `outside` where the gain crosses 1/sqrt(2).
double halfPowerEdge(const std::vector<double>& h, double rate, double inside, double outside, bool passInside) {
    // Bisection: sixty halvings shrink an interval of several kHz to the resolution of a double.
    // `inside` may be above or below `outside`, so the same loop finds lower and upper edges, but
    // the gain must cross the threshold just once between them.
    for (int i = 0; i < 60; ++i) {
        const double middle = 0.5 * (inside + outside);
        const bool above = gainAt(h, middle, rate) > M_SQRT1_2;
        if (above == passInside) inside = middle;
        else outside = middle;
    }
    return 0.5 * (inside + outside);
}

TEST(Butterworth, LowAndHighPassMeetTheirDefiningResponse) {
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        const double cutoff = 1000.0, nyquist = rate / 2.0;
        const std::vector<double> low = responseOf(ButterworthType::LowPass, rate, float(cutoff));
        EXPECT_NEAR(gainAt(low, 0.0, rate), 1.0, 1e-5);
        EXPECT_NEAR(gainAt(low, nyquist, rate), 0.0, 1e-5);
        // At the cut-off the prototype's denominator s^2 + sqrt(2) s + 1 reduces to j sqrt(2),
        // which gives a gain of 0.7071 and a phase of -90 degrees.
        EXPECT_NEAR(gainAt(low, cutoff, rate), M_SQRT1_2, 1e-5);
        EXPECT_NEAR(phaseDegreesAt(low, cutoff, rate), -90.0, 1e-3);
        // Maximally flat: below the cut-off the gain never rises above 1.
        EXPECT_LT(gainAt(low, 500.0, rate), 1.0);
        // The fit starts at 3 because a second-order section still sees the impulse directly up to
        // sample 2. By sample 150 the response has shrunk to roughly 0.904^150, about 3e-7, so a
        // longer window would add little.
        EXPECT_NEAR(fittedPoleRadius(low, 3, 150), bilinearButterworthRadius(cutoff, rate), 1e-5);

        const std::vector<double> high = responseOf(ButterworthType::HighPass, rate, float(cutoff));
        EXPECT_NEAR(gainAt(high, 0.0, rate), 0.0, 1e-5);
        EXPECT_NEAR(gainAt(high, nyquist, rate), 1.0, 1e-5);
        EXPECT_NEAR(gainAt(high, cutoff, rate), M_SQRT1_2, 1e-5);
        // The high-pass numerator s^2 is -1 at the cut-off, which turns the low-pass phase of -90
        // degrees into +90.
        EXPECT_NEAR(phaseDegreesAt(high, cutoff, rate), 90.0, 1e-3);
        EXPECT_NEAR(fittedPoleRadius(high, 3, 150), bilinearButterworthRadius(cutoff, rate), 1e-5);
    }
}

TEST(Butterworth, BandPassAndBandStopMeetTheirDefiningResponse) {
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        const double centre = 3000.0, bandwidth = 500.0, nyquist = rate / 2.0;
        const std::vector<double> pass = responseOf(ButterworthType::BandPass, rate, float(centre), float(bandwidth));
        EXPECT_NEAR(gainAt(pass, centre, rate), 1.0, 1e-4);
        EXPECT_NEAR(phaseDegreesAt(pass, centre, rate), 0.0, 0.02);
        EXPECT_NEAR(gainAt(pass, 0.0, rate), 0.0, 1e-5);
        EXPECT_NEAR(gainAt(pass, nyquist, rate), 0.0, 1e-5);
        // The searches start from 100 Hz and 10000 Hz, far outside a band that runs from roughly
        // 2750 to 3250 Hz, so each holds one edge.
        const double lower = halfPowerEdge(pass, rate, centre, 100.0, true);
        const double upper = halfPowerEdge(pass, rate, centre, 10000.0, true);
        EXPECT_NEAR(upper - lower, bandwidth, 0.5);
        // A resonator of bandwidth B decays as exp(-pi B / rate) per sample.
        EXPECT_NEAR(fittedPoleRadius(pass, 3, 2000), std::exp(-M_PI * bandwidth / rate), 1e-4);

        const std::vector<double> stop = responseOf(ButterworthType::BandStop, rate, float(centre), float(bandwidth));
        EXPECT_LT(gainAt(stop, centre, rate), 1e-3);
        EXPECT_NEAR(gainAt(stop, 0.0, rate), 1.0, 1e-5);
        EXPECT_NEAR(gainAt(stop, nyquist, rate), 1.0, 1e-5);
        // For the band-stop the centre is the quiet side, so the last argument is false and
        // `inside` follows gains below the threshold.
        const double stopLower = halfPowerEdge(stop, rate, centre, 100.0, false);
        const double stopUpper = halfPowerEdge(stop, rate, centre, 10000.0, false);
        EXPECT_NEAR(stopUpper - stopLower, bandwidth, 0.5);
    }
}

TEST(Butterworth, FrequencyJumpsGlideAt2000HzPerBlock) {
    ButterworthFilter filter(ButterworthType::LowPass);
    // With a block of 8 samples, each run of 8 zeros is one block and so one glide step.
    filter.setbuffersize(8);
    filter.kin(100.0f, 0);
    std::vector<float> seen;
    for (int block = 0; block < 4; ++block) {
        run(filter, constant(8, 0.0f));
        seen.push_back(filter.currentFrequency());
    }
    // From 6000 Hz two full steps of 2000 reach 2000 Hz; the remaining 1900 is less than a step,
    // so the third block lands on 100 exactly and the fourth stays there.
    EXPECT_EQ(seen, (std::vector<float>{4000.0f, 2000.0f, 100.0f, 100.0f}));

    // The coefficients follow each step: the block after the glide equals a
    // filter made at 100 Hz directly.
    const auto direct = settled(ButterworthType::LowPass, 44100, 100.0f);
    EXPECT_FLOAT_EQ(filter.coefficients().b1, direct->coefficients().b1);
    EXPECT_FLOAT_EQ(filter.coefficients().a0, direct->coefficients().a0);
}

TEST(Butterworth, FrequencyLimitsAndSampleRateChanges) {
    struct Case {
        int rate;
        float requested;
        float settlesAt;
    };
    // The upper limit lies 10 Hz below half the rate, 22050 - 10 = 22040 and 24000 - 10 = 23990.
    // The lower limit is 10 Hz, and zero is raised to it rather than refused.
    const Case cases[] = {
        {44100, 30000.0f, 22040.0f}, {44100, 0.0f, 10.0f}, {44100, 9.9f, 10.0f},
        {44100, 10.0f, 10.0f},       {48000, 30000.0f, 23990.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        const auto filter = settled(ButterworthType::LowPass, c.rate, c.requested);
        EXPECT_FLOAT_EQ(filter->currentFrequency(), c.settlesAt);
    }

    // The raw value is kept: at a higher rate the same request is honoured.
    auto filter = settled(ButterworthType::HighPass, 44100, 30000.0f);
    // Half of 96000 Hz leaves room for the 30000 Hz first asked for. The glide from 22040 Hz needs
    // four blocks, and eight are run.
    filter->setsamplerate(96000);
    run(*filter, constant(64 * 8, 0.0f));
    EXPECT_FLOAT_EQ(filter->currentFrequency(), 30000.0f);

    // Going down in rate takes the frequency below the new Nyquist limit at
    // once: no block runs with poles outside the unit circle.
    filter->setsamplerate(8000);
    // No block has run since the rate changed, so this shows that the limit, 4000 - 10 Hz,
    // bypasses the glide.
    EXPECT_LE(filter->currentFrequency(), 3990.0f);
    const std::vector<float> out = run(*filter, whiteNoise(4096));
    for (float v : out) ASSERT_LT(std::fabs(v), 4.0f);
}

TEST(Butterworth, BandwidthIsLimitedBelowTheNyquistFrequency) {
    auto filter = settled(ButterworthType::BandPass, 44100, 20000.0f, 5000.0f);
    // The bandwidth is held 40 Hz below the distance from centre to half the rate: 22050 - 20000 -
    // 40 = 2010.
    EXPECT_FLOAT_EQ(filter->bandwidth(), 2010.0f);
    filter->kin(3.0f, 1);
    EXPECT_FLOAT_EQ(filter->bandwidth(), 5.0f);

    // A centre within 45 Hz of the Nyquist frequency would give a negative
    // bandwidth and an unstable band-pass; it stays at 5 Hz.
    auto edge = settled(ButterworthType::BandPass, 44100, 22040.0f, 1000.0f);
    EXPECT_FLOAT_EQ(edge->bandwidth(), 5.0f);
    // The long run gives slow growth time to show; a pole only just outside the unit circle would
    // pass a short one.
    const std::vector<float> out = run(*edge, whiteNoise(1 << 16));
    for (float v : out) ASSERT_LT(std::fabs(v), 10.0f);
}

TEST(Butterworth, SilenceGivesTheResponseToTheGuardOffset) {
    struct Case {
        ButterworthType type;
        float dcGain;
    };
    for (const Case& c : {Case{ButterworthType::LowPass, 1.0f}, Case{ButterworthType::BandStop, 1.0f},
                          Case{ButterworthType::HighPass, 0.0f}, Case{ButterworthType::BandPass, 0.0f}}) {
        ButterworthFilter filter(c.type);
        filter.setbuffersize(256);
        // One second of silence lets the start-up transient die out, so the last sample is the
        // steady response: the 0.00003 offset times the gain at zero frequency.
        const std::vector<float> out = run(filter, constant(44100, 0.0f));
        EXPECT_NEAR(out.back(), 0.00003f * c.dcGain, 1e-9f) << int(c.type);
        if (c.dcGain > 0.0f) {
            EXPECT_NE(out.back(), 0.0f);
        }
    }
}

TEST(Butterworth, ControlModeStepsTheSameEquationWithoutTheOffset) {
    for (ButterworthType type : {ButterworthType::LowPass, ButterworthType::BandStop}) {
        const bool banded = type == ButterworthType::BandStop;
        const std::vector<double> audio = responseOf(type, 44100, 2500.0f, banded ? 800.0f : -1.0f);

        ButterworthFilter control(type);
        control.conversate(const_cast<char*>("_UP"));
        EXPECT_EQ(control.ains, 0);
        EXPECT_EQ(control.aouts, 0);
        EXPECT_EQ(control.kouts, 1);
        // The signal input follows the settings, so its index is 1 after the frequency alone and 2
        // after frequency and bandwidth.
        const int signal = banded ? 2 : 1;
        EXPECT_EQ(control.kins, signal + 1);
        control.kin(2500.0f, 0);  // taken at once in control mode
        if (banded) control.kin(800.0f, 1);
        for (int n = 0; n < 200; ++n) {
            // Each pair of calls is one sample: `kin` on the signal input returns true and `kout`
            // then delivers the output for that value. The 1 at n = 0 makes the sequence an
            // impulse response.
            ASSERT_TRUE(control.kin(n == 0 ? 1.0f : 0.0f, signal));
            float value = 0.0f;
            ASSERT_TRUE(control.kout(&value, 0));
            ASSERT_NEAR(value, audio[size_t(n)], 1e-6) << n;
        }
        // "_UP" again changes nothing; "_DWN" restores the audio form.
        control.conversate(const_cast<char*>("_UP"));
        EXPECT_EQ(control.kins, signal + 1);
        control.conversate(const_cast<char*>("_DWN"));
        EXPECT_EQ(control.ains, 1);
        EXPECT_EQ(control.aouts, 1);
        EXPECT_EQ(control.kins, signal);
        EXPECT_EQ(control.kouts, 0);
        float unused;
        EXPECT_FALSE(control.kout(&unused, 0));
    }
}

TEST(Butterworth, ErrorsLeaveTheSettingsInForce) {
    struct Case {
        ButterworthType type;
        int input;
        float value;
        const char* text;
    };
    // The value -0.001 shows that the sign alone decides: anything below zero is refused, while
    // small positive values are raised to the limit.
    const Case cases[] = {
        {ButterworthType::LowPass, 0, -1.0f, "Error: the cut-off frequency can't be negative."},
        {ButterworthType::HighPass, 0, -0.001f, "Error: the cut-off frequency can't be negative."},
        {ButterworthType::BandPass, 0, -5.0f, "Error: the cut-off frequency can't be negative."},
        {ButterworthType::BandStop, 0, -5.0f, "Error: the cut-off frequency can't be negative."},
        {ButterworthType::BandPass, 1, -1.0f, "Error: the bandwidth parameter can't be negative."},
        {ButterworthType::BandStop, 1, -1.0f, "Error: the bandwidth parameter can't be negative."},
    };
    for (const Case& c : cases) {
        ButterworthFilter filter(c.type);
        try {
            filter.kin(c.value, c.input);
            ADD_FAILURE() << "no error for " << c.value;
        } catch (const QelError& e) {
            EXPECT_STREQ(e.text(), c.text);
        }
        // 6000 and 1500 are the values set at construction, so finding them here proves that the
        // refused value left no trace.
        EXPECT_FLOAT_EQ(filter.targetFrequency(), 6000.0f);
        EXPECT_FLOAT_EQ(filter.bandwidth(), 1500.0f);
    }
}

TEST(Butterworth, InPlaceProcessingMatchesSeparateBuffers) {
    const std::vector<float> noise = whiteNoise(5000);
    ButterworthFilter a(ButterworthType::BandPass), b(ButterworthType::BandPass);
    a.setbuffersize(128);
    b.setbuffersize(128);
    // The comparison is exact. It holds only while `process` reads each input sample before
    // writing the output over it, which filterQ relies on when it filters its noise buffer in
    // place.
    EXPECT_EQ(run(a, noise), runInPlace(b, noise));
}

}  // namespace
}  // namespace filters
