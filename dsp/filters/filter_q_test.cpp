#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dsp/filters/filter_q.h"
#include "dsp/filters/filter_test_support.h"

namespace filters {
namespace {

using namespace filters::testing;

float peakOf(const std::vector<float>& x, size_t from) {
    float peak = 0.0f;
    for (size_t i = from; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

TEST(FilterQ, FrequencyCoefficientIsHalfPiTimesTheRelativeFrequency) {
    struct Case {
        int rate;
        float frequency, f;
    };
    const Case cases[] = {{44100, 4000.0f, 0.14248f}, {48000, 4000.0f, 0.1309f}, {44100, -4000.0f, 0.14248f},
                          {44100, 30000.0f, float(M_PI / 4)}, {48000, 30000.0f, float(M_PI / 4)}};
    for (const Case& c : cases) {
        FilterQ filter;
        if (c.rate != 44100) filter.setsamplerate(c.rate);
        filter.kin(c.frequency, 0);
        EXPECT_NEAR(filter.cascade().f(), c.f, 1e-5) << c.rate << " " << c.frequency;
    }
    // A rate change re-applies the kept frequency.
    FilterQ filter;
    filter.kin(4000.0f, 0);
    filter.setsamplerate(48000);
    EXPECT_NEAR(filter.cascade().f(), 0.1309f, 1e-5);
}

TEST(FilterQ, DampingResponseAndStageInputs) {
    struct QCase {
        float stages, q, damping;
    };
    // q = 1 / (Q / (4 n) + 1), with 0 raised to 0.00001 and at most 0.9999.
    for (const QCase& c : {QCase{2, 8.0f, 0.5f}, QCase{2, -8.0f, 0.5f}, QCase{1, 12.0f, 0.25f},
                           QCase{8, 0.0f, 0.9999f}, QCase{4, 160.0f, 1.0f / 11.0f}}) {
        FilterQ filter;
        filter.kin(c.stages, 3);
        filter.kin(c.q, 1);
        EXPECT_NEAR(filter.cascade().q(), c.damping, 1e-6) << c.stages << " " << c.q;
    }
    // A new stage count re-applies the last Q for the new count.
    FilterQ filter;
    filter.kin(8.0f, 1);
    filter.kin(1.0f, 3);
    EXPECT_NEAR(filter.cascade().q(), 1.0f / 3.0f, 1e-6);

    struct RoundCase {
        float value;
        int response, stages;
    };
    for (const RoundCase& c : {RoundCase{2.4f, 2, 2}, RoundCase{2.6f, 3, 3}, RoundCase{-1.0f, 1, 1},
                               RoundCase{7.0f, 3, 7}, RoundCase{0.0f, 0, 1}, RoundCase{20.0f, 3, 8}}) {
        FilterQ f;
        f.kin(c.value, 2);
        f.kin(c.value, 3);
        EXPECT_EQ(f.cascade().response(), c.response) << c.value;
        EXPECT_EQ(f.cascade().stages(), c.stages) << c.value;
    }
}

TEST(FilterQ, FewerStagesClearTheOnesLeftOut) {
    FilterQ filter;
    filter.setbuffersize(256);
    filter.kin(8.0f, 3);
    run(filter, whiteNoise(2048));
    EXPECT_NE(filter.cascade().stateValue(7, 0), 0.0);
    filter.kin(2.0f, 3);
    for (int s = 2; s < 8; ++s) {
        EXPECT_EQ(filter.cascade().stateValue(s, 0), 0.0) << s;
        EXPECT_EQ(filter.cascade().stateValue(s, 1), 0.0) << s;
    }
    EXPECT_NE(filter.cascade().stateValue(1, 0), 0.0);
}

TEST(FilterQ, GainKeepsNoisePeaksNearPointSevenWhateverTheResonance) {
    for (int rate : {44100, 48000}) {
        for (float q : {1.0f, 40.0f, 400.0f}) {
            SCOPED_TRACE(::testing::Message() << "rate " << rate << " Q " << q);
            FilterQ filter;
            filter.setbuffersize(512);
            if (rate != 44100) filter.setsamplerate(rate);
            filter.kin(2.0f, 2);
            filter.kin(12000.0f, 0);  // resonance near 3 kHz, above the shadow's high-pass
            filter.kin(q, 1);
            EXPECT_EQ(filter.measuredSamples(), 0);
            run(filter, whiteNoise(512));
            EXPECT_EQ(filter.measuredSamples(), 3 * 512);  // three rounds on the first block
            const std::vector<float> out = run(filter, whiteNoise(3 * 44100, 7));
            EXPECT_GE(filter.measuredSamples(), 22050);
            EXPECT_LT(filter.measuredSamples(), 22050 + 512);
            const float gain = filter.outputGain();
            EXPECT_LE(gain, 0.7f);
            const float peak = peakOf(out, 44100);
            EXPECT_GT(peak, 0.45f);
            EXPECT_LT(peak, 1.0f);
            // Measurement has stopped: the gain no longer moves.
            run(filter, whiteNoise(44100, 9));
            EXPECT_EQ(filter.outputGain(), gain);
        }
    }
}

TEST(FilterQ, ResponsesAtDirectCurrent) {
    // Every stage passes DC unchanged in low-pass and notch and blocks it in
    // high-pass and band-pass; the output is then scaled by the gain.
    struct Case {
        float response;
        bool passes;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, false}, Case{3, true}}) {
        FilterQ filter;
        filter.setbuffersize(512);
        filter.kin(c.response, 2);
        filter.kin(3.0f, 3);
        const std::vector<float> out = run(filter, constant(44100, 0.25f));
        const double expected = c.passes ? filter.outputGain() * (0.25 + 0.00003) : 0.0;
        EXPECT_NEAR(out.back(), expected, 1e-4) << c.response;
    }
}

}  // namespace
}  // namespace filters
