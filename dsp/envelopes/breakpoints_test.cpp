// The breakpoint envelopes: segment values, end values and end times at
// audio and control rate, the segment-end output, lists and their refusals.
#include <cmath>

#include "dsp/envelopes/envelopes_test_support.h"

using namespace envtest;

namespace {

const Settings kRates[] = {{512, 44100}, {64, 44100}, {512, 48000}, {64, 48000}};

struct Trigger {
    float value;
    int endingSegment;  // 0 when output 1 sent nothing
};

// Plays one control trigger in the order the object needs: input 1, then output 0, which computes
// the value and notes a segment end, then output 1, which hands that number out.
Trigger trigger(PatchObject& envelope) {
    EXPECT_TRUE(envelope.kin(0.0f, 1));
    Trigger t{0.0f, 0};
    EXPECT_TRUE(envelope.kout(&t.value, 0));
    float segment = 0.0f;
    if (envelope.kout(&segment, 1)) t.endingSegment = int(segment);
    return t;
}

}  // namespace

TEST(Aline, RisesOneStepPerSampleToItsEndThenFallsSilent) {
    for (const Settings& s : kRates) {
        SCOPED_TRACE(testing::Message() << "block " << s.blockSize << " rate " << s.sampleRate);
        auto aline = make("aline", s);
        EXPECT_EQ(command(*aline, "0 1 1"), "");
        for (float v : run(*aline, 1024)) ASSERT_EQ(v, 0.0f);  // nothing before a start

        aline->kin(1.0f, 0);
        // Three seconds for a one-second ramp, so that the silence after the end is checked as
        // well.
        const std::vector<float> out = run(*aline, 3 * s.sampleRate);
        EXPECT_EQ(out[0], 0.0f);
        // The ramp rightly starts at 0, so the search looks at the following sample and stops at
        // the last one that is not 0.
        int last = 0;
        while (last + 1 < int(out.size()) && out[last + 1] != 0.0f) ++last;
        // Elapsed time is a running sum of steps, so rounding may put the end one sample to either
        // side.
        EXPECT_NEAR(last, s.sampleRate, 1);  // one second
        EXPECT_NEAR(out[last], 1.0f, 1.5 / s.sampleRate);
        for (int j = 0; j <= last; j += 97) ASSERT_NEAR(out[j], double(j) / s.sampleRate, 1e-6) << "sample " << j;
        for (size_t j = last + 1; j < out.size(); ++j) ASSERT_EQ(out[j], 0.0f) << "sample " << j;
    }
}

// The list rises at 2 per second for 0.5 s, then falls at 4 per second for 0.25 s. The expected
// values below come from these slopes.
TEST(Kline, OneValuePerTriggerAndEachSegmentEndSentOnce) {
    for (const Settings& s : kRates) {
        SCOPED_TRACE(testing::Message() << "block " << s.blockSize << " rate " << s.sampleRate);
        const double step = double(s.blockSize) / s.sampleRate;
        auto kline = make("kline", s);
        EXPECT_EQ(command(*kline, "0 0.5 1 0.25 0"), "");
        EXPECT_EQ(trigger(*kline).value, 0.0f);  // finished until started
        kline->kin(1.0f, 0);

        std::vector<Trigger> sent;
        // About one second of triggers, enough for both segments (0.75 s) and some zeros after
        // them.
        for (int i = 0; i < int(1.0 / step); ++i) sent.push_back(trigger(*kline));
        std::vector<int> ends;
        for (size_t i = 0; i < sent.size(); ++i)
            if (sent[i].endingSegment) ends.push_back(int(i));
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(sent[ends[0]].endingSegment, 1);
        EXPECT_EQ(sent[ends[1]].endingSegment, 2);
        EXPECT_NEAR(ends[0] * step, 0.5, step);           // segment 1 ends after 0.5 s
        EXPECT_NEAR((ends[1] - ends[0]) * step, 0.25, step);
        // A segment ends at the first value at or past its duration, so it overshoots by less than
        // a step: up to 2 * step at slope 2 and 4 * step at slope 4.
        EXPECT_NEAR(sent[ends[0]].value, 1.0f, 2.0 * step);  // at most one step beyond its end point
        EXPECT_NEAR(sent[ends[1]].value, 0.0f, 4.0 * step);

        for (int i = 0; i <= ends[0]; ++i) EXPECT_NEAR(sent[i].value, 2.0 * i * step, 1e-6) << "trigger " << i;
        // The second segment counts its time from the trigger that ended the first, not from 0.5 s
        // exactly, hence i - ends[0].
        for (int i = ends[0] + 1; i <= ends[1]; ++i)
            EXPECT_NEAR(sent[i].value, 1.0 - 4.0 * (i - ends[0]) * step, 1e-6) << "trigger " << i;
        for (size_t i = ends[1] + 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].value, 0.0f) << "trigger " << i;
    }
}

