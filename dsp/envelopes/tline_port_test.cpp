// `tline`: the sustain loop, the release at the level reached, the end,
// its timing, the fade of an interrupted note, the control form and its table
// input. `port`: the glide and its half-time.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "dsp/envelopes/envelopes_test_support.h"

using namespace envtest;

namespace {

std::vector<float> ramp(int size, float first, float slope) {
    std::vector<float> data(size);
    for (int i = 0; i < size; ++i) data[i] = first + slope * i;
    return data;
}

// Base frequency 1: one table sample per audio sample.
constexpr float kSampleStep = 1.0f;

}  // namespace

TEST(Tline, LoopsWhileHeldReleasesAtTheLevelReachedAndEndsIdle) {
    for (int block : {64, 512}) {
        SCOPED_TRACE(block);
        Table table(ramp(40, 1.0f, 1.0f), kSampleStep, 10.0f, 20.0f);  // sustain 10, release 20
        auto tline = make("tline", {block});
        tline->kin(table.handle(), 0);
        for (float v : run(*tline, block)) ASSERT_EQ(v, 40.0f);  // idle at the last sample, unscaled

        tline->kin(0.5f, 1);
        // The first sample is already 0.5, not a blend with the resting 40: a note started from
        // rest has nothing to fade out.
        const std::vector<float> held = run(*tline, 300);
        double position = 0.0;
        for (size_t j = 0; j < held.size(); ++j) {
            // Position 20 itself is still read, so the loop covers the 11 samples 10 to 20: the
            // output climbs to 0.5 * 21 = 10.5 and drops to 0.5 * 11 = 5.5. The last of the 300
            // samples is at position 13, so the release below starts from 0.5 * 14 = 7.
            if (position > 20.0) position = 10.0;
            ASSERT_FLOAT_EQ(held[j], 0.5f * float(position + 1.0)) << "sample " << j;
            position += 1.0;
        }

        tline->kin(0.0f, 1);
        const std::vector<float> released = run(*tline, 600);
        const float level = held.back();
        // The release reads on from position 20, whose value is 21, scaled by 7 / 21 so that it
        // starts at 7 without a jump. The 20 samples left end at 40 / 3, about 13.3; after them
        // comes the resting value 40, to which the scale does not apply.
        for (int k = 0; k < 20; ++k)  // from the release point on, scaled to continue at `level`
            ASSERT_FLOAT_EQ(released[k], (21.0f + k) * level / 21.0f) << "sample " << k;
        for (size_t k = 20; k < released.size(); ++k) ASSERT_EQ(released[k], 40.0f) << "sample " << k;

        tline->kin(0.0f, 1);  // released already: nothing happens
        for (float v : run(*tline, block)) ASSERT_EQ(v, 40.0f);
    }
}

TEST(Tline, OneTableSamplePerMillisecondAtFrequencyOne) {
    struct Case {
        int sampleRate, blockSize;
    };
    for (const Case& c : {Case{44100, 64}, Case{48000, 512}, Case{96000, 64}}) {
        SCOPED_TRACE(c.sampleRate);
        Table table(ramp(40, 40.0f, -1.0f));  // no speed, no points of its own
        auto tline = make("tline", {c.blockSize, c.sampleRate});
        tline->kin(table.handle(), 0);
        tline->kin(39.0f, 2);  // sustain and release at the end: the note plays through once
        tline->kin(39.0f, 3);
        tline->kin(1.0f, 1);
        const std::vector<float> out = run(*tline, c.sampleRate / 10);
        const double step = 1000.0 / c.sampleRate;
        for (int j = 0; j * step < 39.0; ++j) ASSERT_NEAR(out[j], 40.0 - j * step, 1e-3) << "sample " << j;
        // Scans back over the trailing run of 1.0, the table's last value, so that what is left is
        // the length of the note in samples: about 1720 of 4410 at 44100 Hz.
        int idle = int(out.size());
        while (idle > 0 && out[idle - 1] == 1.0f) --idle;
        EXPECT_NEAR(idle, 39.0 / step, 2.0);  // 39 ms
        EXPECT_GT(out.size() - idle, 1000u);

        tline->kin(2.0f, 4);  // frequency 2: twice as fast
        tline->kin(1.0f, 1);
        const std::vector<float> fast = run(*tline, c.sampleRate / 10);
        for (int j = 0; j * 2 * step < 39.0; ++j) ASSERT_NEAR(fast[j], 40.0 - 2 * j * step, 1e-3) << "sample " << j;
    }
}

