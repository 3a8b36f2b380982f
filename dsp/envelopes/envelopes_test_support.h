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
    qelRegisterFamily_envelopes();
    return harness::makeOrThrow(name, settings);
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
    return harness::windowedSincReference(table, x, q);
}

}  // namespace envtest
