// Helpers for the delay tests: run an object in blocks, catch its texts.
#pragma once

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "objects/core/patch_object.h"
#include "objects/core/qel_error.h"

namespace delays::testing {

inline std::vector<float> run(PatchObject& object, const std::vector<float>& input) {
    const size_t block = size_t(object.buffersize);
    std::vector<float> output(input.size());
    std::vector<float> buffer(block);
    for (size_t start = 0; start < input.size(); start += block) {
        const size_t count = std::min(block, input.size() - start);
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        std::copy(input.begin() + long(start), input.begin() + long(start + count), buffer.begin());
        float* ins[] = {buffer.data()};
        float* outs[] = {buffer.data()};  // in place, as the scheduler may run it
        object.process(ins, outs);
        std::copy(buffer.begin(), buffer.begin() + long(count), output.begin() + long(start));
    }
    return output;
}

inline std::vector<float> ramp(size_t length) {
    std::vector<float> x(length);
    for (size_t i = 0; i < length; ++i) x[i] = float(i + 1);
    return x;
}

inline std::vector<float> whiteNoise(size_t length, unsigned seed = 1) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(length);
    for (float& v : x) v = uniform(generator);
    return x;
}

inline std::string kinError(PatchObject& object, float value, int index) {
    try {
        object.kin(value, index);
    } catch (const QelError& e) {
        return e.text();
    }
    return "";
}

inline bool say(PatchObject& object, const char* text) {
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, "%s", text);
    return object.conversate(buffer);
}

inline std::string sayError(PatchObject& object, const char* text) {
    try {
        say(object, text);
    } catch (const QelError& e) {
        return e.text();
    }
    return "";
}

}  // namespace delays::testing
