/*
 * Checks the table-driven filters sample by sample against separate references: direct convolution
 * for Firt, a Biquad and a written-out recursion for Iirt, and Firt itself, delayed and scaled,
 * for FirtFast. Tests set the block size, send a table handle to input 0 and, for Firt and Iirt,
 * an order to input 1, then push samples through `run`. FirtFast takes its length from the table
 * instead. Filter state carries over between `run` calls on one object, and several tests rely on
 * that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>

#include "dsp/filters/biquad.h"
#include "dsp/filters/filter_test_support.h"
#include "dsp/filters/firt_fast.h"
#include "dsp/filters/table_filters.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"

namespace filters {
namespace {

using namespace filters::testing;

std::string errorOf(PatchObject& object, float value, int input) { return harness::kinError(object, value, input); }

std::vector<double> directConvolution(const std::vector<float>& taps, const std::vector<float>& x) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < taps.size() && k <= n; ++k) y[n] += double(taps[k]) * x[n - k];
    return y;
}

TEST(Firt, TapsAreTheSmallerOfTableSizeAndRoundedOrder) {
    const std::vector<float> x = whiteNoise(300);
    struct Case {
        size_t tableSize;
        float order;
        size_t taps;
    };
    // Halves round up: 2.5 asks for 3 taps and 0.5 for 1, where rounding to even would give 2 and
    // 0. An order of 10 on a 4-value table is held to 4.
    for (const Case& c : {Case{4, 10.0f, 4}, Case{5, 2.5f, 3}, Case{5, 2.49f, 2}, Case{6, 0.5f, 1}, Case{8, 8.0f, 8}}) {
        std::vector<float> values;
        for (size_t k = 0; k < c.tableSize; ++k) values.push_back(1.0f / float(k + 1) - 0.3f);
        WiredTable table(values);
        Firt firt;
        // With 8 taps the first sample of a block needs the 7 before it, so blocks of 7 check that
        // history survives from block to block.
        firt.setbuffersize(7);
        EXPECT_FALSE(firt.kin(table.handle(), 0));
        EXPECT_FALSE(firt.kin(c.order, 1));
        const std::vector<float> y = run(firt, x);
        const std::vector<double> expected =
            directConvolution(std::vector<float>(values.begin(), values.begin() + long(c.taps)), x);
        for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], expected[n], 1e-5) << c.order << " at " << n;
    }
}

TEST(Firt, SilentWithoutTableOrOrderAndAfterADisconnect) {
    WiredTable table({1.0f, 0.5f});
    Firt firt;
    firt.setbuffersize(16);
    const std::vector<float> x = whiteNoise(16);
    firt.kin(table.handle(), 0);
    for (float v : run(firt, x)) ASSERT_EQ(v, 0.0f);  // no order yet
    firt.kin(2.0f, 1);
    EXPECT_NE(run(firt, x)[3], 0.0f);
    // On the table input 0 means the wire is gone and drops the table; another plain number is
    // refused and leaves the table in place, as TableInputRules checks.
    firt.kin(0.0f, 0);
    for (float v : run(firt, x)) ASSERT_EQ(v, 0.0f);
}

TEST(Firt, UsesATableThatGrewWhileConnected) {
    WiredTable table({1.0f});
    Firt firt;
    firt.setbuffersize(8);
    firt.kin(table.handle(), 0);
    firt.kin(16.0f, 1);
    // The order of 16 was sent while the table held one value. Had the tap count been fixed at 1
    // then, the 1 at tap 3 would not reach the output.
    table.replace({0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(run(firt, impulse(8)), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(Iirt, MatchesABiquadWithTheSameCoefficients) {
    // Butterworth low-pass at 1 kHz: b0 b1 b2 a1 a2.
    const double k = 1.0 / std::tan(M_PI * 1000.0 / 44100.0);
    const double a0 = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    const float b0 = float(a0), b1 = float(2 * a0), b2 = float(a0);
    const float a1 = float(2 * (1 - k * k) * a0), a2 = float((1 - std::sqrt(2.0) * k + k * k) * a0);
    // The table interleaves feedback and feedforward values after b0, whereas the Biquad below
    // takes b0 b1 b2 a1 a2 on inputs 0 to 4.
    WiredTable table({b0, a1, b1, a2, b2});

    Iirt iirt;
    // Block sizes of 100 and 64 put most boundaries at different samples, so an error in carrying
    // state across blocks shows up as a difference.
    iirt.setbuffersize(100);
    iirt.kin(table.handle(), 0);
    iirt.kin(5.0f, 1);
    Biquad biquad;
    biquad.setbuffersize(64);
    for (int i = 0; i < 5; ++i) biquad.kin(std::vector<float>{b0, b1, b2, a1, a2}[size_t(i)], i);
    const std::vector<float> noise = whiteNoise(20000);
    const std::vector<float> y = run(iirt, noise), reference = run(biquad, noise);
    for (size_t n = 0; n < noise.size(); ++n) ASSERT_NEAR(y[n], reference[n], 1e-5) << n;
}

TEST(Iirt, PairsBeyondTheFirstAndAnUnpairedLastCoefficient) {
    const std::vector<float> t = {0.5f, -0.4f, 0.3f, 0.2f, -0.1f, 0.05f, 0.25f};
    const std::vector<float> x = whiteNoise(200);
    // Direct form II written out: v = x - sum a_i v[n-i], y = b0 v + sum b_i v[n-i].
    const auto reference = [&](int taps) {
        // Integer division drops an unpaired last coefficient: 4 taps give one pair, just as 3 do,
        // and 1 tap gives none, leaving a plain gain of t[0] = 0.5.
        const int pairs = (taps - 1) / 2;
        std::vector<double> v(x.size()), y(x.size());
        for (size_t n = 0; n < x.size(); ++n) {
            double vn = x[n], yn = 0;
            for (int i = 1; i <= pairs; ++i) {
                const double past = n >= size_t(i) ? v[n - size_t(i)] : 0.0;
                vn -= t[size_t(2 * i - 1)] * past;
                yn += t[size_t(2 * i)] * past;
            }
            v[n] = vn;
            y[n] = yn + t[0] * vn;
        }
        return y;
    };
    WiredTable table(t);
    for (int order : {1, 3, 4, 7, 12}) {
        Iirt iirt;
        iirt.setbuffersize(9);
        iirt.kin(table.handle(), 0);
        iirt.kin(float(order), 1);
        const std::vector<float> y = run(iirt, x);
        const std::vector<double> expected = reference(std::min(order, 7));
        for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], expected[n], 1e-5) << order << " at " << n;
    }
}

TEST(Iirt, SilenceAfterSignalLeavesNoDenormalState) {
    WiredTable table({1.0f, -1.8f, 0.0f, 0.81f, 0.0f});  // double pole at 0.9
    Iirt iirt;
    iirt.setbuffersize(512);
    iirt.kin(table.handle(), 0);
    iirt.kin(5.0f, 1);
    run(iirt, whiteNoise(2048));
    // 0.9^n drops below the smallest normal float, about 1.2e-38, after some 830 samples, and the
    // double pole delays that only slightly. The 65,536 zeros therefore outlast the range where
    // denormals would appear, and the last output must be exactly 0.
    const std::vector<float> tail = run(iirt, constant(1 << 16, 0.0f));
    for (float v : tail) ASSERT_TRUE(healthyFloat(v));
    EXPECT_EQ(tail.back(), 0.0f);
}

TEST(FirtFast, EqualsFirtDelayedAndScaled) {
    struct Case {
        size_t size;
        int block;
        double scale;
    };
    // The scale is twice the table size over the next power of two that holds it: 300 gives 600 /
    // 1024, while 64 doubles to exactly 128 and gives 1. The block sizes include divisors of the
    // table size (256, 100), a misaligned one (37) and one longer than the table (5).
    for (const Case& c : {Case{512, 256, 1.0}, Case{300, 100, 600.0 / 1024.0}, Case{64, 37, 1.0},
                          Case{3, 5, 6.0 / 8.0}}) {
        SCOPED_TRACE(c.size);
        const std::vector<float> values = whiteNoise(c.size, 3);
        WiredTable table(values);
        FirtFast fast;
        Firt firt;
        fast.setbuffersize(c.block);
        firt.setbuffersize(c.block);
        fast.kin(table.handle(), 0);
        firt.kin(table.handle(), 0);
        firt.kin(float(c.size), 1);
        EXPECT_EQ(fast.blockLength(), int(c.size));
        const std::vector<float> x = whiteNoise(6000, 5);
        const std::vector<float> y = run(fast, x), reference = run(firt, x);
        // A block is convolved once its last sample has arrived, so with 300 values x[0] first
        // counts at output 299 and the 299 samples before that are silent.
        const size_t delay = c.size - 1;
        for (size_t n = 0; n < delay; ++n) ASSERT_EQ(y[n], 0.0f) << n;
        for (size_t n = delay; n < x.size(); ++n)
            ASSERT_NEAR(y[n], c.scale * reference[n - delay], 1e-4) << n;
    }
}

TEST(FirtFast, OneValueTableScalesWithoutDelay) {
    WiredTable table({0.75f});
    FirtFast fast;
    fast.setbuffersize(4);
    fast.kin(table.handle(), 0);
    const std::vector<float> y = run(fast, {1.0f, -2.0f, 4.0f, 0.5f, 8.0f});
    const std::vector<float> expected = {0.75f, -1.5f, 3.0f, 0.375f, 6.0f};
    for (size_t n = 0; n < y.size(); ++n) EXPECT_NEAR(y[n], expected[n], 1e-6) << n;
}

TEST(FirtFast, FollowsTableEditsAndSilencesOnReset) {
    WiredTable table({1.0f, 0.0f, 0.0f, 0.0f});
    FirtFast fast;
    fast.setbuffersize(4);
    fast.kin(table.handle(), 0);
    EXPECT_EQ(run(fast, {1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<float>{0, 0, 0, 1, 2, 3, 4, 5}));

    // Same length: the new values take over; the overlap is cleared.
    table.replace({0.0f, 2.0f, 0.0f, 0.0f});
    // The 8 samples before were two whole blocks of 4, so this input starts a new block and the
    // impulse comes out at 0 + 1 + 3 = 4 with gain 2.
    const std::vector<float> edited = run(fast, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The block convolved before the edit plays out; the impulse then goes
    // through tap 1 and the delay of 3.
    const std::vector<float> expected = {6, 7, 8, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    for (size_t n = 0; n < edited.size(); ++n) EXPECT_NEAR(edited[n], expected[n], 1e-5) << n;

    // A new length within the prepared buffers starts over silent.
    table.replace({0.0f, 1.0f});
    std::vector<float> y = run(fast, {1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(fast.blockLength(), 2);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_NEAR(y[2], 1.0f, 1e-6);  // x[0] through tap 1, delayed by 1

    run(fast, {5, 5, 5, 5});
    // The fives leave a convolved 5 waiting for output and another in the overlap. Without the
    // reset the first would appear at y[0].
    fast.reset();
    y = run(fast, {1, 0, 0, 0});
    EXPECT_EQ(y[0], 0.0f);  // silent until the first block is complete
    EXPECT_NEAR(y[2], 1.0f, 1e-6);
}

TEST(FirtFast, ResendingTheSameTableKeepsConvolving) {
    WiredTable table(whiteNoise(40, 2));
    FirtFast once, resent;
    once.setbuffersize(64);
    resent.setbuffersize(64);
    once.kin(table.handle(), 0);
    resent.kin(table.handle(), 0);
    const std::vector<float> x = whiteNoise(640, 6);
    const std::vector<float> first(x.begin(), x.begin() + 320), second(x.begin() + 320, x.end());
    EXPECT_EQ(run(once, first), run(resent, first));
    // 320 samples are eight whole blocks of 40, so 39 convolved samples and the overlap are still
    // pending here. If the resend cleared them, `second` would come out differently.
    resent.kin(table.handle(), 0);
    EXPECT_EQ(run(once, second), run(resent, second));
}

TEST(FirtFast, ATableGrownBeyondItsBuffersUsesThePreparedLength) {
    WiredTable table({1.0f, 0.5f, 0.25f, 0.125f});
    FirtFast fast;
    fast.setbuffersize(16);
    fast.kin(table.handle(), 0);
    // The buffers were prepared for 4 values when the handle was sent. The 9s mark the part that
    // must stay out: a fifth tap would put 9 at y[7], after the delay of 3.
    table.replace({1.0f, 0.5f, 0.25f, 0.125f, 9.0f, 9.0f, 9.0f, 9.0f});
    const std::vector<float> y = run(fast, impulse(16));
    EXPECT_EQ(fast.blockLength(), 4);
    for (size_t n = 3; n < 7; ++n) EXPECT_NEAR(y[n], std::pow(0.5, double(n - 3)), 1e-6);
    EXPECT_NEAR(y[7], 0.0f, 1e-6);

    // Sending the table again prepares the full length.
    fast.kin(table.handle(), 0);
    EXPECT_EQ(fast.blockLength(), 8);
}

// At 1000 Hz ten minutes are 600,000 elements: a table of 300,000 needs FFT
// buffers of 2^20 and is refused; a table of normal size then works as before.
TEST(FirtFast, ATableBeyondTheBufferCapIsRefusedAsOutOfMemory) {
    WiredTable huge(std::vector<float>(300000, 0.5f)), small({1.0f, 0.5f});
    FirtFast fast;
    fast.setbuffersize(4);
    fast.setsamplerate(1000);
    EXPECT_EQ(errorOf(fast, huge.handle(), 0), "firtFast:: sorry, not enough memory available.");
    EXPECT_FALSE(fast.hasKernel());
    for (float v : run(fast, {1, 1, 1, 1})) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(errorOf(fast, small.handle(), 0), "");
    const std::vector<float> y = run(fast, {1, 0, 0, 0, 0, 0});
    EXPECT_NEAR(y[1], 1.0f, 1e-6);
    EXPECT_NEAR(y[2], 0.5f, 1e-6);
}

TEST(TableFilters, TableInputRules) {
    WiredTable first({1.0f}), second({2.0f});
    // Firt and Iirt are both expected to report under the `firt::` prefix, so the loop below can
    // share the texts.
    const std::string notATable = "firt:: 1st input: this signal is not a table. Please remove this input-wire.";
    const std::string twoTables =
        "firt:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
        "disconnect, none is used.";
    Firt firt;
    Iirt iirt;
    for (TableFilter* filter : {static_cast<TableFilter*>(&firt), static_cast<TableFilter*>(&iirt)}) {
        filter->setbuffersize(4);
        // Order 1 leaves only the first table value as gain, so with ones as input the output
        // shows directly which table is in use.
        filter->kin(1.0f, 1);
        filter->kin(first.handle(), 0);
        EXPECT_EQ(errorOf(*filter, 3.0f, 0), notATable);
        EXPECT_EQ(run(*filter, {1, 1, 1, 1})[0], 1.0f);  // the previous table stays
        EXPECT_EQ(errorOf(*filter, first.handle(), 0), "");
        EXPECT_EQ(errorOf(*filter, second.handle(), 0), twoTables);
        EXPECT_EQ(run(*filter, {1, 1, 1, 1})[0], 2.0f);  // the new one is in force
    }

    // FirtFast is checked apart from the loop: it reports under its own name, takes no order and
    // replaces a table without warning.
    FirtFast fast;
    fast.setbuffersize(4);
    EXPECT_EQ(errorOf(fast, 3.0f, 0),
              "firtFast:: 1st input: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(errorOf(fast, first.handle(), 0), "");
    EXPECT_EQ(errorOf(fast, second.handle(), 0), "");  // no warning: the last one is used
    EXPECT_NEAR(run(fast, {1, 0, 0, 0})[0], 2.0f, 1e-6);
    EXPECT_EQ(errorOf(fast, 3.0f, 0),
              "firtFast:: 1st input: this signal is not a table. Please remove this input-wire.");
    EXPECT_NEAR(run(fast, {1, 0, 0, 0})[0], 2.0f, 1e-6);  // kept
    fast.kin(0.0f, 0);
    EXPECT_FALSE(fast.hasKernel());
    for (float v : run(fast, {1, 1, 1, 1})) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace filters
