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

}  // namespace detail

// What a windowed-sinc read of one quality needs whatever the position; a
// loop of reads makes it once instead of once per read.
struct SincSteps {
    // Linear reads (quality <= 0) never use the steps, so they cost nothing then.
    explicit SincSteps(int quality)
        : points(2.0 * quality + 1.0),
          step(kTwoPi / points),
          cosStep(quality > 0 ? std::cos(step) : 1.0),
          sinStep(quality > 0 ? std::sin(step) : 0.0) {}
    double points;
    double step;
    double cosStep;
    double sinStep;
};

namespace detail {

// The windowed-sinc sum around index i at offset f (f != 0). The sine of
// pi*(l - f) is -(-1)^l * sin(pi*f) for every integer l, and the window angle
// grows by a constant step, so one sine and one cosine serve all points.
inline float windowedSinc(const float* table, int n, int64_t i, double f, int quality, const SincSteps& steps) {
    const double points = steps.points;
    const double sinPiF = std::sin(kPi * f);
    double angle = kTwoPi * (0.0 - f) / points;  // at l = -q: q + d = -f
    double cosAngle = std::cos(angle), sinAngle = std::sin(angle);
    const double cosStep = steps.cosStep, sinStep = steps.sinStep;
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

// Index i at offset f: the exact hit, the linear blend, or `sinc(i, f)`.
template <class Sinc>
inline float readAround(const float* table, int n, int64_t i, double f, int quality, Sinc&& sinc) {
    if (i >= n || i < 0) i = wrapIndex(i, n);
    if (f == 0.0) return table[i];
    if (quality <= 0) return float((1.0 - f) * table[i] + f * table[wrapIndex(i + 1, n)]);
    return sinc(i, f);
}

}  // namespace detail

// x truncated toward zero gives the index, the rest the offset. `steps` is
// SincSteps(quality), made once for a loop of reads.
inline float interpolatedRead(const float* table, int n, double x, int quality, const SincSteps& steps) {
    if (n <= 0) return 0.0f;
    if (!detail::readable(x)) return table[0];
    const int64_t i = int64_t(x);
    return detail::readAround(table, n, i, x - double(i), quality, [&](int64_t at, double f) {
        return detail::windowedSinc(table, n, at, f, quality, steps);
    });
}

inline float interpolatedRead(const float* table, int n, double x, int quality) {
    if (n <= 0) return 0.0f;
    if (!detail::readable(x)) return table[0];
    const int64_t i = int64_t(x);
    return detail::readAround(table, n, i, x - double(i), quality, [&](int64_t at, double f) {
        return detail::windowedSinc(table, n, at, f, quality, SincSteps(quality));
    });
}

// The nearest index (halves rounded up) gives the index, so the offset lies
// in [-0.5, 0.5); `pluck` reads its buffer this way. The linear form keeps the
// shared formula, so a negative offset extrapolates from the next sample as
// patches made with it expect.
inline float interpolatedReadNearest(const float* table, int n, double x, int quality, const SincSteps& steps) {
    if (n <= 0) return 0.0f;
    if (!detail::readable(x)) return table[0];
    const int64_t i = int64_t(x + 0.5);
    return detail::readAround(table, n, i, x - double(i), quality, [&](int64_t at, double f) {
        return detail::windowedSinc(table, n, at, f, quality, steps);
    });
}

inline float interpolatedReadNearest(const float* table, int n, double x, int quality) {
    if (n <= 0) return 0.0f;
    if (!detail::readable(x)) return table[0];
    const int64_t i = int64_t(x + 0.5);
    return detail::readAround(table, n, i, x - double(i), quality, [&](int64_t at, double f) {
        return detail::windowedSinc(table, n, at, f, quality, SincSteps(quality));
    });
}

}  // namespace dsp
