// Delay times arrive in seconds and become samples with the rate the object
// holds as a 32-bit float. The product is taken in float, as the lengths
// that patches rely on come out of it (0.03 s at 44100 Hz is 1323 samples,
// 1/44100 s is one sample).
#pragma once

#include <cmath>
#include <cstdint>

#include "objects/core/buffer_limits.h"

namespace delays {

// The longest line at `rate`, beyond which a request is refused as out of memory.
inline double largestLength(float rate) { return double(largestBuffer(rate)); }

inline double samplesTruncated(float seconds, float rate) { return std::trunc(double(seconds * rate)); }

inline double samplesRounded(float seconds, float rate) { return std::floor(double(seconds * rate) + 0.5); }

// A length in samples scaled to a new rate, exactly (no round trip through seconds).
inline int64_t rescaledTruncated(int64_t length, int64_t oldRate, int64_t newRate) {
    return oldRate > 0 ? length * newRate / oldRate : length;
}

inline int64_t rescaledRounded(int64_t length, int64_t oldRate, int64_t newRate) {
    return oldRate > 0 ? (2 * length * newRate + oldRate) / (2 * oldRate) : length;
}

}  // namespace delays
