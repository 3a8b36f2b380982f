// Every random family draws from the one process-wide generator, so all tests
// in this binary share it; the statistical checks hold for any position in the
// sequence. Bounds come from the distributions: moments within five standard
// errors, and the Kolmogorov-Smirnov distance below its 0.1 % critical value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/common/constants.h"
#include "objects/core/testing/object_harness.h"
#include "platform/random.h"

void qelRegisterFamily_noise();

namespace {

constexpr int kDraws = 100000;

std::unique_ptr<PatchObject> make(const std::string& name, int blockSize = 512) {
    qelRegisterFamily_noise();
    return harness::makeChecked(name, {.blockSize = blockSize});
}

// What the control form sends each time it fires through `trigger`.
std::vector<double> fire(PatchObject& object, int trigger, int count) {
    std::vector<double> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(object.kin(0.0f, trigger));
        float value = 0.0f;
        EXPECT_TRUE(object.kout(&value, 0));
        values.push_back(value);
    }
    return values;
}

// `count` audio samples from constant inputs (in place when `inPlace`).
std::vector<double> render(PatchObject& object, std::vector<float> inputs, int count, bool inPlace = false) {
    const int n = object.buffersize;
    std::vector<std::vector<float>> in(inputs.size(), std::vector<float>(n));
    std::vector<float> own(n);
    std::vector<double> values;
    while (int(values.size()) < count) {
        float* ins[9];
        for (size_t k = 0; k < inputs.size(); ++k) {
            std::fill(in[k].begin(), in[k].end(), inputs[k]);
            ins[k] = in[k].data();
        }
        float* outs[1] = {inPlace ? in[0].data() : own.data()};
        object.process(ins, outs);
        values.insert(values.end(), outs[0], outs[0] + n);
    }
    values.resize(count);
    return values;
}

struct Distribution {
    double mean;
    double variance;
    double kurtosis;  // fourth central moment over variance squared
    std::function<double(double)> cdf;
};

void expectDistribution(std::vector<double> values, const Distribution& d, const char* what) {
    const double n = double(values.size());
    double sum = 0.0;
    for (double v : values) {
        ASSERT_TRUE(std::isfinite(v)) << what;
        sum += v;
    }
    const double mean = sum / n;
    double squares = 0.0;
    for (double v : values) squares += (v - mean) * (v - mean);
    const double variance = squares / (n - 1.0);

    EXPECT_NEAR(mean, d.mean, 5.0 * std::sqrt(d.variance / n)) << what << ": mean";
    EXPECT_NEAR(variance, d.variance, 5.0 * d.variance * std::sqrt((d.kurtosis - 1.0) / n)) << what << ": variance";

    // Kolmogorov-Smirnov distance, compared on both sides of every distinct
    // value so that discrete draws (15-bit uniforms, whole tick counts) count right.
    std::sort(values.begin(), values.end());
    double distance = 0.0;
    for (size_t first = 0; first < values.size();) {
        size_t last = first;
        while (last + 1 < values.size() && values[last + 1] == values[first]) ++last;
        const double below = d.cdf(std::nextafter(values[first], -INFINITY));
        distance = std::max({distance, std::abs(below - double(first) / n),
                             std::abs(d.cdf(values[first]) - double(last + 1) / n)});
        first = last + 1;
    }
    EXPECT_LT(distance, 1.95 / std::sqrt(n)) << what << ": distribution shape";
}

Distribution uniformBetween(double lo, double hi) {
    const double w = hi - lo;
    return {(lo + hi) / 2.0, w * w / 12.0, 1.8, [=](double x) { return std::clamp((x - lo) / w, 0.0, 1.0); }};
}

// Density 2(1 - t) over t = (x - p1) / (p2 - p1): densest at p1, none at p2
// (p2 may lie below p1).
Distribution linearFalling(double p1, double p2) {
    const double w = p2 - p1;
    return {p1 + w / 3.0, w * w / 18.0, 2.4, [=](double x) {
                const double t = std::clamp((x - p1) / w, 0.0, 1.0);
                const double beyond = (1.0 - t) * (1.0 - t);  // P(value beyond x, seen from p1)
                return w > 0 ? 1.0 - beyond : beyond;
            }};
}

Distribution exponential(double mean) {
    return {mean, mean * mean, 9.0, [=](double x) { return x <= 0.0 ? 0.0 : 1.0 - std::exp(-x / mean); }};
}

Distribution normal(double mean, double variance) {
    return {mean, variance, 3.0,
            [=](double x) { return 0.5 * std::erfc(-(x - mean) / std::sqrt(2.0 * variance)); }};
}

std::string refusalOf(PatchObject& object, float value, int index) {
    return harness::kinError(object, value, index, "(accepted)");
}

