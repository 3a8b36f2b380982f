/*
 * Checks the fractional-position reads in three ways: hand-worked linear, exact and wrapped reads,
 * the sinc against its sum written out in doubles, and all four overloads bit for bit against a
 * reference reader kept here. The reference calls the library's own wrapIndex and readable, so a
 * change in those moves both sides of the bit comparison at once. Only the first two tests can
 * then show it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/common/interpolation.h"

namespace {

// The reads as they were before a loop of reads could make the sinc steps
// once, kept word for word as the reference.
float formerWindowedSinc(const float* table, int n, int64_t i, double f, int quality) {
    const double points = 2.0 * quality + 1.0;
    const double sinPiF = std::sin(dsp::kPi * f);
    const double step = dsp::kTwoPi / points;
    double angle = dsp::kTwoPi * (0.0 - f) / points;  // at l = -q: q + d = -f
    double cosAngle = std::cos(angle), sinAngle = std::sin(angle);
    const double cosStep = std::cos(step), sinStep = std::sin(step);
    double weightSum = 0.0;
    double valueSum = 0.0;
    for (int l = -quality; l <= quality; ++l) {
        const double d = l - f;
        // The narrowing to float here and in the weight is part of the reference: keeping doubles
        // would change the last bits that the comparison looks at.
        const float window = float(0.54 - 0.46 * cosAngle);
        const double sinPiD = (l & 1) ? sinPiF : -sinPiF;
        const float weight = float(sinPiD * window / (dsp::kPi * d));
        weightSum += weight;
        valueSum += double(table[dsp::detail::wrapIndex(i + l, n)]) * weight;
        // The new cosine waits in a temporary because the sine update still needs the old one.
        const double nextCos = cosAngle * cosStep - sinAngle * sinStep;
        sinAngle = sinAngle * cosStep + cosAngle * sinStep;
        cosAngle = nextCos;
    }
    return float(valueSum / weightSum);
}

float formerRead(const float* table, int n, double x, int quality, bool nearest) {
    if (n <= 0) return 0.0f;
    if (!dsp::detail::readable(x)) return table[0];
    // For x = 3.75 truncation gives index 3 and offset 0.75, while the nearest form gives index 4
    // and offset -0.25.
    int64_t i = int64_t(nearest ? x + 0.5 : x);
    const double f = x - double(i);
    if (i >= n || i < 0) i = dsp::detail::wrapIndex(i, n);
    if (f == 0.0) return table[i];
    if (quality <= 0) return float((1.0 - f) * table[i] + f * table[dsp::detail::wrapIndex(i + 1, n)]);
    return formerWindowedSinc(table, n, i, f, quality);
}

}  // namespace

TEST(InterpolatedRead, LinearAndExactPositions) {
    const float table[] = {0.0f, 1.0f, 4.0f, 9.0f};
    EXPECT_FLOAT_EQ(dsp::interpolatedRead(table, 4, 1.25, 0), 0.75f * 1.0f + 0.25f * 4.0f);
    EXPECT_FLOAT_EQ(dsp::interpolatedRead(table, 4, 3.5, 0), 4.5f);   // wraps to table[0]
    EXPECT_FLOAT_EQ(dsp::interpolatedRead(table, 4, 6.0, 2), 4.0f);   // index wraps, exact hit
    EXPECT_FLOAT_EQ(dsp::interpolatedRead(table, 4, -1.0, 0), 9.0f);  // negative wraps too
}

TEST(InterpolatedRead, WindowedSincMatchesTheDefiningSum) {
    float table[16];
    for (int k = 0; k < 16; ++k) table[k] = std::sin(0.7f * k) + 0.1f * k;
    for (int q : {1, 2, 3}) {
        for (double x : {3.25, 7.5, 14.9}) {
            double a = 0, w = 0;
            const int i = int(x);
            const double f = x - i;
            // No position in the list is whole, as d would then reach 0 and the division below
            // would fail. At x = 14.9 with q = 3 the points run up to 17, which wraps to 1.
            for (int l = -q; l <= q; ++l) {
                const double d = l - f;
                const double h = 0.54 - 0.46 * std::cos(2 * M_PI * (q + d) / (2 * q + 1));
                const double s = std::sin(M_PI * d) * h / (M_PI * d);
                w += s;
                a += table[((i + l) % 16 + 16) % 16] * s;
            }
            // Dividing by the weight sum makes a constant table read back unchanged. The tolerance
            // covers the reader's float weights, which are doubles here.
            EXPECT_NEAR(dsp::interpolatedRead(table, 16, x, q), a / w, 1e-5) << "q=" << q << " x=" << x;
        }
    }
}

// Both forms of both reads, with the steps made once or per read, give the
// former bits at every quality, including wrapped, negative, whole and
// unreadable positions.
TEST(InterpolatedRead, StepsMadeOnceReadTheSameBits) {
    std::vector<float> table(37);
    for (size_t k = 0; k < table.size(); ++k) table[k] = std::sin(0.37f * float(k)) - (k % 5 == 0 ? 0.0f : 0.2f);
    table[4] = -0.0f;
    std::vector<double> positions = {0.0, 1.0, 36.0, 36.5, 36.999, 37.0, 40.25, -0.25, -1.0, -37.5, 1e12 + 0.5,
                                     std::nan(""), INFINITY, 0.49999999999, 0.5, 17.5};
    uint32_t state = 7;
    for (int k = 0; k < 400; ++k) {
        state = state * 1664525u + 1013904223u;
        // The quotient lies in [0, 1), so positions fall in [-20, 60), on both sides of the
        // 37-sample table.
        positions.push_back((double(state) / 4294967296.0 - 0.25) * 80.0);
    }
    // Shorter lengths read a prefix of the same data. With n = 2 and quality 5, eleven points
    // cover two samples, so indices wrap several times.
    for (const int n : {1, 2, 37}) {
        for (const int quality : {-1, 0, 1, 2, 3, 5}) {
            const dsp::SincSteps steps(quality);
            for (const double x : positions) {
                // Comparing bits tells 0.0 from -0.0, which a float comparison would call equal.
                const auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
                const float* data = table.data();
                SCOPED_TRACE(testing::Message() << "table " << n << ", quality " << quality << ", x " << x);
                const uint32_t truncated = bits(formerRead(data, n, x, quality, false));
                const uint32_t nearest = bits(formerRead(data, n, x, quality, true));
                EXPECT_EQ(bits(dsp::interpolatedRead(data, n, x, quality)), truncated);
                EXPECT_EQ(bits(dsp::interpolatedRead(data, n, x, quality, steps)), truncated);
                EXPECT_EQ(bits(dsp::interpolatedReadNearest(data, n, x, quality)), nearest);
                EXPECT_EQ(bits(dsp::interpolatedReadNearest(data, n, x, quality, steps)), nearest);
            }
        }
    }
}
