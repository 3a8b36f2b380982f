// The limits every object's own buffers keep, whatever a request asks: the
// engine runs at 1,000 to 768,000 Hz, and no per-object buffer holds more
// than ten minutes of audio at the current rate or 2^27 elements.
#pragma once

#include <algorithm>
#include <cstdint>

constexpr int kLowestSampleRate = 1000;
constexpr int kHighestSampleRate = 768000;
constexpr int64_t kLargestBufferElements = int64_t(1) << 27;
constexpr int kLongestBufferSeconds = 600;

// The most elements one buffer of an object may hold at `sampleRate`.
inline int64_t largestBuffer(double sampleRate) {
    const double minutes = double(kLongestBufferSeconds) * std::max(sampleRate, 0.0);
    return minutes < double(kLargestBufferElements) ? int64_t(minutes) : kLargestBufferElements;
}
