// The filters whose difference equations take no denormal guard (`biquad`,
// `iir`, `iirt`) keep their memory in double precision and zero it, once per
// block, when all of it has decayed below any audible or float-representable
// contribution. A silent input then never leaves them computing on denormal
// numbers, yet every output above -600 dB is exactly what the equation gives.
#pragma once

#include <cmath>

namespace filters {

constexpr double kFlushBelow = 1e-30;

inline bool negligible(double value) { return std::fabs(value) < kFlushBelow; }

}  // namespace filters
