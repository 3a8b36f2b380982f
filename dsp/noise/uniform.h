// Draws from the one process-wide uniform source that the noise objects,
// the `random` table generator and `filterQ` share.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/random.h"

namespace noise {

// u = r / 32767 with r from the shared 15-bit generator: 0 .. 1, both ends included.
inline float uniform() { return platform::nextUniform(); }

// A draw above 0, for the formulas that take its logarithm: a draw of exactly 0
// (one in 32768) is drawn again instead of giving an infinite value.
inline float positiveUniform() {
    float u = uniform();
    while (u == 0.0f) u = uniform();
    return u;
}

constexpr int64_t kMaxTicks = int64_t(1) << 53;

// Whole ticks until the next Poisson event, at least 1: floor(1 - ln(u) * meanTicks).
// A negative mean takes no draw and gives the next event at the next tick.
inline int64_t drawTicks(double meanTicks) {
    if (meanTicks < 0.0) return 1;
    const double ticks = std::floor(1.0 - std::log(double(positiveUniform())) * meanTicks);
    if (!(ticks >= 1.0)) return 1;  // NaN as well
    return ticks > double(kMaxTicks) ? kMaxTicks : int64_t(ticks);
}

}  // namespace noise
