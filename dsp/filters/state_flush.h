// Recursive filters keep their memory in double precision. The 0.00003 guard
// offset keeps it away from denormal numbers only for responses that pass
// direct current; in high-pass or band-pass responses, and in the filters
// that take no guard (`biquad`, `iir`, `iirt`), the memory decays toward 0
// under a silent input. So memory that has fallen below 1e-30 is zeroed at
// the end of each block, and outputs that small leave as 0: no denormal is
// ever computed on or passed on, while everything above -600 dB is exactly
// what the difference equation gives.
#pragma once

#include <cmath>

namespace filters {

constexpr double kFlushBelow = 1e-30;

inline bool negligible(double value) { return std::fabs(value) < kFlushBelow; }

inline void flush(double& value) {
    if (negligible(value)) value = 0.0;
}

inline float flushedOutput(double value) { return negligible(value) ? 0.0f : float(value); }

}  // namespace filters
