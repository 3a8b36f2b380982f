/*
 * Drives the compressor and its sibling level objects through kin for settings and run for audio,
 * then compares samples, envelope and gain with values worked out by hand. In the compressor tests
 * the first input is the signal that is delayed and scaled, and the second is the detector that
 * sets the gain. The tests on the whole family check new lengths without heap calls, reset,
 * creation by name and the refusal texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dsp/dynamics/compressor.h"
#include "dsp/dynamics/dynamics_test_support.h"
#include "dsp/dynamics/gain_balance.h"
#include "dsp/dynamics/rms.h"
#include "dsp/dynamics/window.h"
#include "objects/core/object_registry.h"
#include "objects/core/testing/recording_services.h"
#include "objects/core/testing/thread_heap.h"

void qelRegisterFamily_dynamics();

namespace dynamics {
namespace {

using namespace dynamics::testing;

TEST(Compressor, SilentDetectorDelaysByTheLookAheadAtUnityGain) {
    for (int rate : {44100, 48000}) {
        Compressor compressor;
        compressor.setbuffersize(512);
        if (rate != 44100) compressor.setsamplerate(rate);
        // No look-ahead has been set, so the starting 0.3 s applies and follows the rate: 13230
        // samples at 44100, 14400 at 48000.
        const int delay = int(0.3f * float(rate));
        EXPECT_EQ(compressor.lookAheadSamples(), delay);
        const std::vector<float> x = sine(size_t(delay) + 4096, 0.8, 100.0);
        const std::vector<float> y = run(compressor, x, std::vector<float>(x.size(), 0.0f));
        EXPECT_EQ(compressor.envelope(), 0.0f);
        EXPECT_EQ(compressor.currentGain(), 1.0f);
        for (size_t n = 0; n < size_t(delay); ++n) ASSERT_EQ(y[n], 0.0f);
        for (size_t n = size_t(delay); n < y.size(); ++n) ASSERT_EQ(y[n], x[n - size_t(delay)]) << n;
    }
}

// A compressor with short times, so the envelope settles within a second.
Compressor quick(float threshold, float lowKnee, float highKnee, float ratio) {
    Compressor c;
    c.setbuffersize(256);
    c.kin(0.01f, 6);
    c.kin(0.01f, 4);
    c.kin(0.05f, 5);
    c.kin(threshold, 0);
    // The high knee goes in before the low one. A new object refuses a low knee of 40 as above its
    // high knee, so a low knee of 60 set first would be refused too.
    c.kin(highKnee, 2);
    c.kin(lowKnee, 1);
    c.kin(ratio, 3);
    return c;
}

TEST(Compressor, EnvelopeFollowsTheDetectorLevel) {
    Compressor c = quick(0.0f, 30.0f, 31.0f, 4.0f);
    // Full scale is 90 on the envelope's scale; 0.01 is 50.
    const std::vector<float> x(22050, 0.5f);
    run(c, x, std::vector<float>(x.size(), 1.0f));
    EXPECT_NEAR(c.envelope(), 90.0f, 0.5f);
    EXPECT_NEAR(c.currentGain(), Compressor::kneeGain(c.envelope(), 30.0f, 31.0f, 4.0f), 1e-6);
    // The attack took about 0.01 s: the envelope rose through the look-ahead.
    Compressor rising = quick(0.0f, 30.0f, 31.0f, 4.0f);
    run(rising, std::vector<float>(441 + 220, 0.5f), std::vector<float>(441 + 220, 1.0f));
    EXPECT_GT(rising.envelope(), 20.0f);
    EXPECT_LT(rising.envelope(), 80.0f);

    // A quieter detector: the envelope falls over the release time.
    std::vector<float> quiet(size_t(0.02 * 44100), 0.01f);
    run(c, quiet, quiet);
    EXPECT_GT(c.envelope(), 50.5f);
    run(c, std::vector<float>(22050, 0.01f), std::vector<float>(22050, 0.01f));
    EXPECT_NEAR(c.envelope(), 50.0f, 0.5f);
}

TEST(Compressor, GainRegionsAroundThresholdAndKnees) {
    struct Case {
        float detector;  // steady level
        float threshold, lowKnee, highKnee, ratio;
        float gain;      // expected steady gain
    };
    // The reduction is measured from the middle of the knees, 65: (1 - 1/4) * (65 - 90) is -18.75
    // dB, a gain of about 0.115.
    const double above = std::pow(10.0, (1.0 - 1.0 / 4.0) * (65.0 - 90.0) * 0.05);
    // At envelope 70 the formula above would give -3.75 dB, about 0.65, so the third row pins down
    // that the reduction starts past the high knee, not at it.
    const Case cases[] = {
        {0.001f, 50.0f, 60.0f, 70.0f, 4.0f, 0.0f},          // envelope 30: below the threshold, muted
        {0.01f, 20.0f, 60.0f, 70.0f, 4.0f, 1.0f},           // 50: between threshold and knees
        {0.1f, 20.0f, 60.0f, 70.0f, 4.0f, 1.0f},            // 70: at the high knee exactly
        {1.0f, 20.0f, 60.0f, 70.0f, 4.0f, float(above)},    // 90: reduced by the ratio
        {1.0f, 20.0f, 60.0f, 70.0f, 1.0f, 1.0f},            // ratio 1 leaves it alone
    };
    for (const Case& c : cases) {
        Compressor comp = quick(c.threshold, c.lowKnee, c.highKnee, c.ratio);
        const size_t length = 44100;
        const std::vector<float> y =
            run(comp, std::vector<float>(length, 0.5f), std::vector<float>(length, c.detector));
        // Two percent of the expected gain, plus 0.0002 so that the muted row, which expects 0,
        // still has some tolerance.
        EXPECT_NEAR(comp.currentGain(), c.gain, 2e-2 * (c.gain + 0.01f)) << c.detector << " " << c.ratio;
        EXPECT_NEAR(y.back(), 0.5f * comp.currentGain(), 1e-6);
    }
}

TEST(Compressor, KneeGainCompressesAboveTheKnees) {
    // The output level rises 1/ratio dB per dB of envelope above the knees' middle.
    const float middle = 30.5f;
    // A ratio of 2 turns a 10 dB rise of the envelope into 5 dB at the output, 7 into about 1.43
    // dB, and -1 into a fall of 10 dB.
    for (float ratio : {2.0f, 7.0f, -1.0f}) {
        const float g80 = Compressor::kneeGain(80.0f, 30.0f, 31.0f, ratio);
        const float g90 = Compressor::kneeGain(90.0f, 30.0f, 31.0f, ratio);
        const double outputRise = (90.0 + 20 * std::log10(g90)) - (80.0 + 20 * std::log10(g80));
        EXPECT_NEAR(outputRise, 10.0 / ratio, 1e-3) << ratio;
        EXPECT_NEAR(Compressor::kneeGain(middle, 30.0f, 31.0f, ratio), 1.0f, 1e-6);
        EXPECT_LT(g90, 1.0f);
    }
}

TEST(Compressor, LookAheadChangesReuseTheRings) {
    Compressor c;
    c.setbuffersize(64);
    c.kin(0.1f, 6);
    EXPECT_EQ(c.lookAheadSamples(), 4410);
    c.reset();
    const std::vector<float> x = sine(8000, 0.5, 50.0);
    const std::vector<float> y = run(c, x, std::vector<float>(x.size(), 0.0f));
    for (size_t n = 4410; n < x.size(); ++n) ASSERT_EQ(y[n], x[n - 4410]);
    c.kin(0.5f, 6);
    EXPECT_EQ(c.lookAheadSamples(), 22050);
}

// Lengths that arrive from inside a block (up to the longest each accepts)
// fit in what was reserved when the object was made: no heap call, and
// blocks after them run as before.
TEST(DynamicsFamily, NewLengthsAllocateNothing) {
    // Pairs an object with the control input that takes its length in seconds, a way to read the
    // length back and the samples expected. The lambdas capture nothing, which lets them convert
    // to plain function pointers.
    struct Case {
        const char* name;
        std::unique_ptr<PatchObject> object;
        int input;
        int (*length)(PatchObject&);
        int64_t (*expected)(float seconds);
    };
    auto window = [](float seconds) { return windowSamples(seconds, 44100.0f); };
    Case cases[] = {
        {"rms", std::make_unique<Rms>(nullptr, 0), 0, [](PatchObject& o) { return static_cast<Rms&>(o).window(); },
         window},
        {"gain", std::make_unique<Gain>(), 1, [](PatchObject& o) { return static_cast<Gain&>(o).window(); }, window},
        {"balance", std::make_unique<Balance>(), 0, [](PatchObject& o) { return static_cast<Balance&>(o).window(); },
         [](float seconds) { return windowSamples(seconds + 0.1f, 44100.0f); }},
        {"compressor", std::make_unique<Compressor>(), 6,
         [](PatchObject& o) { return static_cast<Compressor&>(o).lookAheadSamples(); },
         [](float seconds) { return int64_t(seconds * 44100.0f); }},
    };
    std::vector<float> a(64, 0.25f), b(64, 0.5f), out(64);
    float* ins[2] = {a.data(), b.data()};
    float* outs[1] = {out.data()};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.object->setbuffersize(64);
        // Input 6 picks out the compressor, whose 600 s come to 26460000 samples; the others stop
        // at kLongestWindow.
        const float longest = c.input == 6 ? 600.0f : 10.0f;
        // Shrinking to 0.01 s and growing back shows that a short length does not give up the
        // reserved room.
        for (float seconds : {longest, 0.01f, 2.0f, longest}) {
            const size_t before = harness::heapCallsOnThisThread();
            c.object->kin(seconds, c.input);
            for (int k = 0; k < 4; ++k) c.object->process(ins, outs);
            EXPECT_EQ(harness::heapCallsOnThisThread() - before, 0u) << seconds;
            // Confirms that the new length took effect; a kin that changed nothing could otherwise
            // pass the heap check.
            EXPECT_EQ(c.length(*c.object), c.expected(seconds)) << seconds;
        }
    }
}

TEST(Compressor, LongNoiseRunStaysFinite) {
    Compressor c = quick(0.0f, 30.0f, 31.0f, -2.0f);
    c.kin(0.0f, 5);  // release 0: the envelope drops within one sample
    std::vector<float> noise(1000000);
    uint32_t state = 1;
    for (float& v : noise) {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed repeats the same sequence on
        // each run. Read as signed and divided by 2^31, the state spans -1 to 1.
        state = state * 1664525u + 1013904223u;
        v = float(int32_t(state)) / 2147483648.0f;
    }
    for (float v : run(c, noise, noise)) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(c.envelope()));
}

TEST(DynamicsFamily, ResetClearsTheRunningState) {
    const std::vector<float> loud = sine(30000, 0.9, 77.0), probe = sine(20000, 0.3, 50.0);
    for (const char* name : {"compressor", "balance", "gain"}) {
        SCOPED_TRACE(name);
        qelRegisterFamily_dynamics();
        auto a = ObjectRegistry::create(name, ObjectContext{}), b = ObjectRegistry::create(name, ObjectContext{});
        for (PatchObject* o : {a.get(), b.get()}) {
            o->setbuffersize(128);
            if (std::string(name) == "compressor") o->kin(0.05f, 4);
            // A window of 2205 samples differs from the block of 128, so Gain keeps past samples
            // in its ring. With equal sizes it would measure the block alone and carry nothing
            // over.
            if (std::string(name) == "gain") o->kin(0.05f, 1);
        }
        run(*a, loud, loud);
        // Silence of the same length brings b to the same write position as a, which matters
        // because the resets of Gain and Balance leave pos_ alone.
        run(*b, std::vector<float>(loud.size(), 0.0f), std::vector<float>(loud.size(), 0.0f));
        a->reset();
        b->reset();
        EXPECT_EQ(run(*a, probe, probe), run(*b, probe, probe));
    }
}

TEST(DynamicsFamily, RegistrationAndErrorTexts) {
    qelRegisterFamily_dynamics();
    struct Ports {
        const char* name;
        int ains, aouts, kins, kouts;
    };
    for (const Ports& p : {Ports{"gain", 1, 1, 2, 0}, Ports{"balance", 2, 1, 1, 0}, Ports{"compressor", 2, 1, 7, 0},
                           Ports{"rms", 1, 0, 1, 1}}) {
        const auto object = ObjectRegistry::create(p.name, ObjectContext{});
        ASSERT_TRUE(object) << p.name;
        EXPECT_EQ(object->ains, p.ains) << p.name;
        EXPECT_EQ(object->aouts, p.aouts) << p.name;
        EXPECT_EQ(object->kins, p.kins) << p.name;
        EXPECT_EQ(object->kouts, p.kouts) << p.name;
    }
    // rms takes the engine and its id from the context.
    RecordingServices engine;
    ObjectContext context;
    context.engine = &engine;
    context.id = 42;
    const auto rms = ObjectRegistry::create("rms", context);
    rms->setbuffersize(8);
    // The window follows the block size, so one block fills it, and a constant 0.5 has an RMS of
    // 0.5.
    run(*rms, std::vector<float>(8, 0.5f));
    ASSERT_EQ(engine.sent.size(), 1u);
    EXPECT_EQ(engine.sent[0].id, 42);
    EXPECT_FLOAT_EQ(engine.sent[0].value, 0.5f);

    struct Case {
        int input;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0, -1.0f, "compressor:: 1st input: the threshold can't be negative."},
        {1, 40.0f, "compressor:: 2nd input: the loknee can't be higher than the hiknee"},
        {2, 29.0f, "compressor:: 3rd input: the hiknee can't be lower than the loknee."},
        {3, 0.0f, "compressor:: 4th input: the ratio can't be zero (it can be negative)."},
        {4, 0.0f, "compressor:: 5th input: the attack time can't be negative or zero."},
        {4, -1.0f, "compressor:: 5th input: the attack time can't be negative or zero."},
        {5, -0.1f, "compressor:: 6th input: the release time can't be negative."},
        {6, 0.0f, "compressor:: 7th input: the look-ahead time can't be negative or zero."},
    };
    for (const Case& c : cases) {
        // A fresh object for each row, so the knee rows are judged against the starting knees. The
        // 13230 samples below are the starting 0.3 s, untouched by the refusal.
        Compressor compressor;
        EXPECT_EQ(kinError(compressor, c.value, c.input), c.text) << c.input;
        EXPECT_EQ(compressor.lookAheadSamples(), 13230);
    }
    Compressor compressor;
    // From here the steps build on one object: the threshold of 10 accepted here is what makes the
    // low knee of 5 too low next.
    EXPECT_EQ(kinError(compressor, 10.0f, 0), "");
    EXPECT_EQ(kinError(compressor, 5.0f, 1), "compressor:: 2nd input: the loknee can't be lower than the threshold.");
    EXPECT_EQ(kinError(compressor, -3.0f, 3), "");  // a negative ratio is allowed
    EXPECT_EQ(kinError(compressor, 0.0f, 5), "");   // so is a release of 0
    EXPECT_EQ(kinError(compressor, 31.0f, 1), "");  // a low knee equal to the high knee
}

}  // namespace
}  // namespace dynamics
