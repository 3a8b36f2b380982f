// Fixtures for the envelope tests: objects made the way the engine makes
// them, registered tables, block-wise running and text commands.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objects/core/testing/object_harness.h"

void qelRegisterFamily_envelopes();

namespace envtest {

using Settings = harness::Setup;

// Made the way the engine makes objects (see harness::make).
inline std::unique_ptr<PatchObject> make(const char* name, Settings settings = {}) {
    static const bool registered = [] {
        qelRegisterFamily_envelopes();
        return true;
    }();
    (void)registered;
    std::unique_ptr<PatchObject> object = harness::make(name, settings);
    if (!object) throw std::runtime_error(std::string("no type ") + name);
    return object;
}

struct Table : harness::Table {
    explicit Table(std::vector<float> data, float baseFreq = 0.0f, float loopStart = 0.0f, float loopEnd = 0.0f)
        : harness::Table(std::move(data), {0, baseFreq, loopStart, loopEnd}) {}
};

// Whole blocks until at least `samples` samples are out.
inline std::vector<float> run(PatchObject& object, int samples) {
    return harness::renderBlocks(object, size_t(std::max(samples, 0)));
}

// Sends a text command; returns the text it threw, or "" when none.
inline std::string command(PatchObject& object, const char* text) {
    return harness::thrownText([&] { EXPECT_FALSE(harness::say(object, text)); });
}

inline std::string thrownText(const std::function<void()>& action) {
    return harness::thrownText(action, "(nothing thrown)");
}

// The table read at quality q > 0 from its definition: a (2q + 1)-point sinc
// under a Hamming window, normalised by the weight sum; q = 0 is linear.
inline double referenceRead(const std::vector<float>& table, double x, int q) {
    const int n = int(table.size());
    const long i = long(x);
    const long double f = x - i;
    if (f == 0) return table[i % n];
    if (q == 0) return double((1 - f) * table[i % n] + f * table[(i + 1) % n]);
    const long double pi = 4.0L * std::atan(1.0L);
    long double weights = 0, values = 0;
    for (int l = -q; l <= q; ++l) {
        const long double d = l - f;
        const float h = float(0.54L - 0.46L * std::cos(2.0L * pi * (q + d) / (2 * q + 1)));
        const float s = float(std::sin(pi * d) * h / (pi * d));
        weights += s;
        values += table[((i + l) % n + n) % n] * (long double)s;
    }
    return double(values / weights);
}

}  // namespace envtest