TEST(Tline, ANewNoteFadesTheInterruptedOneOutOver64Samples) {
    // 48 does not divide 64, so the fade has to end inside a block; 16 spreads it over four blocks
    // and 512 puts it inside one.
    for (int block : {16, 48, 64, 512}) {
        SCOPED_TRACE(block);
        Table table(std::vector<float>(100, 1.0f), kSampleStep);  // held at its start: a constant level
        auto tline = make("tline", {block});
        tline->kin(table.handle(), 0);
        tline->kin(1.0f, 1);
        for (float v : run(*tline, block)) ASSERT_EQ(v, 1.0f);
        tline->kin(0.5f, 1);
        const std::vector<float> out = run(*tline, 128);
        for (int j = 0; j < 128; ++j) {
            // g is the old note's share: at j = 32 it is 0.5, giving 0.5 * 1 + 0.5 * 0.5 = 0.75.
            // The first sample keeps the old level in full, and from sample 64 on only the new
            // note is left.
            const float g = j < 64 ? 1.0f - j / 64.0f : 0.0f;
            ASSERT_FLOAT_EQ(out[j], g * 1.0f + (1.0f - g) * 0.5f) << "sample " << j;
        }
    }
}

TEST(Tline, FollowsChangesOfItsTablesPointsAndSpeed) {
    Table table(ramp(40, 1.0f, 1.0f), kSampleStep, 10.0f, 20.0f);
    auto tline = make("tline", {64});
    tline->kin(table.handle(), 0);
    tline->kin(1.0f, 1);
    std::vector<float> out = run(*tline, 128);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 21.0f);
    {
        // The record is edited under its lock and no control input is touched, so the object has
        // to pick up the new values from the table itself.
        std::lock_guard<std::recursive_mutex> guard(table.record.lock);
        table.record.loopEnd = 30.0f;
        table.record.baseFreq = 0.5f;
    }
    out = run(*tline, 256);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 31.0f);
    for (int j = 1; j < 256; ++j) {
        // Only rises are compared; the falls are the jumps from the loop's end back to its start.
        if (out[j] > out[j - 1]) {
            ASSERT_FLOAT_EQ(out[j] - out[j - 1], 0.5f) << "sample " << j;
        }
    }
}

TEST(Tline, QualityReadsTheWindowedSinc) {
    std::vector<float> values(64);
    uint32_t state = 99;
    for (float& v : values) {
        // Unsigned wrap-around gives the same sequence on each run. The upper 24 bits fit a float
        // exactly; divided by 2^23 and less 1 they lie in [-1, 1).
        state = state * 1664525u + 1013904223u;
        v = float(state >> 8) / float(1u << 23) - 1.0f;
    }
    Table table(values, 0.25f);  // a quarter table sample per audio sample
    for (int quality : {0, 1, 2}) {
        SCOPED_TRACE(quality);
        auto tline = make("tline", {64, 44100, quality});
        tline->kin(table.handle(), 0);
        // With the loop's end at 63 the 200 samples, which reach position 49.75, do not jump back,
        // so 0.25 * j is the position throughout.
        tline->kin(63.0f, 3);
        tline->kin(1.0f, 1);
        const std::vector<float> out = run(*tline, 200);
        for (int j = 0; j < 200; ++j) ASSERT_NEAR(out[j], referenceRead(values, 0.25 * j, quality), 2e-6) << j;
    }
}

TEST(Tline, ControlFormSendsOneValuePerTrigger) {
    Table table(ramp(40, 1.0f, 1.0f), kSampleStep);
    auto tline = make("tline", {4});
    float value = -1.0f;
    tline->kin(table.handle(), 0);
    tline->kin(39.0f, 2);
    tline->kin(39.0f, 3);
    // The second _UP finds the control form already on and has to leave the counts as they are.
    for (const char* text : {"_UP", "_UP"}) {
        char buffer[2048];
        std::snprintf(buffer, sizeof buffer, "%s", text);
        EXPECT_FALSE(tline->conversate(buffer));
        EXPECT_EQ(tline->kins, 6);
        EXPECT_EQ(tline->kouts, 1);
        EXPECT_EQ(tline->aouts, 0);
    }
    EXPECT_TRUE(tline->kin(0.0f, 5));
    ASSERT_TRUE(tline->kout(&value, 0));
    EXPECT_EQ(value, 40.0f);  // idle: the last sample, unscaled

    tline->kin(0.5f, 1);
    for (int k = 0; k < 10; ++k) {  // a block of 4 samples per value
        ASSERT_TRUE(tline->kout(&value, 0));
        EXPECT_EQ(value, 0.5f * (1 + 4 * k)) << "value " << k;
    }
    // The tenth value came from index 36. The next step, to 40, passes the release point at 39,
    // and with the sustain point there too the note stays at 0.5 * 40 = 20.
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(tline->kout(&value, 0));
        EXPECT_EQ(value, 20.0f);  // held at the last sample, scaled
    }

    char down[2048] = "_DWN";
    EXPECT_FALSE(tline->conversate(down));
    EXPECT_EQ(tline->kins, 5);
    EXPECT_EQ(tline->kouts, 0);
    EXPECT_EQ(tline->aouts, 1);

    std::snprintf(down, sizeof down, "_UP");
    tline->conversate(down);
    tline->kin(0.0f, 0);
    EXPECT_FALSE(tline->kout(&value, 0));  // no table: nothing to send
}

