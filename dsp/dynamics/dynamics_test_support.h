// Helpers for the dynamics tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "objects/core/testing/object_harness.h"

namespace dynamics::testing {

// Runs an object with one or two audio inputs, in place on input 0.
inline std::vector<float> run(PatchObject& object, const std::vector<float>& a, const std::vector<float>& b = {}) {
    return harness::render(object, {a, b}, a.size(), 0);
}

inline std::vector<float> sine(size_t length, double amplitude, double period) {
    std::vector<float> x(length);
    for (size_t n = 0; n < length; ++n) x[n] = float(amplitude * std::sin(2.0 * M_PI * double(n) / period));
    return x;
}

inline float peak(const std::vector<float>& x, size_t from, size_t to) {
    float p = 0.0f;
    for (size_t n = from; n < std::min(to, x.size()); ++n) p = std::max(p, std::fabs(x[n]));
    return p;
}

using harness::kinError;

}  // namespace dynamics::testing
