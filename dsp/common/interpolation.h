// Reading a float array at a fractional position: the one rule that table
// oscillators, `pluck`, `tline`, the fractional delays and the table readers
// share. Quality 0 is linear; quality q > 0 a (2q + 1)-point sinc with a
// Hamming window. Indices wrap around the array (it is read as one period).
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/common/constants.h"

namespace dsp {

namespace detail {

inline int wrapIndex(int64_t i, int n) {
    if (i >= 0 && i < n) return int(i);
    if (i >= n && i < 2 * int64_t(n)) return int(i - n);
    int64_t r = i % n;
    return int(r < 0 ? r + n : r);
}

// The windowed-sinc sum around index i at offset f (f != 0). The sine of
// pi*(l - f) is -(-1)^l * sin(pi*f) for every integer l, and the window angle
// grows by a constant step, so one sine and one cosine serve all points.
inline float windowedSinc(const float* table, int n, int64_t i, double f, int quality) {
    const double points = 2.0 * quality + 1.0;
    const double sinPiF = std::sin(kPi * f);
    const double step = kTwoPi / points;
    double angle = kTwoPi * (0.0 - f) / points;  // at l = -q: q + d = -f
    double cosAngle = std::cos(angle), sinAngle = std::sin(angle);
    const double cosStep = std::cos(step), sinStep = std::sin(step);
    double weightSum = 0.0;
    double valueSum = 0.0;
    for (int l = -quality; l <= quality; ++l) {
        const double d = l - f;
        const float window = float(0.54 - 0.46 * cosAngle);
        const double sinPiD = (l & 1) ? sinPiF : -sinPiF;
        const float weight = float(sinPiD * window / (kPi * d));
        weightSum += weight;
        valueSum += double(table[wrapIndex(i + l, n)]) * weight;
        const double nextCos = cosAngle * cosStep - sinAngle * sinStep;
        sinAngle = sinAngle * cosStep + cosAngle * sinStep;
        cosAngle = nextCos;
    }
    return float(valueSum / weightSum);
}

// Positions no index can hold (NaN, infinities, beyond 2^63) read the first sample.
inline bool readable(double x) { return std::fabs(x) < 9.0e18; }

}  // namespace detail

// x truncated toward zero gives the index, the rest the offset.
inline float interpolatedRead(const float* table, int n, double x, int quality) {
    if (n <= 0) return 0.0f;
    if (!detail::readable(x)) return table[0];
    int64_t i = int64_t(x);
    const double f = x - double(i);
    if (i >= n || i < 0) i = detail::wrapIndex(i, n);
    if (f == 0.0) return table[i];
    if (quality <= 0) return float((1.0 - f) * table[i] + f * table[detail::wrapIndex(i + 1, n)]);
    return detail::windowedSinc(table, n, i, f, quality);
}

// The nearest index (halves rounded up) gives the index, so the offset lies
// in [-0.5, 0.5); `pluck` reads its buffer this way.
inline float interpolatedReadNearest(const float* table, int n, double x, int quality) {
    if (n <= 0) return 0.0f;
    if (!detail::readable(x)) return table[0];
    int64_t i = int64_t(x + 0.5);
    const double f = x - double(i);
    if (i >= n || i < 0) i = detail::wrapIndex(i, n);
    if (f == 0.0) return table[i];
    // The linear form keeps the shared formula, so a negative offset
    // extrapolates from the next sample as patches made with it expect.
    if (quality <= 0) return float((1.0 - f) * table[i] + f * table[detail::wrapIndex(i + 1, n)]);
    return detail::windowedSinc(table, n, i, f, quality);
}

}  // namespace dsp
