// What the level meters share: window lengths in seconds and the RMS sum.
#pragma once

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace dynamics {

constexpr float kLongestWindow = 10.0f;  // seconds: larger values were meant as samples

// t seconds at `rate`, truncated; at least one sample (an empty window has no level).
inline int64_t windowSamples(float seconds, float rate) {
    const double samples = std::trunc(double(seconds * rate));
    return samples < 1.0 ? 1 : int64_t(samples);
}

inline int64_t rescaled(int64_t length, int64_t oldRate, int64_t newRate) {
    return oldRate > 0 ? length * newRate / oldRate : length;
}

inline std::vector<float> makeRing(int64_t length, float fill) {
    if (length > 2147483647) throw std::bad_alloc();
    return std::vector<float>(size_t(length), fill);
}

// Room for a window of `seconds` at `rate`, reserved on the command thread so
// that a length arriving at audio time fits without allocating. Refused
// (memory short): the ring is allocated as it grows instead.
inline void reserveRing(std::vector<float>& ring, float seconds, float rate) {
    try {
        ring.reserve(size_t(windowSamples(seconds, rate)));
    } catch (const std::bad_alloc&) {
    }
}

inline bool ringFits(const std::vector<float>& ring, int64_t length) { return length <= int64_t(ring.capacity()); }

// `length` samples of `fill`, in the room there is when it fits (no
// allocation), else in a new ring; throws std::bad_alloc and keeps the old.
inline void refillRing(std::vector<float>& ring, int64_t length, float fill) {
    if (ringFits(ring, length)) {
        ring.assign(size_t(length), fill);
    } else {
        std::vector<float> fresh = makeRing(length, fill);
        ring.swap(fresh);
    }
}

inline float rootMeanSquare(const float* x, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return float(std::sqrt(sum / n));
}

}  // namespace dynamics