TEST(NoiseDistributions, UniformWithItsAmplitude) {
    for (const char* type : {"irand", "krand"}) {
        auto object = make(type);
        std::vector<double> values;
        for (int i = 0; i < kDraws; ++i) {
            ASSERT_TRUE(object->kin(2.0f, 0));
            float v;
            ASSERT_TRUE(object->kout(&v, 0));
            values.push_back(v);
        }
        expectDistribution(values, uniformBetween(-2, 2), type);
    }
    auto arand = make("arand");
    expectDistribution(render(*arand, {0.5f}, kDraws), uniformBetween(-0.5, 0.5), "arand");
    expectDistribution(render(*arand, {3.0f}, kDraws, true), uniformBetween(-3, 3), "arand in place");
}

TEST(NoiseDistributions, LinearlyFallingBetweenBounds) {
    for (const char* type : {"ilinrand", "klinrand"}) {
        auto object = make(type);
        EXPECT_FALSE(object->kin(2.0f, 0));  // bounds alone do not fire
        EXPECT_FALSE(object->kin(5.0f, 1));
        expectDistribution(fire(*object, 2, kDraws), linearFalling(2, 5), type);
    }
    auto defaults = make("klinrand");
    expectDistribution(fire(*defaults, 2, kDraws), linearFalling(-1, 1), "klinrand defaults");

    auto alinrand = make("alinrand");
    expectDistribution(render(*alinrand, {1.0f, -1.0f}, kDraws), linearFalling(1, -1), "alinrand");
    expectDistribution(render(*alinrand, {10.0f, 12.0f}, kDraws, true), linearFalling(10, 12), "alinrand in place");
}

TEST(NoiseDistributions, ExponentialWithItsMeanAndNeverInfinite) {
    for (const char* type : {"iexprand", "kexprand"}) {
        auto object = make(type);
        std::vector<double> values;
        ASSERT_TRUE(object->kin(2.0f, 0));
        for (int i = 0; i < kDraws; ++i) {
            float v;
            ASSERT_TRUE(object->kout(&v, 0));
            values.push_back(v);
        }
        // Over 10^5 draws the generator yields 0 a few times; none may become infinite.
        expectDistribution(values, exponential(2), type);
    }
    auto aexprand = make("aexprand");
    expectDistribution(render(*aexprand, {0.5f}, kDraws, true), exponential(0.5), "aexprand");
}

TEST(NoiseDistributions, GaussianWithItsMeanAndVariance) {
    for (const char* type : {"igaussrand", "kgaussrand"}) {
        auto object = make(type);
        EXPECT_FALSE(object->kin(0.0f, 0));
        EXPECT_FALSE(object->kin(1.0f, 1));
        expectDistribution(fire(*object, 2, kDraws), normal(0, 1), type);
    }
    auto defaults = make("kgaussrand");
    expectDistribution(fire(*defaults, 2, kDraws), normal(1, 1), "kgaussrand defaults");

    auto agaussrand = make("agaussrand");
    expectDistribution(render(*agaussrand, {3.0f, 4.0f}, kDraws), normal(3, 4), "agaussrand");
}

TEST(NoiseBehaviour, UniformAmplitudeZeroIsSilence) {
    auto krand = make("krand");
    for (double v : fire(*krand, 0, 1000)) ASSERT_EQ(v, 0.0);
    auto arand = make("arand");
    for (double v : render(*arand, {0.0f}, 1000)) ASSERT_EQ(v, 0.0);
}

TEST(NoiseBehaviour, RefusedMeanOrVarianceDoesNotFireAndKeepsTheSetting) {
    struct Refusal {
        const char* type;
        int input;
        float good;
        const char* text;
    };
    const Refusal refusals[] = {
        {"iexprand", 0, 4.0f, "iexprand:: the mean must be greater than zero."},
        {"kexprand", 0, 4.0f, "kexprand:: the mean must be greater than zero."},
        {"igaussrand", 1, 4.0f, "igaussrand:: 2nd input:: the variance must be positive."},
        {"kgaussrand", 1, 4.0f, "kgaussrand:: 2nd input:: the variance must be positive."},
    };
    for (const Refusal& r : refusals) {
        auto object = make(r.type);
        object->kin(r.good, r.input);
        for (float bad : {0.0f, -1.0f, std::nanf("")}) EXPECT_EQ(refusalOf(*object, bad, r.input), r.text) << r.type;
        // The setting in force is still 4: exponential mean 4, or Gaussian variance 4.
        const bool gauss = r.input == 1;
        std::vector<double> values;
        for (int i = 0; i < 20000; ++i) {
            if (gauss) object->kin(0.0f, 2);
            float v;
            object->kout(&v, 0);
            values.push_back(v);
        }
        expectDistribution(values, gauss ? normal(1, 4) : exponential(4), r.type);
    }
}