TEST(Tline, RefusalsAndTheTableInput) {
    auto tline = make("tline", {64});
    EXPECT_EQ(thrownText([&] { tline->kin(-1.0f, 2); }),
              "tline:: 3rd input: you can't have a negative (sustain) table point.");
    EXPECT_EQ(thrownText([&] { tline->kin(-1.0f, 3); }),
              "tline:: 4rd input: you can't have a negative (release) table point.");
    EXPECT_EQ(thrownText([&] { tline->kin(-1.0f, 4); }),
              "tline:: 5th input: sorry, but you can't have a negative frequency.");

    // The two levels tell which table is in use: no note is started, so the output is that table's
    // last sample, unscaled.
    Table first(std::vector<float>(8, 0.5f));
    Table second(std::vector<float>(8, 0.25f));
    for (float v : run(*tline, 64)) ASSERT_EQ(v, 0.0f);  // no table
    EXPECT_FALSE(tline->kin(first.handle(), 0));
    EXPECT_EQ(run(*tline, 64)[0], 0.5f);
    // The warning is thrown although the new table is accepted: the output turns to 0.25.
    EXPECT_EQ(thrownText([&] { tline->kin(second.handle(), 0); }),
              "tline:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
              "after a disconnect, none is used.");
    EXPECT_EQ(run(*tline, 64)[0], 0.25f);
    EXPECT_EQ(thrownText([&] { tline->kin(7.0f, 0); }),
              "tline:: 1st input: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(run(*tline, 64)[0], 0.25f);
    // Zero takes the table away, and the first one does not come back.
    EXPECT_FALSE(tline->kin(0.0f, 0));
    for (float v : run(*tline, 64)) ASSERT_EQ(v, 0.0f);
}

namespace {

float send(PatchObject& port, float value) {
    EXPECT_TRUE(port.kin(value, 0));
    float out = 0.0f;
    EXPECT_TRUE(port.kout(&out, 0));
    return out;
}

}  // namespace

TEST(Port, HalfTimeZeroFollowsAtOnce) {
    auto port = make("port");
    for (float v : {7.0f, -2.0f, 7.5f, 7.5f, 0.0f}) EXPECT_EQ(send(*port, v), v);
}

TEST(Port, GlidesHalfWayInOneHalfTime) {
    struct Case {
        int sampleRate, blockSize;  // 0.1 s blocks
    };
    for (const Case& c : {Case{44100, 4410}, Case{48000, 4800}, Case{96000, 9600}}) {
        SCOPED_TRACE(c.sampleRate);
        auto port = make("port", {c.blockSize, c.sampleRate});
        port->kin(1.0f, 1);
        EXPECT_EQ(send(*port, 4.0f), 4.0f);  // the first value: no glide up from 0
        float out = 0.0f;
        // Ten blocks of 0.1 s make one half-time of 1 s, so each group of ten halves the distance
        // left: 4 to 5, then 5.5, on the way to 6, and 5.5 to 4.5 on the way to 3.5.
        for (int i = 0; i < 10; ++i) out = send(*port, 6.0f);
        EXPECT_NEAR(out, 5.0f, 1e-5);
        for (int i = 0; i < 10; ++i) out = send(*port, 6.0f);
        EXPECT_NEAR(out, 5.5f, 1e-5);
        for (int i = 0; i < 10; ++i) out = send(*port, 3.5f);  // a new target glides from where it is
        EXPECT_NEAR(out, 4.5f, 1e-5);

        EXPECT_EQ(thrownText([&] { port->kin(-1.0f, 1); }), "port:: 2nd input: the half-time can't be negative.");
        for (int i = 0; i < 10; ++i) out = send(*port, 3.5f);
        EXPECT_NEAR(out, 4.0f, 1e-5);  // still a half-time of 1 s
        // 2000 blocks are 200 half-times, which leaves a distance far below what a float near 3.5
        // can resolve.
        for (int i = 0; i < 2000; ++i) out = send(*port, 3.5f);
        EXPECT_EQ(out, 3.5f);  // arrives exactly
    }
}
