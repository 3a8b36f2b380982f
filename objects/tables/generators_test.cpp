// Generators: definition text -> samples, and definition text -> error text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dsp/common/constants.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "objects/tables/table_definition.h"
#include "platform/random.h"

namespace {

// Holds the result of one definition. A failed definition and a table of size zero both leave
// samples empty, so error is what tells them apart: it is "" on success.
struct Outcome {
    std::vector<float> samples;
    std::string error;
};

// Each call defines into a fresh record, so one definition leaves no samples behind for the next.
// Only QelError becomes text; another kind of exception passes through and fails the running test.
Outcome make(const char* definition) {
    TableRecord record;
    try {
        tables::define(record, definition, {});
    } catch (const QelError& e) {
        // Samples already written to the record before the throw are dropped, so a refused
        // definition reports its text alone.
        return {{}, e.text()};
    }
    return {record.data, ""};
}

// The ASSERT lines return from this helper only, so a loop that calls it goes on to its next
// definition after a failure. The trace adds the definition text to each failure message, since
// the line numbers are the same for all cases.
void expectSamples(const char* definition, const std::vector<double>& expected, double tolerance) {
    SCOPED_TRACE(definition);
    const Outcome outcome = make(definition);
    ASSERT_EQ(outcome.error, "");
    // Sizes must agree before the loop, which indexes the samples by the expected count.
    ASSERT_EQ(outcome.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(outcome.samples[i], expected[i], tolerance) << "sample " << i;
}

struct SampleCase {
    const char* definition;
    std::vector<double> samples;
};

// The generators' 2π is the float value of 8·atan(1), as stored tables were made.
const double kTwoPi = dsp::kTwoPiF;
// Samples 1 and 2 of "window 4 3", a triangle over 0 .. 3 with its peak at 1.5: 1 - 0.5 / 1.5 =
// 2/3.
const double kThird = 2.0 / 3.0;
// Serves two kinds of case: halfway through an exponential segment from 1 to 2 the value is
// 2^(2/4), and the sine of an eighth of a turn is 1/√2.
const double kRoot2 = std::sqrt(2.0);

// Besides the curve shapes, these cases fix how sizes are chosen. Sizes round to the nearest
// integer: "empty 2.5" gives 3 samples and "empty,2.4" gives 2. With size -1, step, lineseg and
// expseg end one past the last x (x = 6 gives 7 samples), while spline stops at the last x (x = 4
// gives 4 samples).
TEST(Generators, MakeTheirSamples) {
    // Segment details to keep when changing a generator: two points at the same x make a jump, as
    // at x = 2 in the third lineseg case; samples after the last point are 0; and expseg leaves
    // the sample at its last x at 0. In the polynomial cases x runs down from xmax and stops short
    // of xmin: with 4 samples from 1 to 0 it takes 1, 0.75, 0.5 and 0.25.
    const SampleCase cases[] = {
        {"empty 4", {0, 0, 0, 0}},
        {"empty 2.5", {0, 0, 0}},
        {"empty,2.4", {0, 0}},
        {"data 4 1 2", {1, 2, 0, 0}},
        {"data -1 5 6 7", {5, 6, 7}},
        {"data 2 1 2 3", {1, 2}},
        {"data,3,1.5,-2,3", {1.5, -2, 3}},
        {"step 8 0 1 4 2 6", {1, 1, 1, 1, 2, 2, 2, 0}},
        {"step -1 0 1 4 2 6", {1, 1, 1, 1, 2, 2, 2}},
        {"step 4 0 5 0 7 2", {7, 7, 7, 0}},
        {"lineseg 5 0 0 4 1", {0, 0.25, 0.5, 0.75, 1}},
        {"lineseg -1 0 1 2 0", {1, 0.5, 0}},
        {"lineseg 6 0 0 2 1 2 3 4 3", {0, 0.5, 3, 3, 3, 0}},
        {"lineseg 4.4 0 2 1 4", {2, 4, 0, 0}},
        {"expseg 5 0 1 4 16", {1, 2, 4, 8, 0}},
        {"expseg 5 3 1 4 16", {1, 2, 4, 8, 0}},
        {"expseg -1 0 1 4 2", {1, std::pow(2, 0.25), kRoot2, std::pow(2, 0.75), 0}},
        {"expseg 4 0 -1 2 -4", {-1, -2, 0, 0}},
        // Two cubics flat at their x: 1 - 0.75d² + 0.25d³ around 1, then -1 + d² around 4.
        {"cubicseg 7 0 0 1 1 3 0 4 -1 5 0", {0, 1, 0.5, 0, -1, 0, 0}},
        {"cubicseg 0 0 0 1 1 3 0 4 -1 5.4 0", {0, 1, 0.5, 0, -1}},
        {"cubicseg 11 0 0 5 1 10 0 15 -1 20 0", {0, 0.36, 0.64, 0.84, 0.96, 1, 0.96, 0.84, 0.64, 0.36, 0}},
        {"spline 4 0 0 2 1 4 0", {0, 0.125, 1, 2}},
        {"spline -1 0 0 2 1 4 0", {0, 0.125, 1, 2}},
        {"spline 6 0 0 2 1 4 0", {0, 0.125, 1, 2, 0, 0}},
        {"spline 4 0 0 2 1 2 5 4 0", {0, 0.125, 5, 5.5}},
        {"spline 0 0 0 2 1", {}},
        {"polynomial 4 0 1 0 1", {1, 0.75, 0.5, 0.25}},
        {"polynomial 2 -1 1 1 0 1", {2, 1}},
        {"window 5 3", {0, 0.5, 1, 0.5, 0}},
        {"window 4 3", {0, kThird, kThird, 0}},
        {"window 3 1", {0.08, 1, 0.08}},
        {"window 3 2", {0.5, 1, 0.5}},
        {"window 6 4", {std::exp(-4.5), std::exp(-2), std::exp(-0.5), 1, std::exp(-0.5), std::exp(-2)}},
        {"window 3 5 0", {1, 1, 1}},
        {"window 4 6", {1, 1, 1, 1}},
        {"window 3 9", {0, 0, 0}},
        {"window 1 1", {1}},
        {"window 1 3", {1}},
        {"window 1 5 4", {1}},
        {"harm 4 1", {0, 1, 0, -1}},
        {"harm 8 0 1", {0, 1, 0, -1, 0, 1, 0, -1}},
        {"harm 4 1 0 0.5", {0, 0.5, 0, -0.5}},
        {"harm_phase 8 1 0", {0, 1 / kRoot2, 1, 1 / kRoot2, 0, -1 / kRoot2, -1, -1 / kRoot2}},
        {"harm_phase 4 1 1.5707963", {1, 0, -1, 0}},
        // The phase is multiplied by the harmonic number: sin(2(θ + π/4)) = cos 2θ.
        {"harm_phase 8 0 0 1 0.78539816", {1, 0, -1, 0, 1, 0, -1, 0}},
        {"periodic 4 1 2 0 0.5", {0.5, 2.5, 0.5, -1.5}},
        {"periodic 4 0.5 1 0 0 1 1 0 0", {0, 1 / kRoot2 + 1, 1, 1 / kRoot2 - 1}},
    };
    // The largest expected value is 8, where neighbouring floats are about 1e-6 apart, so 2e-6
    // leaves room for about two steps of rounding.
    for (const SampleCase& c : cases) expectSamples(c.definition, c.samples, 2e-6);
}

// Σ scale·r^(k−L)·cos(2π·k·i/N), summed term by term.
std::vector<double> buzzBySum(int size, int count, int lowest, double r) {
    // The scale makes the absolute amplitudes |r|^0 .. |r|^(count-1) add up to 1. For r = 0.5 and
    // 8 harmonics it is 0.5 / (1 - 1/256), about 0.502.
    double scale = 1.0;
    // Keeps scale at 1 where the quotient would be 0/0 or close to it: r near 1, r = -1, and count
    // = 0, since r^0 = 1.
    if (std::fabs(r - 1.0) >= 1e-6 && std::fabs(std::pow(r, count)) != 1.0)
        scale = (1.0 - std::fabs(r)) / (1.0 - std::fabs(std::pow(r, count)));
    // The samples start at zero, so a count of 0 skips the inner loop and returns silence.
    std::vector<double> samples(size);
    for (int i = 0; i < size; ++i)
        for (int k = lowest; k < lowest + count; ++k)
            samples[i] += scale * std::pow(r, k - lowest) * std::cos(kTwoPi * k * i / size);
    return samples;
}

// The columns hold the values the generator should arrive at, not those in the text. In "buzz 32 0
// 3 -0.6" the missing count becomes 32/2 - 3 = 13; in "buzz 16 0 9 0.5" it would be 8 - 9 = -1 and
// is taken as 0. Change a definition and its columns together.
TEST(Generators, BuzzMatchesItsHarmonicSum) {
    struct Case {
        const char* definition;
        int size, count, lowest;
        double rolloff;
    } const cases[] = {
        {"buzz 0 4 1 1", 10, 4, 1, 1.0},        // size from the harmonics: 2·(4 + 1)
        {"buzz 64 5 2 0.7", 64, 5, 2, 0.7},
        {"buzz 16 0 0 0.5", 16, 8, 0, 0.5},     // harmonics from the size: 16/2 − 0
        {"buzz 32 0 3 -0.6", 32, 13, 3, -0.6},
        {"buzz 8 3 1 -1", 8, 3, 1, -1.0},       // r = −1 is not divided 0 by 0
        {"buzz 12 40 0 0.95", 12, 40, 0, 0.95}, // more harmonics than samples
        {"buzz 16 0 9 0.5", 16, 0, 9, 0.5},     // no harmonics left: silence
    };
    for (const Case& c : cases) expectSamples(c.definition, buzzBySum(c.size, c.count, c.lowest, c.rolloff), 5e-6);
    // A check that does not pass through buzzBySum: at sample 0 each cosine is 1, so four unscaled
    // harmonics add up to 4. It would show an error in the scale for r = 1 that helper and
    // generator had in common.
    EXPECT_FLOAT_EQ(make("buzz 0 4 1 1").samples[0], 4.0f);
}

// The expected curve is I0(β·√(1 - u²)) / I0(β), with u running from -1 to 1 across the table. At
// both ends the root is 0 and I0(0) = 1, which leaves 1 / I0(β); in the middle the value is 1.
TEST(Generators, KaiserWindowFollowsTheBesselFunction) {
    const double beta = 2.5;
    const int size = 9;
    const int middle = size / 2;
    std::vector<double> expected;
    for (int i = 0; i < size; ++i) {
        // For 9 samples middle is 4, so u takes the steps -1, -0.75 .. 1 and 1 - u² never goes
        // below 0. The cast keeps the division from being done in integers.
        const double u = double(i - middle) / middle;
        expected.push_back(std::cyl_bessel_i(0.0, beta * std::sqrt(1 - u * u)) / std::cyl_bessel_i(0.0, beta));
    }
    expectSamples("window 9 5 2.5", expected, 1e-6);
    // An even size: M = N/2 puts the peak on sample N/2 and the first sample at the edge.
    const Outcome even = make("window 4 5 3");
    // A refused definition has no samples, so the size is asserted before samples 0 and 2 are
    // read.
    ASSERT_EQ(even.samples.size(), 4u);
    // Here the middle is sample 2: sample 0 has u = -1 and gives 1 / I0(3), sample 2 has u = 0 and
    // gives 1. Sample 3 has u = 0.5, so the window has no matching edge at its end.
    EXPECT_NEAR(even.samples[0], 1.0 / std::cyl_bessel_i(0.0, 3.0), 1e-6);
    EXPECT_FLOAT_EQ(even.samples[2], 1.0f);
}

TEST(Generators, HarmonicSumsStayAccurateOnLongTables) {
    // 200 harmonics over 65536 samples: each sample against a direct sum of sines.
    std::string definition = "harm 65536";
    // One more than the number of harmonics, so that amplitudes[k] belongs to harmonic k; element
    // 0 is not used.
    std::vector<float> amplitudes(201);
    char word[32];
    for (int k = 1; k <= 200; ++k) {
        // The rounded float goes both into the text and into the reference sum. With 1.0 / k in
        // double the sum would use slightly different amplitudes from those the generator reads.
        amplitudes[k] = 1.0f / float(k);
        std::snprintf(word, sizeof word, " %.9g", amplitudes[k]);  // reads back exactly
        definition += word;
    }
    const Outcome outcome = make(definition.c_str());
    ASSERT_EQ(outcome.samples.size(), 65536u);
    // Sample 32768 is half the table, where each harmonic has made a whole number of half turns
    // and its sine is close to 0. Sample 65535 is the last, where the phases are largest.
    for (int i : {1, 77, 4096, 32768, 50000, 65535}) {
        double sum = 0;
        // This has to use the generators' own float 2π. It differs from the exact value by about
        // 1.7e-7; near the end of the table that shifts harmonic k by k times as much, and 200
        // harmonics of amplitude 1/k add up to an error of about 3.5e-5, far over the tolerance.
        for (int k = 1; k <= 200; ++k) sum += amplitudes[k] * std::sin(kTwoPi * k * i / 65536.0);
        EXPECT_NEAR(outcome.samples[i], sum, 2e-6) << "sample " << i;
    }
}

// The error is compared as a whole string, so spelling, punctuation and the "table:" or "table::"
// prefix are all part of what is checked.
struct ErrorCase {
    const char* definition;
    const char* error;
};

// Generator names must match exactly: "Data", " data" and "harmonics" are all unknown. A size of
// nan is refused as invalid, while inf counts as too large for memory. The last two cases expect
// that x.wav and compact/H0e180a.wav can't be loaded where the test runs.
TEST(Generators, RefuseBadArgumentsWithTheirTexts) {
    // In the lineseg texts the argument number counts from 0 at the size: in "lineseg 4 0 0 4 1"
    // number 3 is the second 4. An x of 1e20 is reported as 2147483647, the largest 32-bit int.
    // Some cases also fix which check comes first: "window 1 5" still asks for the Kaiser
    // parameter, although a single sample is 1 in the other one-sample cases.
    const ErrorCase cases[] = {
        {"empty", "table: table needs at least 2 parameters."},
        {"empty,", "table: table needs at least 2 parameters."},
        {"", "table: table needs at least 2 parameters."},
        {"harmonics 8 1", "table: unknown table generator name."},
        {"Data 4 1", "table: unknown table generator name."},
        {" data 4 1", "table: unknown table generator name."},
        {"empty 0", "table:: empty: invalid size."},
        {"empty -3", "table:: empty: invalid size."},
        {"empty nan", "table:: empty: invalid size."},
        {"empty 1e12", "table:: empty: not enough memory free for this size."},
        {"empty inf", "table:: empty: not enough memory free for this size."},
        {"data 0 1", "table:: data: size cant be negative or zero."},
        {"data -1", "table:: data: size cant be negative or zero."},
        {"data 1e10 1", "table:: data: not enough memory free for this size."},
        {"random 0 1 0 1", "table:: random: invalid size."},
        {"random 4 1 0", "table:: random: need min and max for uniform random."},
        {"random 4 2 0", "table:: random: need min and max for linear random."},
        {"random 4 3", "table:: random: need mean for exponential random."},
        {"random 4 4 0", "table:: random: need mean and var for Gaussian random."},
        {"random 4 4 0 -1", "table:: random: the variance can't be negative."},
        {"random 4 5", "table:: random: need mean for Poisson random."},
        {"random 4 6 1 1", "table:: random: unknown random generator."},
        {"random 4", "table:: random: unknown random generator."},
        {"random 1e9 1 0 1", "table:: random: not enough memory free for this size."},
        {"step 0 0 1 2", "table:: step: negative or zero size."},
        {"step 4 0", "table:: step: not enough y-values."},
        {"step 4 1 1 2", "table:: step: the first value 'x1' must be zero."},
        {"step 4 0 1 2 2", "table:: step: not enough x-values."},
        {"step 4 0 1 4", "table:: step: index out-of-bounds."},
        {"step 4 0 1 3 2 1", "table:: step: 'step' x-values must be non-decreasing."},
        {"step 1e10 0 1 2", "table:: step: not enough memory free for this size."},
        {"lineseg 0 0 0 1 1", "table:: lineseg: invalid size."},
        {"lineseg 4 1 0 2 1", "table:: lineseg: the first value 'x1' must be zero."},
        {"lineseg 4 0 0", "table:: lineseg: need at least two x-y pairs."},
        {"lineseg 4 0 0 2", "table:: lineseg: Not enough y-values."},
        {"lineseg 4 0 0 4 1", "table:: lineseg: argument nr 3 (value 4) out-of-bounds (size 4)."},
        {"lineseg 8 0 0 4 1 6 1 9 0", "table:: lineseg: argument nr 7 (value 9) out-of-bounds (size 8)."},
        {"lineseg 8 0 0 1e20 1", "table:: lineseg: argument nr 3 (value 2147483647) out-of-bounds (size 8)."},
        {"lineseg 8 0 0 4 1 2 0", "table:: lineseg: 'lineseg' x-values must be non-decreasing."},
        {"lineseg 8 0 0 nan 1", "table:: lineseg: 'lineseg' x-values must be non-decreasing."},
        {"lineseg 2e9 0 0 1 1", "table:: lineseg: not enough memory free for this size."},
        {"expseg 0 0 1 4 2", "table:: expseg: size can't be negative or zero."},
        {"expseg 5 0 1", "table:: expseg: need at least two x-y pairs."},
        {"expseg 5 0 1 4", "table:: expseg: not enough y-values."},
        {"expseg 5 0 1 5 2", "table:: expseg: index out-of-bounds."},
        {"expseg 5 0 1 3 2 2 4", "table:: expseg: 'expseg' x-values must be non-decreasing."},
        {"expseg 5 0 1 4 -1", "table:: expseg: 'expseg' y-values must all be the same sign."},
        {"expseg 5 0 0 4 1", "table:: expseg: 'expseg' y-values must all be the same sign."},
        {"cubicseg 10 0 0 5 1 10 0", "table:: cubicseg: at least two x-values needed."},
        {"cubicseg 10 1 0 1 1 3 0 4 -1 5 0", "table:: cubicseg: infl1 must be 0."},
        {"cubicseg 10 0 0 1 1 3 0 4 -1 5 0 7", "table:: cubicseg: last value must be an y-value."},
        {"cubicseg 10 0 0 3 1 3 0 4 -1 5 0", "table:: cubicseg: infl-values must be strictly between x-values."},
        {"cubicseg 10 0 0 1 1 1 0 4 -1 5 0", "table:: cubicseg: infl-values must be strictly between x-values."},
        {"cubicseg 10 0 0 0 1 3 0 4 -1 5 0", "table:: cubicseg: infl-values must be strictly between x-values."},
        {"cubicseg 10 0 0 1 1 3 0 0 -1 5 0", "table:: cubicseg: x-values must be non-decreading."},
        {"cubicseg 0 0 0 1 1 3 0 4 -1 -5 0", "table:: cubicseg: infl-values must be strictly between x-values."},
        {"cubicseg 1e10 0 0 1 1 3 0 4 -1 5 0", "table:: cubicseg: not enough memory free for this size."},
        {"spline 4 1 0 2 1", "table:: spline: x1 must be 0."},
        {"spline 4 0 0", "table:: spline: at least two x-values needed."},
        {"spline 4 0 0 2", "table:: spline: last value must be an y-value."},
        {"spline 4 0 0 2 1 1 0", "table:: spline: x-values must be non-decreasing."},
        {"spline -1 0 0 2 1 -4 0", "table:: spline: x-values must be non-decreasing."},
        {"polynomial 0 0 1 1", "table:: polynomial: size must be given."},
        {"polynomial 0.4 0 1 1", "table:: polynomial: size must be given."},
        {"polynomial -8 0 1 1", "table:: polynomial: size must be given."},
        {"polynomial 4 0 1", "table:: polynomial: at least three parameters needed."},
        {"polynomial 4 1 1 1", "table:: polynomial: cannot use xmin = xmax."},
        {"polynomial 1e10 0 1 1", "table:: polynomial: not enough memory free for this size."},
        {"window 0 1", "table:: window: invalid size."},
        {"window 4", "table:: window: must provide window type."},
        {"window 4 5", "table:: window: must provide parameter for Kaiser window."},
        {"window 1 5", "table:: window: must provide parameter for Kaiser window."},
        {"window 4 5 1000", "table:: window: the parameter of the Kaiser window is too big."},
        {"window 1e10 1", "table:: window: not enough memory free for this size."},
        {"harm 0 1", "table:: harm: invalid size."},
        {"harm 1e10 1", "table:: harm: not enough memory free for this size."},
        {"harm_phase 0 1 0", "table:: harm_phase: invalid size."},
        {"harm_phase 8 1", "table: harm_phase: not enough phase values."},
        {"harm_phase 8 1 0 1", "table: harm_phase: not enough phase values."},
        {"harm_phase 1e10 1 0", "table:: harm_phase: not enough memory free for this size."},
        {"periodic 0 1 1 0 0", "table:: periodic: invalid size."},
        {"periodic 8 1 1 0", "table:: periodic: not enough values (4 per partial)."},
        {"periodic 1e10 1 1 0 0", "table:: periodic: not enough memory free for this size."},
        {"buzz 8 1 1", "table:: buzz: not enough parameters."},
        {"buzz 0 0 1 1", "table:: buzz: either nharm or size must be given."},
        {"buzz -4 -2 1 1", "table:: buzz: either nharm or size must be given."},
        {"buzz 0 2 -5 1", "table:: buzz: either nharm or size must be given."},
        {"buzz 1e10 1 1 1", "table:: buzz: not enough memory free for this size."},
        {"buzz 0 1e9 1 1", "table:: buzz: not enough memory free for this size."},
        {"concat 4", "table:: concat: no tables are given as argument."},
        {"sample -1 x.wav", "table:: sample not found or invalid - x.wav"},
        {"hrtf 0 90 0 0", "table:: sample not found or invalid - compact/H0e180a.wav"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(make(c.definition).error, c.error) << c.definition;
}

// A positive size below one half rounds to 0 and gives an empty table without an error, whereas a
// plain 0 is refused, as in "empty 0". The generators differ here: "polynomial 0.4" is an error in
// the table above.
TEST(Generators, SmallPositiveSizesGiveEmptyTables) {
    for (const char* definition : {"random 0.3 1 0 1", "empty 0.2", "data 0.4 1", "harm 0.3 1"}) {
        const Outcome outcome = make(definition);
        // Both checks are needed, because a refused definition also comes back without samples.
        EXPECT_EQ(outcome.error, "") << definition;
        EXPECT_TRUE(outcome.samples.empty()) << definition;
    }
}

// The process-wide source, reproduced here so that tables can be predicted
// draw by draw once its state is known.
struct Sequence {
    // Unsigned, so the multiply and add in next() wrap modulo 2^32, which the sequence depends on.
    uint32_t state;
    // Returns bits 16 to 30 of the new state. From state 1 the sum is 214013 + 2531011 = 2745024,
    // and shifted right by 16 that gives 41. Bit 31 and the low 16 bits stay hidden, which are the
    // 17 bits recoverSequence has to search for.
    int next() {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7FFF);
    }
    // The product is rounded as a float before it is widened. Working in double would change the
    // last digits, which could tip the floor in the Poisson prediction to another gap.
    double uniform() { return double(float(next()) * (1.0f / 32767.0f)); }
};

// Finds the state of the process-wide source from a uniform table of draws
// scaled to 0 .. 32767: 17 bits are unknown after the first draw.
std::optional<Sequence> recoverSequence() {
    // With the range 0 .. 32767 each sample is the draw itself, and lround below removes the
    // rounding error. The first draw fixes 15 bits of the state; the other five give 75 bits to
    // tell the 2^17 candidates apart.
    const Outcome draws = make("random 6 1 0 32767");
    if (draws.samples.size() != 6) return std::nullopt;
    std::vector<uint32_t> values;
    for (float v : draws.samples) values.push_back(uint32_t(std::lround(v)));
    for (uint32_t unknown = 0; unknown < (1u << 17); ++unknown) {
        // The first draw goes to bits 16 to 30, the low 16 bits of the counter to bits 0 to 15,
        // and its bit 16 to bit 31. A counter of 0x10005 sets bit 31 and puts 5 in the low half.
        Sequence candidate{(values[0] << 16) | (unknown & 0xFFFF) | ((unknown >> 16) << 31)};
        // The check runs on a copy, because it stops at the first mismatch and candidate has to
        // stay at the state after the first draw.
        Sequence probe = candidate;
        bool fits = true;
        for (size_t i = 1; i < values.size() && fits; ++i) fits = uint32_t(probe.next()) == values[i];
        if (fits) {
            // Steps over the five draws already used, so that the next call of next() gives the
            // seventh.
            for (size_t i = 1; i < values.size(); ++i) candidate.next();
            // The match may differ from the real state in bit 31. Carries only move upwards in the
            // multiply and add, so that bit never reaches bits 16 to 30 and the predicted draws
            // are the same.
            return candidate;
        }
    }
    return std::nullopt;
}

// The prediction s and the real source advance side by side, so the blocks must stay in this order
// and nothing else may draw between them. One draw too many or too few in a generator also breaks
// the blocks after it.
TEST(Generators, RandomTablesDrawFromTheSharedSourceInOrder) {
    std::optional<Sequence> found = recoverSequence();
    ASSERT_TRUE(found.has_value());
    Sequence s = *found;

    std::vector<double> linear;
    for (int i = 0; i < 20; ++i) {
        const double first = s.uniform();
        const double second = s.uniform();
        // The larger of two draws, scaled to -1 .. 3, which makes values near the maximum more
        // likely. Each sample uses up two draws.
        linear.push_back(-1 + std::max(first, second) * 4);
    }
    expectSamples("random 20 2 -1 3", linear, 1e-5);

    std::vector<double> exponential;
    // A draw of 0 would give an infinite logarithm, so it is replaced by half the smallest nonzero
    // draw. The largest possible sample is therefore ln(65534) · 2, about 22.2.
    for (int i = 0; i < 20; ++i) exponential.push_back(-std::log(std::max(s.uniform(), 0.5 / 32767)) * 2);
    expectSamples("random 20 3 2", exponential, 1e-5);

    std::vector<double> gaussian;
    for (int i = 0; i < 20; ++i) {
        // The first draw sets the radius and the second the angle. They are taken in separate
        // statements because C++ does not fix the order of two calls inside one expression.
        const double r1 = s.uniform();
        const double r2 = s.uniform();
        // The last argument is a variance: 4 becomes a factor of √4 = 2 around the mean 1.
        gaussian.push_back(1 + 2 * std::sqrt(-2 * std::log(std::max(r1, 0.5 / 32767))) * std::cos(dsp::kTwoPiF * r2));
    }
    expectSamples("random 20 4 1 4", gaussian, 1e-5);

    // Poisson: gaps of floor(−ln(r)·mean) zeros, each followed by a 1; the
    // last gap may run past the end and is cut there.
    std::vector<double> train;
    while (train.size() < 1000) {
        // A draw of 0.2 gives -ln(0.2) · 3 = 4.83, so four zeros and then a 1. A draw of 0 gives
        // an infinite gap, which the size test in the loop below ends at 1000 samples.
        const double gap = std::floor(-std::log(s.uniform()) * 3);
        for (int z = 0; z < gap && train.size() < 1000; ++z) train.push_back(0);
        if (train.size() < 1000) train.push_back(1);
    }
    // The samples are just 0 and 1, so they must match exactly. The number of draws depends on the
    // gaps, and the uniform block that follows fails if the generator made a different number.
    expectSamples("random 1000 5 3", train, 0);

    std::vector<double> uniform;
    // The minimum lies above the maximum here: the range is -20, so the samples run down from 10
    // to -10 instead of being refused.
    for (int i = 0; i < 20; ++i) uniform.push_back(10 + s.uniform() * -20);
    expectSamples("random 20 1 10 -10", uniform, 1e-5);
}

}  // namespace