TEST(NoiseBehaviour, AudioFormsAreSilentWherePerSampleParameterIsNotPositive) {
    auto aexprand = make("aexprand", 4);
    auto agaussrand = make("agaussrand", 4);
    for (int block = 0; block < 1000; ++block) {
        float mean[4] = {0.0f, 1.0f, -1.0f, std::nanf("")};
        float variance[4] = {1.0f, 0.0f, -2.0f, 1.0f};
        float out[4];
        float* ins[2] = {mean, variance};
        float* outs[1] = {out};
        aexprand->process(ins, outs);
        ASSERT_EQ(out[0], 0.0f);
        ASSERT_GE(out[1], 0.0f);
        ASSERT_TRUE(std::isfinite(out[1]));
        ASSERT_EQ(out[2], 0.0f);
        ASSERT_EQ(out[3], 0.0f);
        agaussrand->process(ins, outs);
        ASSERT_NE(out[0], 0.0f);
        ASSERT_EQ(out[1], 0.0f);
        ASSERT_EQ(out[2], 0.0f);
        ASSERT_TRUE(std::isnan(out[3]));  // a NaN mean passes through; only the variance is checked
    }
}

// Gaps between events of floor(1 + E * m) ticks, E exponential: geometric with
// q = exp(-1/m), so P(gap <= k) = 1 - q^k and the mean is 1 / (1 - q).
Distribution poissonGaps(double meanTicks) {
    const double q = std::exp(-1.0 / meanTicks);
    const double mean = 1.0 / (1.0 - q);
    const double variance = q / ((1.0 - q) * (1.0 - q));
    // Kurtosis of a geometric count: 9 + p^2 / q with p = 1 - q.
    const double kurtosis = 9.0 + (1.0 - q) * (1.0 - q) / q;
    return {mean, variance, kurtosis, [=](double k) { return k < 1.0 ? 0.0 : 1.0 - std::pow(q, std::floor(k)); }};
}

std::vector<double> gapsBetween(const std::function<float()>& nextTick, int events) {
    std::vector<double> gaps;
    gaps.reserve(events);
    // No gap of these means comes near a million ticks; a stuck train fails instead of hanging.
    constexpr double kLongestGap = 1e6;
    double since = 0.0;
    while (nextTick() != 1.0f) {
        if (++since > kLongestGap) {
            ADD_FAILURE() << "no event";
            return gaps;
        }
    }
    since = 0.0;
    while (int(gaps.size()) < events) {
        const float value = nextTick();
        if (++since > kLongestGap) {
            ADD_FAILURE() << "the event train stopped";
            return gaps;
        }
        if (value == 1.0f) {
            gaps.push_back(since);
            since = 0.0;
        } else {
            EXPECT_EQ(value, 0.0f);
        }
    }
    return gaps;
}

TEST(PoissonEvents, ControlRateFirstTickIsAnEventThenGapsAverageMeanOverBlock) {
    auto object = make("kpoissonrand", 441);
    ASSERT_TRUE(object->kin(1.0f, 0));  // 1 s at 44100 Hz in 441-sample blocks: 100 ticks
    float value = 0.0f;
    ASSERT_TRUE(object->kout(&value, 0));
    EXPECT_EQ(value, 1.0f);  // the first tick after creation

    auto tick = [&] {
        float v = -1.0f;
        EXPECT_TRUE(object->kout(&v, 0));
        return v;
    };
    expectDistribution(gapsBetween(tick, kDraws), poissonGaps(100.0), "kpoissonrand gaps");

    // Block size and sample rate draw a new interval with the current mean at once.
    object->setbuffersize(882);
    expectDistribution(gapsBetween(tick, 20000), poissonGaps(50.0), "kpoissonrand after setbuffersize");
    object->setsamplerate(88200);
    expectDistribution(gapsBetween(tick, 20000), poissonGaps(100.0), "kpoissonrand after setsamplerate");
}

TEST(PoissonEvents, ControlRateRefusesNegativeMeanTime) {
    auto object = make("kpoissonrand", 441);
    ASSERT_TRUE(object->kin(0.0f, 0));
    for (float bad : {-0.5f, std::nanf("")})
        EXPECT_EQ(refusalOf(*object, bad, 0), "kpoissonrand: the mean time must be a positive number.");
    // Mean 0 stays in force: every tick is an event.
    for (int i = 0; i < 100; ++i) {
        float v;
        object->kout(&v, 0);
        ASSERT_EQ(v, 1.0f);
    }
}

std::function<float()> audioTicks(PatchObject& object, const float& mean) {
    auto block = std::make_shared<std::vector<float>>(object.buffersize);
    auto position = std::make_shared<int>(object.buffersize);
    return [&object, &mean, block, position] {
        if (*position == object.buffersize) {
            std::fill(block->begin(), block->end(), mean);
            float* ins[1] = {block->data()};
            float* outs[1] = {block->data()};  // in place
            object.process(ins, outs);
            *position = 0;
        }
        return (*block)[(*position)++];
    };
}

