#include <gtest/gtest.h>

#include <cmath>

#include "dsp/dynamics/dynamics_test_support.h"
#include "dsp/dynamics/gain_balance.h"
#include "dsp/dynamics/rms.h"
#include "objects/core/testing/recording_services.h"

namespace dynamics {
namespace {

using namespace dynamics::testing;

TEST(Rms, SendsTheLevelOncePerBlockThroughTheEngine) {
    RecordingServices engine;
    Rms rms(&engine, 17);
    rms.setbuffersize(512);
    EXPECT_EQ(rms.window(), 512);
    run(rms, sine(4 * 512, 1.0, 64.0));  // whole periods in the window
    ASSERT_EQ(engine.sent.size(), 4u);
    for (const auto& s : engine.sent) {
        EXPECT_NEAR(s.value, M_SQRT1_2, 1e-5);
        EXPECT_EQ(s.id, 17);
        EXPECT_EQ(s.output, 0);
    }
    float unused;
    EXPECT_FALSE(rms.kout(&unused, 0));  // the value travels only through the engine
}

TEST(Rms, WindowsInSecondsSpanSeveralBlocks) {
    for (int rate : {44100, 48000}) {
        RecordingServices engine;
        Rms rms(&engine, 1);
        rms.setbuffersize(64);
        if (rate != 44100) rms.setsamplerate(rate);
        rms.kin(0.1f, 0);
        EXPECT_EQ(rms.window(), rate / 10);
        // Half a window of 0.5 into a cleared window: the mean square is 0.125.
        run(rms, std::vector<float>(size_t(rate / 20), 0.5f));
        EXPECT_NEAR(engine.sent.back().value, std::sqrt(0.125), 1e-5);
        EXPECT_EQ(engine.sent.size(), size_t((rate / 20 + 63) / 64));
        // A new block size no longer changes a window given in seconds.
        rms.setbuffersize(128);
        EXPECT_EQ(rms.window(), rate / 10);
    }
}

TEST(Rms, WindowFollowsTheBlockAndTheRate) {
    Rms rms(nullptr, 0);  // without an engine nothing is sent, nothing breaks
    rms.setbuffersize(256);
    EXPECT_EQ(rms.window(), 256);
    rms.setsamplerate(48000);
    EXPECT_EQ(rms.window(), 278);  // 256 * 48000 / 44100, truncated
    run(rms, std::vector<float>(1024, 0.25f));
    EXPECT_NEAR(rms.lastLevel(), 0.25f, 1e-6);
    rms.kin(0.00001f, 0);  // under one sample: the window holds one
    EXPECT_EQ(rms.window(), 1);
    run(rms, {0.0f, 0.0f, -0.75f});
    EXPECT_FLOAT_EQ(rms.lastLevel(), 0.0f);  // the block's last sample
}

TEST(Gain, ScalesToTheTargetLevel) {
    Gain gain;
    gain.setbuffersize(512);
    const std::vector<float> y = run(gain, sine(4096, 0.1, 64.0));
    EXPECT_NEAR(peak(y, 0, y.size()), 1.0f, 1e-3);  // 0.707 / 0.0707
    for (float v : run(gain, std::vector<float>(1024, 0.0f))) ASSERT_EQ(v, 0.0f);

    gain.kin(0.0f, 0);
    for (float v : run(gain, sine(512, 0.5, 64.0))) ASSERT_EQ(v, 0.0f);
}

TEST(Gain, AWindowInSecondsStartsAtTheTarget) {
    Gain gain;
    gain.setbuffersize(64);
    gain.kin(0.5f, 0);
    gain.kin(0.1f, 1);
    EXPECT_EQ(gain.window(), 4410);
    // The ring starts full of the target level, so the first block of a
    // quiet sine is barely scaled; after a whole window it reaches the target.
    const std::vector<float> y = run(gain, sine(44100, 0.05, 64.0));
    EXPECT_LT(peak(y, 0, 64), 0.07f);
    EXPECT_NEAR(peak(y, 8820, y.size()), 0.5f * std::sqrt(2.0f), 1e-2);

    gain.reset();  // the ring holds the target again
    const std::vector<float> again = run(gain, sine(64, 0.05, 64.0));
    EXPECT_LT(peak(again, 0, 64), 0.07f);
}

TEST(Balance, FollowsTheComparatorLevel) {
    Balance balance;
    balance.setbuffersize(512);
    EXPECT_EQ(balance.window(), 512);
    const std::vector<float> s = sine(512, 0.3, 64.0);
    EXPECT_EQ(run(balance, s, s), s);  // equal inputs: the gain stays 1
    EXPECT_FLOAT_EQ(balance.currentGain(), 1.0f);

    std::vector<float> doubled(s);
    for (float& v : doubled) v *= 2.0f;
    const std::vector<float> y = run(balance, s, doubled);
    EXPECT_NEAR(balance.targetGain(), 2.0f, 1e-5);
    for (size_t i = 0; i < 512; i += 31) EXPECT_NEAR(y[i], s[i] * (1.0f + float(i) / 512.0f), 1e-5) << i;
    EXPECT_NEAR(balance.currentGain(), 2.0f, 1e-5);
    EXPECT_EQ(run(balance, std::vector<float>(512, 0.0f), doubled)[100], 0.0f);
}

TEST(Balance, WindowIsATenthOfASecondLonger) {
    for (int rate : {44100, 48000}) {
        Balance balance;
        balance.setsamplerate(rate);
        balance.kin(0.2f, 0);
        EXPECT_EQ(balance.window(), int(0.3 * rate + 1e-6));
        EXPECT_EQ(balance.targetGain(), 1.0f);
    }
    // A window equal to the block size follows it.
    Balance balance;
    balance.setbuffersize(512);
    balance.setbuffersize(256);
    EXPECT_EQ(balance.window(), 256);
}

TEST(LevelMeters, ErrorTexts) {
    struct Case {
        int object;  // 0 rms, 1 gain, 2 balance
        int input;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 0.0f, "rms:: 1st controlinput: the length must be greater than zero."},
        {0, 0, -1.0f, "rms:: 1st controlinput: the length must be greater than zero."},
        {0, 0, 10.5f,
         "rms:: 1st controlinput: preventing losing performance power: the given value is too big, the size is in "
         "seconds, not in samples."},
        {1, 1, 0.0f, "gain:: 2nd controlinput: the length must greater than zero."},
        {1, 1, 11.0f,
         "gain:: 2nd controlinput: preventing losing performance power: the given value is too big, the size is in "
         "seconds, not in samples."},
        {2, 0, -0.1f, "balance:: 1st controlinput: the length parameter can't be negative or zero"},
        {2, 0, 10.01f,
         "balance:: 1st controlinput: preventing losing performance power: the given value is too big, the size is "
         "in seconds, not in samples."},
    };
    for (const Case& c : cases) {
        Rms rms(nullptr, 0);
        Gain gain;
        Balance balance;
        PatchObject* objects[] = {&rms, &gain, &balance};
        EXPECT_EQ(kinError(*objects[c.object], c.value, c.input), c.text);
        EXPECT_EQ(c.object == 0 ? rms.window() : c.object == 1 ? gain.window() : balance.window(), 512);
        EXPECT_EQ(kinError(*objects[c.object], 10.0f, c.input), "");  // ten seconds is allowed
    }
}

}  // namespace
}  // namespace dynamics
