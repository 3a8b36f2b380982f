#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>

#include "dsp/delays/delays_test_support.h"
#include "dsp/delays/reverberators.h"

namespace delays {
namespace {

using namespace delays::testing;

// Impulse response net of the guard offset: impulse run minus silent run.
std::vector<double> impulseResponse(const std::function<std::unique_ptr<Reverberator>()>& make, size_t length) {
    auto a = make(), b = make();
    std::vector<float> x(length, 0.0f);
    x[0] = 1.0f;
    const std::vector<float> ya = run(*a, x), yb = run(*b, std::vector<float>(length, 0.0f));
    std::vector<double> h(length);
    for (size_t n = 0; n < length; ++n) h[n] = double(ya[n]) - double(yb[n]);
    return h;
}

template <class T>
std::function<std::unique_ptr<Reverberator>()> maker(int rate, float seconds, float gain) {
    return [=] {
        auto r = std::make_unique<T>();
        r->setbuffersize(64);
        if (rate != 44100) r->setsamplerate(rate);
        r->kin(seconds, 0);
        r->kin(gain, 1);
        return r;
    };
}

TEST(Reverberators, LengthsRoundTimesHalvesUp) {
    struct Case {
        int rate;
        float seconds;
        int samples;
    };
    for (const Case& c : {Case{44100, 0.03f, 1323}, Case{48000, 0.03f, 1440}, Case{44100, 0.001f, 44},
                          Case{48000, 1.0f / 48000, 1}, Case{10, 0.25f, 3}, Case{10, 0.24f, 2}}) {
        Comb comb;
        if (c.rate != 44100) comb.setsamplerate(c.rate);
        comb.kin(c.seconds, 0);
        EXPECT_EQ(comb.length(), c.samples) << c.rate << " " << c.seconds;
    }
    EXPECT_EQ(Allpass().length(), 1323);
    EXPECT_EQ(CombLpf().length(), 14553);  // 0.33 s applied at creation
}

TEST(Reverberators, CombAndAllpassImpulseResponses) {
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const float g = 0.6f;
        const size_t L = size_t(std::floor(0.001f * float(rate) + 0.5f));
        // Comb: echoes of height g^(k-1) every L samples, nothing between.
        const std::vector<double> comb = impulseResponse(maker<Comb>(rate, 0.001f, g), 40 * L);
        for (size_t n = 0; n < comb.size(); ++n) {
            const double expected = n > 0 && n % L == 0 ? std::pow(g, double(n / L - 1)) : 0.0;
            ASSERT_NEAR(comb[n], expected, 1e-5) << n;
        }
        // Both all-passes: -g at once, then (1 - g^2) g^(k-1) every L samples,
        // and a gain of exactly 1 at every frequency.
        for (const auto& make : {maker<Allpass>(rate, 0.001f, g), maker<AllpassRev>(rate, 0.001f, g)}) {
            const std::vector<double> h = impulseResponse(make, 80 * L);
            EXPECT_NEAR(h[0], -g, 1e-6);
            for (size_t k = 1; k < 20; ++k) EXPECT_NEAR(h[k * L], (1 - g * g) * std::pow(g, double(k - 1)), 1e-5);
            EXPECT_NEAR(h[L / 2], 0.0, 1e-6);
            for (double f : {0.0, 100.0, 1234.5, 5000.0, rate / 2.0}) {
                std::complex<double> H = 0;
                for (size_t n = 0; n < h.size(); ++n) H += h[n] * std::polar(1.0, -2 * M_PI * f / rate * double(n));
                EXPECT_NEAR(std::abs(H), 1.0, 1e-4) << f;
            }
        }
    }
}

TEST(Reverberators, AllpassWithGainZeroIsADelayPlusTheOffset) {
    Allpass allpass;
    allpass.setbuffersize(100);
    allpass.kin(0.0f, 1);
    const std::vector<float> x = whiteNoise(5000);
    const std::vector<float> y = run(allpass, x);
    for (size_t n = 0; n < 1323; ++n) ASSERT_EQ(y[n], 0.0f);
    for (size_t n = 1323; n < x.size(); ++n) ASSERT_NEAR(y[n], x[n - 1323] + 0.00003f, 1e-7);
}

TEST(Reverberators, CombLpfLoopGainAndEcho) {
    // First echo after the line; the loop's DC gain is 1 / (1 - G / (1 - g1)).
    const auto make = [] {
        auto c = std::make_unique<CombLpf>();
        c->setbuffersize(64);
        c->kin(0.001f, 0);
        return std::unique_ptr<Reverberator>(std::move(c));
    };
    const std::vector<double> h = impulseResponse(make, 20000);
    EXPECT_NEAR(h[44], 1.0, 1e-6);
    for (size_t n = 0; n < 44; ++n) EXPECT_EQ(h[n], 0.0);
    double sum = 0;
    for (double v : h) sum += v;
    EXPECT_NEAR(sum, 1.0 / (1.0 - 0.12 / 0.8), 1e-4);
}

TEST(Reverberators, CombLpfGainChecksFollowTheLoopGain) {
    CombLpf comb;
    EXPECT_FLOAT_EQ(comb.loopGain(), 0.12f);
    EXPECT_EQ(kinError(comb, 0.9f, 2), "");
    EXPECT_FLOAT_EQ(comb.loopGain(), 0.72f);
    EXPECT_EQ(kinError(comb, 0.5f, 1), "comblpf:: 2nd input: this gain value is too high.");
    EXPECT_EQ(kinError(comb, 1.0f, 1), "comblpf: 2nd input: 'gain1' must between zero and one.");
    EXPECT_FLOAT_EQ(comb.lowPass(), 0.2f);
    EXPECT_EQ(kinError(comb, 0.25f, 1), "");  // 0.72 / 0.75 < 1
    EXPECT_FLOAT_EQ(comb.loopGain(), 0.72f);  // G is set by the gain input only
    EXPECT_EQ(kinError(comb, -0.5f, 0), "");  // a negative time counts as positive
    EXPECT_EQ(comb.length(), 22050);
}

TEST(Reverberators, ResizingKeepsTheLineInUse) {
    Comb comb;
    comb.setbuffersize(100);
    comb.kin(0.0f, 1);
    run(comb, ramp(2000));
    comb.kin(0.01f, 0);  // shorter: the first 441 entries stay
    EXPECT_EQ(comb.capacity(), 1323);
    const std::vector<float> kept(comb.line().begin(), comb.line().begin() + 441);
    for (size_t n = 441; n < 1323; ++n) ASSERT_EQ(comb.line()[n], 0.0f);
    comb.kin(0.05f, 0);  // longer: the old entries move to the new line
    EXPECT_EQ(comb.capacity(), 2205);
    EXPECT_EQ(std::vector<float>(comb.line().begin(), comb.line().begin() + 441), kept);

    // A rate change scales the length; it never falls below one sample.
    Allpass allpass;
    allpass.setsamplerate(48000);
    EXPECT_EQ(allpass.length(), 1440);
    allpass.setsamplerate(1);
    EXPECT_EQ(allpass.length(), 1);
    for (float v : run(allpass, whiteNoise(64))) ASSERT_TRUE(std::isfinite(v));

    comb.reset();
    for (float v : comb.line()) ASSERT_EQ(v, 0.0f);
}

// A time arriving at audio time grows the line into memory reserved when the
// object was made: the heap does not change.
TEST(Reverberators, NewTimesAllocateNothing) {
    Comb comb;
    comb.setbuffersize(64);
    run(comb, ramp(256));
    const size_t before = heapInUse();
    for (float seconds : {30.0f, 0.01f, 120.0f}) comb.kin(seconds, 0);
    EXPECT_EQ(heapInUse(), before);
    EXPECT_EQ(comb.length(), 5292000);
    EXPECT_EQ(comb.capacity(), 5292000);
}

TEST(Reverberators, GainsAreLimitedToPlusMinusOne) {
    Comb comb;
    comb.kin(3.0f, 1);
    EXPECT_EQ(comb.gain(), 1.0f);
    comb.kin(-2.0f, 1);
    EXPECT_EQ(comb.gain(), -1.0f);
    const auto h = impulseResponse(maker<AllpassRev>(44100, 0.001f, 0.5f), 200);
    EXPECT_NEAR(h[44], 0.75, 1e-6);  // 1 - g^2 follows the gain
}

}  // namespace
}  // namespace delays