// From 2 to 1 in one second the curve is 2 * 0.5^t, so 1.414 at half a second. The negative list
// must give its mirror image, as the ratio of its points is the same.
TEST(Kexpon, FollowsTheExponentialBetweenItsPoints) {
    for (const Settings& s : kRates) {
        for (const char* name : {"kexpon", "aexpon"}) {
            SCOPED_TRACE(testing::Message() << name << " block " << s.blockSize << " rate " << s.sampleRate);
            const bool audio = name[0] == 'a';
            const double step = audio ? 1.0 / s.sampleRate : double(s.blockSize) / s.sampleRate;
            for (double sign : {1.0, -1.0}) {
                auto envelope = make(name, s);
                EXPECT_EQ(command(*envelope, sign > 0 ? "2 1 1" : "-2 1 -1"), "");
                envelope->kin(1.0f, 0);
                std::vector<float> values;
                if (audio) {
                    values = run(*envelope, s.sampleRate + 1);
                    // run() delivers whole blocks, so the surplus is cut off; past one second the
                    // envelope is silent and would not match the curve.
                    values.resize(s.sampleRate + 1);
                } else {
                    for (int i = 0; i * step <= 1.0; ++i) values.push_back(trigger(*envelope).value);
                }
                // Audio values are checked at every 101st sample, control values one by one.
                for (size_t i = 0; i < values.size(); i += audio ? 101 : 1)
                    ASSERT_NEAR(values[i], sign * 2.0 * std::pow(0.5, i * step), 1e-5) << "value " << i;
            }
        }
    }
}

TEST(BreakpointEnvelopes, ZeroDurationsAreJumps) {
    // 0 up to 1 in 10 ms, no time to go to -1, then from -1 up to 0 in 10 ms.
    auto aline = make("aline", {64});
    EXPECT_EQ(command(*aline, "0 0.01 1 0 -1 0.01 0"), "");
    aline->kin(1.0f, 0);
    const std::vector<float> out = run(*aline, 1024);
    int peak = 0;
    while (out[peak + 1] > out[peak]) ++peak;
    EXPECT_NEAR(out[peak], 1.0f, 1.0 / 441 + 1e-4);  // up to one step beyond
    // 10 ms are 441 samples at 44100 Hz, so the ramp climbs 1/441 per sample.
    EXPECT_NEAR(peak, 441, 1);
    // The jump to -1 takes no sample of its own: the third segment's first value is already one
    // step above -1.
    EXPECT_NEAR(out[peak + 1], -1.0f + 1.0f / 441.0f, 1e-4);  // straight on to the third segment
    // The third segment also lasts 441 samples, so 400 of them stay clear of its end.
    for (int j = peak + 2; j < peak + 400; ++j) ASSERT_GT(out[j], out[j - 1]) << "sample " << j;

    // A starting segment of no duration shows its end value first.
    EXPECT_EQ(command(*aline, "0 0 1 0.001 0"), "");
    aline->kin(1.0f, 0);
    const std::vector<float> jump = run(*aline, 64);
    EXPECT_EQ(jump[0], 1.0f);
    // 1 ms is 44.1 samples, so the sample after the jump has fallen by 1/44.1.
    EXPECT_NEAR(jump[1], 1.0f - 1.0f / 44.1f, 1e-4);
}

