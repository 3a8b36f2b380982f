/*
 * Checks Delay, Delay1 and DelayEvent by comparing whole output sequences with ones worked out by
 * hand or by a plain shift. The inputs are ramps starting at 1, so each sample is distinct and a 0
 * can only come from a cleared line. Delay and Delay1 are tried in both the audio and the control
 * form, which say switches with the page commands. DelayEvent runs on a clock the tests set
 * themselves, so no test has to wait.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "dsp/delays/delay.h"
#include "dsp/delays/delay_event.h"
#include "dsp/delays/delays_test_support.h"

namespace delays {
namespace {

using namespace delays::testing;

// The reference for a delay line that starts cleared: {1, 2, 3} by 1 gives {0, 1, 2}. A shift of 0
// copies the input, and one as long as the input gives only zeros.
std::vector<float> delayed(const std::vector<float>& x, size_t by) {
    std::vector<float> y(x.size(), 0.0f);
    for (size_t n = by; n < x.size(); ++n) y[n] = x[n - by];
    return y;
}

TEST(Delay, LengthsAtIntegerAndFractionalTimes) {
    struct Case {
        int rate;
        float seconds;
        size_t samples;
    };
    // Lengths are cut, not rounded: 0.39 s at 10 Hz is 3.9 samples and gives 3. The 1/rate cases
    // must still give 1 although the time is a rounded float.
    const Case cases[] = {
        {44100, 0.0f, 0},       {44100, 1.0f / 44100, 1}, {48000, 1.0f / 48000, 1}, {44100, 0.01f, 441},
        {48000, 0.01f, 480},    {44100, 0.001f, 44},      {48000, 0.001f, 48},      {10, 0.39f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.seconds << " s");
        Delay delay;
        delay.setbuffersize(100);  // blocks cross the line's wrap
        if (c.rate != 44100) delay.setsamplerate(c.rate);
        delay.kin(c.seconds, 0);
        EXPECT_EQ(delay.length(), int(c.samples));
        const std::vector<float> x = ramp(1500);
        EXPECT_EQ(run(delay, x), delayed(x, c.samples));
    }
}

TEST(Delay, PassesItsInputUntilATimeArrives) {
    Delay delay;
    delay.setbuffersize(16);
    const std::vector<float> x = ramp(48);
    EXPECT_EQ(run(delay, x), x);
}

TEST(Delay, ResizingKeepsOrClearsTheLine) {
    Delay delay;
    delay.setbuffersize(64);
    delay.kin(0.01f, 0);  // 441
    run(delay, ramp(1000));
    delay.kin(0.005f, 0);  // 220: shorter lengths reuse the line
    EXPECT_EQ(delay.capacity(), 441);
    const std::vector<float> x = ramp(2000);
    const std::vector<float> y = run(delay, x);
    // Starts at 220 because the first 220 outputs may still be samples of the earlier run; a
    // shorter length does not promise a cleared line.
    for (size_t n = 220; n < x.size(); ++n) ASSERT_EQ(y[n], x[n - 220]);

    delay.kin(0.02f, 0);  // 882: a new, cleared line
    EXPECT_EQ(delay.capacity(), 882);
    const std::vector<float> z = run(delay, x);
    EXPECT_EQ(z, delayed(x, 882));

    // A new rate keeps the time in seconds.
    delay.setsamplerate(48000);
    EXPECT_EQ(delay.length(), 960);
    // The line still holds samples of the last run, and the expected output starts with 960 zeros.
    delay.reset();
    EXPECT_EQ(run(delay, x), delayed(x, 960));
}

// Times arriving at audio time (values sent from `process`) grow the line into
// memory reserved when the delay was made: the heap does not change, and the
// samples are those of a line made at that length.
TEST(Delay, NewTimesAllocateNothingAndKeepTheSamples) {
    Delay delay;
    delay.setbuffersize(64);
    const std::vector<float> x = ramp(3000);
    // Taken after the object and the input exist, so only the three kin calls can change the
    // figure.
    const size_t before = heapInUse();
    for (float seconds : {0.01f, 64.0f, 0.02f}) delay.kin(seconds, 0);
    EXPECT_EQ(heapInUse(), before);
    // The capacity stays at the largest time sent, 64 s or 2822400 samples, while the length
    // follows the last one.
    EXPECT_EQ(delay.capacity(), int(64.0f * 44100));
    EXPECT_EQ(delay.length(), 882);
    EXPECT_EQ(run(delay, x), delayed(x, 882));
}

TEST(Delay, ControlModeSendsAValueAgainLengthMinusOneValuesLater) {
    struct Case {
        float seconds;
        std::vector<float> out;
    };
    // 1/44100 s: straight back; 3/44100 s: two values later; 0: pass through.
    for (const Case& c : {Case{1.0f / 44100, {1, 2, 3, 4, 5}}, Case{3.0f / 44100, {0, 0, 1, 2, 3}},
                          Case{0.0f, {1, 2, 3, 4, 5}}}) {
        Delay delay;
        say(delay, "_UP");
        EXPECT_EQ(delay.ains, 0);
        EXPECT_EQ(delay.aouts, 0);
        EXPECT_EQ(delay.kins, 2);
        EXPECT_EQ(delay.kouts, 1);
        delay.kin(c.seconds, 0);
        std::vector<float> out;
        for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
            EXPECT_TRUE(delay.kin(v, 1));
            // Preset to a value no case expects, so an output left unwritten shows up.
            float sent = -1.0f;
            EXPECT_TRUE(delay.kout(&sent, 0));
            out.push_back(sent);
        }
        EXPECT_EQ(out, c.out) << c.seconds;
        say(delay, "_DWN");
        EXPECT_EQ(delay.ains, 1);
        EXPECT_EQ(delay.kins, 1);
        EXPECT_EQ(delay.kouts, 0);
    }
}

TEST(Delay1, ShiftsByOneSampleAcrossBlocks) {
    Delay1 delay;
    delay.setbuffersize(4);
    const std::vector<float> x = ramp(10);
    // Blocks of 4 over 10 samples: the last sample of a block has to come out first in the next
    // one.
    EXPECT_EQ(run(delay, x), delayed(x, 1));
    delay.reset();
    EXPECT_EQ(run(delay, {7, 8, 9, 10})[0], 0.0f);

    say(delay, "_UP");
    EXPECT_EQ(delay.kins, 1);
    EXPECT_EQ(delay.kouts, 1);
    // The first value out is 0 although the audio run just before ended on 10.
    std::vector<float> out;
    for (float v : {5.0f, 6.0f, 7.0f}) {
        EXPECT_TRUE(delay.kin(v, 0));
        float sent;
        delay.kout(&sent, 0);
        out.push_back(sent);
    }
    EXPECT_EQ(out, (std::vector<float>{0, 5, 6}));
}

// A global, because Clock is a plain function pointer and cannot carry state. Each test sets it
// before making its object.
uint32_t fakeNow = 1000;
uint32_t fakeClock() { return fakeNow; }

TEST(DelayEvent, SendsEachValueAtTheFirstPollAfterItsDelay) {
    fakeNow = 1000;
    DelayEvent event(&fakeClock);
    EXPECT_TRUE(event.isPolled());
    event.kin(100.0f, 1);
    EXPECT_FALSE(event.kin(4.0f, 0));
    fakeNow = 1050;
    event.kin(5.0f, 0);
    float sent = 0.0f;
    fakeNow = 1100;
    EXPECT_FALSE(event.kout(&sent, 0));  // due, not yet past
    fakeNow = 1101;
    EXPECT_TRUE(event.kout(&sent, 0));
    EXPECT_EQ(sent, 4.0f);
    EXPECT_FALSE(event.kout(&sent, 0));  // the next one is due at 1150
    fakeNow = 1200;
    EXPECT_TRUE(event.kout(&sent, 0));
    EXPECT_EQ(sent, 5.0f);
    EXPECT_FALSE(event.kout(&sent, 0));

    // Wrap of the millisecond clock.
    fakeNow = 0xFFFFFFF0u;
    event.kin(9.0f, 0);
    // 0xFFFFFFF0 plus 100 wraps to 0x54, so 0x60 is 12 ms past the due time.
    fakeNow = 0x60;
    EXPECT_TRUE(event.kout(&sent, 0));
    EXPECT_EQ(sent, 9.0f);
}

TEST(DelayEvent, AFullQueueKeepsTheNewestValue) {
    fakeNow = 5000;
    DelayEvent event(&fakeClock);
    event.kin(10.0f, 1);
    for (int v = 1; v <= 63; ++v) event.kin(float(v), 0);
    EXPECT_EQ(event.pending(), 63);
    // With 63 values waiting, each further one replaces the newest: 64 takes the place of 63, then
    // 65 that of 64. Hence 62 is followed by 65 below.
    event.kin(64.0f, 0);
    event.kin(65.0f, 0);
    EXPECT_EQ(event.pending(), 63);
    fakeNow = 6000;
    std::vector<float> sent;
    float value;
    while (event.kout(&value, 0)) sent.push_back(value);  // one per poll
    ASSERT_EQ(sent.size(), 63u);
    EXPECT_EQ(sent[61], 62.0f);
    EXPECT_EQ(sent[62], 65.0f);
}

}  // namespace
}  // namespace delays
