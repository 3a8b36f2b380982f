// Helpers for the dynamics tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "objects/core/patch_object.h"
#include "objects/core/qel_error.h"

namespace dynamics::testing {

// Runs an object with one or two audio inputs, in place on input 0.
inline std::vector<float> run(PatchObject& object, const std::vector<float>& a, const std::vector<float>& b = {}) {
    const size_t block = size_t(object.buffersize);
    std::vector<float> out(a.size());
    std::vector<float> first(block), second(block);
    for (size_t start = 0; start < a.size(); start += block) {
        for (size_t k = 0; k < block; ++k) {
            first[k] = start + k < a.size() ? a[start + k] : 0.0f;
            second[k] = start + k < b.size() ? b[start + k] : 0.0f;
        }
        float* ins[] = {first.data(), second.data()};
        float* outs[] = {first.data()};
        object.process(ins, outs);
        for (size_t k = 0; k < block && start + k < a.size(); ++k) out[start + k] = first[k];
    }
    return out;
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

inline std::string kinError(PatchObject& object, float value, int index) {
    try {
        object.kin(value, index);
    } catch (const QelError& e) {
        return e.text();
    }
    return "";
}

}  // namespace dynamics::testing