TEST(BreakpointEnvelopes, StartPointsAndListTexts) {
    for (const char* name : {"kline", "aline", "kexpon", "aexpon"}) {
        SCOPED_TRACE(name);
        const std::string type = name;
        auto envelope = make(name, {64});
        const bool audio = name[0] == 'a';
        // Reads the next value, which also advances the envelope: audio types run a block and give
        // its first sample, control types read output 0. The -1 would show up if kout() wrote
        // nothing.
        auto firstValue = [&] {
            if (audio) return run(*envelope, 64)[0];
            float v = -1.0f;
            envelope->kout(&v, 0);
            return v;
        };
        EXPECT_NO_THROW(envelope->kin(1.0f, 0));  // no list yet: nothing happens
        EXPECT_EQ(firstValue(), 0.0f);

        EXPECT_EQ(command(*envelope, "4, 1,2"), "");  // commas, blanks or both
        // "4, 1,2" holds one segment, so start point 2 lies just past the end, while 1.9 below is
        // cut to 1.
        EXPECT_EQ(thrownText([&] { envelope->kin(2.0f, 0); }), type + ": 1st input: this startpoint does not exist.");
        envelope->kin(0.5f, 0);  // below 1: ignored
        EXPECT_EQ(firstValue(), 0.0f);
        envelope->kin(1.9f, 0);  // segment 1
        EXPECT_EQ(firstValue(), 4.0f);

        // "_UP" and "_DWN" are no lists.
        EXPECT_EQ(command(*envelope, "_UP"), "");
        EXPECT_EQ(command(*envelope, "_DWN"), "");

        struct Refusal {
            const char* list;
            const char* text;
            bool exponentialOnly;
        };
        // The texts lack the type name, which is put in front on comparison. Where a list has
        // several faults, the entry expects the first one met.
        const Refusal kRefusals[] = {
            {"", ": there is an even number of initial parameters.", false},
            {"1 2", ": there is an even number of initial parameters.", false},
            {"1", ": there are less then 3 initial parameters.", false},
            {"1 -1 2", ": a given duration parameter is negative.", false},
            {"1 1 2 -0.5 3", ": a given duration parameter is negative.", false},
            {"1 1 0 1 1", ": there is an envelope-point which is zero.", true},
            {"0 1 -1", ": there is an envelope-point which is zero.", true},  // the first value comes first
            {"1 -1 0", ": a given duration parameter is negative.", true},    // in list order
            {"1 1 -1", ": at least one envelope-point has another sign than the other ones; the envelope can be "
                       "only positive or only negative.", true},
            {"-1 1 2", ": at least one envelope-point has another sign than the other ones; the envelope can be "
                       "only positive or only negative.", true},
        };
        const bool exponential = type.find("expon") != std::string::npos;
        for (const Refusal& r : kRefusals) {
            if (r.exponentialOnly && !exponential) continue;
            EXPECT_EQ(command(*envelope, r.list), type + r.text) << '"' << r.list << '"';
        }
        if (!exponential) {
            // Linear shapes may touch zero and change sign.
            EXPECT_EQ(command(*envelope, "1 1 0 1 -1"), "");
        }
        // The word stands where the second duration belongs, so the list reads as 4 1 2 0 3.
        EXPECT_EQ(command(*envelope, "4 1 2 x 3"), "");  // a word that is no number reads as 0
        envelope->kin(2.0f, 0);  // the zero-length second segment starts at its end value
        EXPECT_EQ(firstValue(), 3.0f);
    }
}
