/*
 * Covers the control-driven FracDelay and the multi-tap DelayOK. FracDelay is written and read
 * through its numbered inputs, with readAt also checking that a result leaves once and on the
 * right output. DelayOK is run through runTaps in its audio form and through kin and kout in its
 * control form. Expected values are worked out in samples at 44100 Hz unless a test sets another
 * rate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "dsp/delays/delay_ok.h"
#include "dsp/delays/delays_test_support.h"
#include "dsp/delays/frac_delay.h"

namespace delays {
namespace {

using namespace delays::testing;

// Reads one position and checks the hand-over around it: input 1 makes output 0 ready, output 1
// stays silent, and a second request gets nothing. The marker of -99 shows a value that was not
// written.
float readAt(FracDelay& line, float seconds) {
    EXPECT_TRUE(line.kin(seconds, 1));
    float value = -99.0f;
    float unused;
    EXPECT_FALSE(line.kout(&unused, 1));  // only output 0 is ready
    EXPECT_TRUE(line.kout(&value, 0));
    EXPECT_FALSE(line.kout(&unused, 0));  // sent once
    return value;
}

TEST(FracDelay, SetReadAndShiftOneSecondLine) {
    FracDelay line;
    EXPECT_FALSE(line.kin(1.0f, 0));
    EXPECT_EQ(line.length(), 44100);
    // Input 2 picks the place, here sample 22050, and input 3 writes the value there.
    line.kin(0.5f, 2);
    line.kin(1.0f, 3);
    EXPECT_EQ(readAt(line, 0.5f), 1.0f);

    // Each shift moves the entry one step further from the origin; the
    // 22050th shift hands it out on output 1.
    float value = 0.0f, unused;
    // One shift short of the entry's turn, so each of these 22049 shifts has to hand out 0.
    for (int shift = 1; shift < 22050; ++shift) {
        ASSERT_TRUE(line.kin(0.0f, 6));
        ASSERT_FALSE(line.kout(&unused, 0));
        ASSERT_TRUE(line.kout(&value, 1));
        ASSERT_EQ(value, 0.0f) << shift;
    }
    // After 22049 shifts the entry that began at 22050 lies 44099 steps from the origin, the last
    // place in a line of 44100.
    EXPECT_EQ(readAt(line, float(22049 + 22050) / 44100.0f), 1.0f);
    line.kin(0.0f, 6);
    EXPECT_TRUE(line.kout(&value, 1));
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(readAt(line, 0.0f), 0.0f);  // the entry handed out is cleared
}

// A size arriving at audio time makes the new, cleared line in memory reserved
// when the object was made: the heap does not change.
TEST(FracDelay, NewSizesAllocateNothingAndStartCleared) {
    FracDelay line;
    line.kin(0.5f, 0);
    // Leaves a 1 at sample 11025, which would show in the reads below if a new size kept old
    // contents.
    line.kin(0.25f, 2);
    line.kin(1.0f, 3);
    const size_t before = heapInUse();
    line.kin(120.0f, 0);
    EXPECT_EQ(heapInUse(), before);
    // 120 s at 44100 Hz.
    EXPECT_EQ(line.length(), 5292000);
    EXPECT_EQ(readAt(line, 0.25f), 0.0f);
    // Going back to the first size uses the same memory again, and the old entry must still be
    // gone.
    line.kin(0.5f, 0);
    EXPECT_EQ(heapInUse(), before);
    EXPECT_EQ(readAt(line, 0.25f), 0.0f);
}

TEST(FracDelay, FractionalReadsInterpolateAndAddsAccumulate) {
    for (int rate : {44100, 48000}) {
        FracDelay line;
        line.setsamplerate(rate);
        line.kin(0.1f, 0);
        EXPECT_EQ(line.length(), rate / 10);
        const float step = 1.0f / float(rate);
        // Writes 2 at sample 10 and 4 at sample 11, then adds 1 twice at sample 11, which leaves 6
        // there.
        line.kin(10 * step, 2);
        line.kin(2.0f, 3);
        line.kin(11 * step, 2);
        line.kin(4.0f, 3);
        line.kin(11 * step, 4);
        line.kin(1.0f, 5);
        line.kin(1.0f, 5);  // 4 + 1 + 1
        // A quarter of the way from 2 to 6 is 3. The tolerance allows for the rounding of the time
        // in seconds.
        EXPECT_NEAR(readAt(line, 10.25f * step), 2.0f + 0.25f * 4.0f, 1e-3) << rate;
        EXPECT_NEAR(readAt(line, 11.0f * step), 6.0f, 1e-3) << rate;
        // Positions wrap around the line.
        EXPECT_NEAR(readAt(line, 0.1f + 11.0f * step), 6.0f, 1e-2) << rate;
    }
}

TEST(FracDelay, SizesRoundHalvesUpAndRefuseNothing) {
    FracDelay line;
    line.setsamplerate(10);
    line.kin(0.25f, 0);  // 2.5 samples
    EXPECT_EQ(line.length(), 3);
    EXPECT_EQ(kinError(line, 0.0f, 0), "fracdelay:: 1st input:: can't have a negative or zero delay size.");
    EXPECT_EQ(kinError(line, -1.0f, 0), "fracdelay:: 1st input:: can't have a negative or zero delay size.");
    // Under half a sample there is no line to make.
    EXPECT_EQ(kinError(line, 0.01f, 0), "fracdelay:: 1st input:: can't have a negative or zero delay size.");
    EXPECT_EQ(line.length(), 3);

    // Without a line the other inputs do nothing.
    FracDelay empty;
    float unused;
    EXPECT_FALSE(empty.kin(0.5f, 1));
    EXPECT_FALSE(empty.kin(0.0f, 6));
    EXPECT_FALSE(empty.kout(&unused, 0));
    EXPECT_FALSE(empty.kout(&unused, 1));
}

TEST(FracDelay, RateChangeRemakesTheLineForTheSameSize) {
    FracDelay line;
    line.kin(0.5f, 0);
    line.kin(0.25f, 2);
    line.kin(3.0f, 3);
    line.setsamplerate(48000);
    // Still half a second, now at 48000 Hz.
    EXPECT_EQ(line.length(), 24000);
    EXPECT_EQ(readAt(line, 0.25f), 0.0f);  // cleared
}

// delayOK over several inputs: input 0 the signal, inputs 1.. the tap times.
std::vector<std::vector<float>> runTaps(DelayOK& d, const std::vector<float>& x, const std::vector<float>& times) {
    // Inputs and outputs share buffers, so there must be as many as the larger port count. Input
    // past the end of x is filled with zeros, and only x.size() samples of each output are kept.
    const int block = d.buffersize;
    std::vector<std::vector<float>> out(size_t(d.aouts), std::vector<float>(x.size()));
    std::vector<std::vector<float>> buffers(size_t(std::max(d.ains, d.aouts)), std::vector<float>(size_t(block)));
    for (size_t start = 0; start < x.size(); start += size_t(block)) {
        std::vector<float*> ins, outs;
        for (int i = 0; i < d.ains; ++i) {
            // The times are written again for each block, since with two or more taps the outputs
            // overwrite the time buffers.
            for (int k = 0; k < block; ++k)
                buffers[size_t(i)][size_t(k)] =
                    i > 0 ? times[size_t(i - 1)] : start + size_t(k) < x.size() ? x[start + size_t(k)] : 0.0f;
            ins.push_back(buffers[size_t(i)].data());
        }
        for (int j = 0; j < d.aouts; ++j) outs.push_back(buffers[size_t(j)].data());  // in place
        d.process(ins.data(), outs.data());
        for (int j = 0; j < d.aouts; ++j)
            for (size_t k = 0; k < size_t(block) && start + k < x.size(); ++k)
                out[size_t(j)][start + k] = buffers[size_t(j)][k];
    }
    return out;
}

TEST(DelayOK, TapsDelayByTheirTimesAndFractionsInterpolate) {
    DelayOK d;
    d.setbuffersize(64);
    // Each command adds a tap in the audio form, so two of them make three taps.
    say(d, "_DWN");
    say(d, "_DWN");
    ASSERT_EQ(d.taps(), 3);
    std::vector<float> x(640, 0.0f);
    x[0] = 1.0f;
    // 100 samples, 44.1 samples, above the maximum (undelayed).
    const auto out = runTaps(d, x, {100.0f / 44100, 0.001f, 0.5f});
    EXPECT_EQ(out[0][100], 1.0f);
    EXPECT_NEAR(out[1][44], 0.9f, 1e-4);
    EXPECT_NEAR(out[1][45], 0.1f, 1e-4);
    EXPECT_EQ(out[2][0], 1.0f);
    for (size_t n = 1; n < x.size(); ++n) EXPECT_EQ(out[2][n], 0.0f);
}

TEST(DelayOK, VariantCommandsTradeTapsAndForms) {
    struct Step {
        const char* command;
        bool control;
        int taps, ains, aouts, kins, kouts;
    };
    // A walk from one audio tap up to two, back, across to the control form, up to two there and
    // home again. The change of form happens at one tap and keeps that count.
    const Step steps[] = {
        {"_DWN", false, 2, 3, 2, 0, 0}, {"_UP", false, 1, 2, 1, 0, 0},  {"_UP", true, 1, 0, 0, 2, 1},
        {"_UP", true, 2, 0, 0, 3, 2},   {"_DWN", true, 1, 0, 0, 2, 1},  {"_DWN", false, 1, 2, 1, 0, 0},
    };
    DelayOK d;
    for (const Step& s : steps) {
        EXPECT_FALSE(say(d, s.command));
        EXPECT_EQ(d.controlMode(), s.control) << s.command;
        EXPECT_EQ(d.taps(), s.taps);
        EXPECT_EQ(d.ains, s.ains);
        EXPECT_EQ(d.aouts, s.aouts);
        EXPECT_EQ(d.kins, s.kins);
        EXPECT_EQ(d.kouts, s.kouts);
    }
    // Six commands reach seven taps and the other four change nothing.
    for (int i = 0; i < 10; ++i) say(d, "_DWN");
    EXPECT_EQ(d.ains, 8);  // at most seven taps
    // Six go down to one tap, one crosses to the control form, six climb to seven taps and the
    // last seven have no effect.
    for (int i = 0; i < 20; ++i) say(d, "_UP");
    EXPECT_TRUE(d.controlMode());
    EXPECT_EQ(d.kins, 8);
}

TEST(DelayOK, MaximumTimeSetsTheLine) {
    DelayOK d;
    d.setbuffersize(32);
    EXPECT_EQ(d.length(), 1024);
    say(d, "0.5");
    EXPECT_EQ(d.length(), 22050);
    std::vector<float> x = ramp(30000);
    // 0.4 s is 17640 samples, which fits the line of 22050 but would have been over the default
    // maximum.
    EXPECT_EQ(runTaps(d, x, {0.4f})[0][20000], x[20000 - 17640]);

    say(d, "0");  // no line: every output copies the input
    // Adding a tap leaves the line alone, so the length is still 0 and both outputs copy the
    // input.
    say(d, "_DWN");
    EXPECT_EQ(d.length(), 0);
    const auto copies = runTaps(d, x, {0.1f, 0.2f});
    EXPECT_EQ(copies[0][500], x[500]);
    EXPECT_EQ(copies[1][500], x[500]);
}

TEST(DelayOK, ControlFormDelaysValues) {
    DelayOK d;
    say(d, "_UP");
    // The tap is placed three behind position 0, at 1021 in the line of 1024, and moves with each
    // value. On the fourth value it has wrapped to 1, where the first value was stored.
    d.kin(3.0f / 44100, 1);
    std::vector<float> out;
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) {
        EXPECT_TRUE(d.kin(v, 0));
        float sent;
        EXPECT_TRUE(d.kout(&sent, 0));
        out.push_back(sent);
    }
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 1, 2, 3}));
}

TEST(DelayOK, ReadsStayInsideTheLineAtAHigherRate) {
    DelayOK d;
    d.setbuffersize(64);
    d.setsamplerate(96000);  // the line keeps 1024 samples, the maximum 1024/44100 s
    const std::vector<float> x = ramp(4096);
    // The maximum passes the range check but would be about 2229 samples at this rate, more than
    // the line has.
    const auto out = runTaps(d, x, {d.maximumTime()});
    EXPECT_EQ(out[0][3000], x[3000 - 1023]);  // the longest delay the line holds
}

TEST(DelayOK, HelpAndPortNames) {
    DelayOK d;
    char text[2048] = "";
    d.help(text);
    EXPECT_EQ(std::string(text),
              "delayOK is a multi-tap fractional audio delayline with a variable delaytime.\n\nPress PAGE_UP/PAGE_DOWN "
              "to switch from/to sampleprecision functionality, and for more/less delaytime-inputs&outputs.\n\n"
              "Doubleclick on the object to set the maximum delaytime.\n\nNotice that the (control or audio) input "
              "for the delay time does not interpolate to a new time, but switches to that time immediately, so you "
              "have to gradually go to it manually (f.e. with upsamp or port or oscil) to prevent clicks.\n\nThe "
              "control/audio inputs are for:\n1: audio input\nothers (n): set the delay time (seconds) for output "
              "n-1");
    say(d, "_DWN");
    // Clears the buffer first, so a port without a text gives an empty string and not the answer
    // before it.
    const auto port = [&](int kind, int index) {
        std::memset(text, 0, sizeof text);
        d.inf(text, kind, index);
        return std::string(text);
    };
    EXPECT_EQ(port(0, 0), "audio input");
    EXPECT_EQ(port(0, 2), "delaytime (sec) for output 2");
    EXPECT_EQ(port(1, 0), "output for delaytime given at input 2");
    EXPECT_EQ(port(1, 1), "output for delaytime given at input 3");
    EXPECT_EQ(port(1, 2), "");  // no such port
    EXPECT_EQ(port(2, 0), "");  // no control inputs in the audio form
    // The first command takes away the second tap, and the next one crosses to the control form
    // with one tap.
    say(d, "_UP");
    say(d, "_UP");
    EXPECT_EQ(port(2, 1), "delaytime (sec) for output 1");
    EXPECT_EQ(port(3, 0), "output for delaytime given at input 2");
}

}  // namespace
}  // namespace delays