TEST(PoissonEvents, AudioRateGivesSinglePulsesAtTheMeanSpacing) {
    auto object = make("apoissonrand", 512);
    float mean = 0.01f;  // 441 samples at 44100 Hz
    auto tick = audioTicks(*object, mean);
    expectDistribution(gapsBetween(tick, kDraws), poissonGaps(441.0), "apoissonrand gaps");

    // A new sample rate draws a fresh interval at the next block.
    object->setsamplerate(22050);
    auto slower = audioTicks(*object, mean);
    expectDistribution(gapsBetween(slower, 20000), poissonGaps(220.5), "apoissonrand at 22050 Hz");
}

TEST(PoissonEvents, AudioRateWithNegativeMeanFiresEverySampleAndRecovers) {
    auto object = make("apoissonrand", 64);
    float mean = -1.0f;  // also at the very first block
    auto tick = audioTicks(*object, mean);
    for (int i = 0; i < 640; ++i) ASSERT_EQ(tick(), 1.0f) << i;
    mean = 0.01f;
    for (int i = 0; i < 64; ++i) tick();  // the block that draws from the new mean
    int events = 0;
    for (int i = 0; i < 44100; ++i) events += tick() == 1.0f;
    EXPECT_GT(events, 50);  // about 100 expected (Poisson, sd 10)
    EXPECT_LT(events, 150);
}

TEST(PoissonEvents, ControlModeCountsOneTickPerValue) {
    auto object = make("apoissonrand", 512);
    EXPECT_EQ(object->ains, 1);
    EXPECT_EQ(object->aouts, 1);
    EXPECT_EQ(object->kins, 0);
    char text[2048] = "_UP";  // already audio: nothing changes
    EXPECT_FALSE(object->conversate(text));
    EXPECT_EQ(object->ains, 1);
    std::strcpy(text, "_DWN");
    EXPECT_FALSE(object->conversate(text));
    EXPECT_EQ(object->ains, 0);
    EXPECT_EQ(object->aouts, 0);
    EXPECT_EQ(object->kins, 1);
    EXPECT_EQ(object->kouts, 1);
    std::strcpy(text, "anything");
    EXPECT_FALSE(object->conversate(text));
    EXPECT_EQ(object->kins, 1);

    EXPECT_FALSE(object->kin(-1.0f, 0));  // ignored, no text
    auto tick = [&] {
        EXPECT_TRUE(object->kin(0.001f, 0));  // 44.1 ticks at 44100 Hz
        float v = -1.0f;
        EXPECT_TRUE(object->kout(&v, 0));
        return v;
    };
    expectDistribution(gapsBetween(tick, kDraws), poissonGaps(44.1), "apoissonrand control mode");

    std::strcpy(text, "_UP");
    object->conversate(text);
    EXPECT_EQ(object->ains, 1);
    EXPECT_EQ(object->kins, 0);
}

int checkFreshSequence() {
    auto u = [](int r) { return double(r) / 32767.0; };
    auto krand = make("krand");
    auto kexprand = make("kexprand");
    auto kgaussrand = make("kgaussrand");
    auto klinrand = make("klinrand");
    krand->kin(1.0f, 0);
    kexprand->kin(1.0f, 0);
    kgaussrand->kin(0.0f, 0);
    float got[4];
    krand->kout(&got[0], 0);
    kexprand->kout(&got[1], 0);
    kgaussrand->kout(&got[2], 0);
    klinrand->kout(&got[3], 0);
    const double expected[4] = {
        (u(41) - 0.5) * 2.0,
        -std::log(u(18467)),
        std::sqrt(-2.0 * std::log(u(6334))) * std::cos(dsp::kTwoPi * u(26500)),
        -1.0 + std::min(u(19169), u(15724)) * 2.0,
    };
    bool same = platform::nextRandom() == 29358;  // klinrand took three draws
    for (int i = 0; i < 4; ++i) {
        if (std::abs(got[i] - expected[i]) > 1e-5) {
            std::fprintf(stderr, "value %d: got %.9g, expected %.9g\n", i, got[i], expected[i]);
            same = false;
        }
    }
    return same ? 0 : 1;
}

// The first values of a fresh process follow the shared sequence 41, 18467,
// 6334, 26500, 19169, 15724, 11478, 29358 across families. ctest runs every
// test in a process of its own; the check also re-executes this binary (the
// "threadsafe" death-test style) so it sees an untouched generator however
// the binary is run.
TEST(FreshProcessDeathTest, FirstValuesFollowTheSharedSequence) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(checkFreshSequence()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
