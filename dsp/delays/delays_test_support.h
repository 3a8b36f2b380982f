// Helpers for the delay tests: run an object in blocks, catch its texts.
#pragma once

#include <malloc.h>

#include <string>
#include <vector>

#include "objects/core/testing/object_harness.h"

namespace delays::testing {

// In place, as the scheduler may run it.
inline std::vector<float> run(PatchObject& object, const std::vector<float>& input) {
    return harness::render(object, input, 0);
}

inline std::vector<float> ramp(size_t length) {
    std::vector<float> x(length);
    for (size_t i = 0; i < length; ++i) x[i] = float(i + 1);
    return x;
}

using harness::whiteNoise;

// Bytes the heap hands out now (small blocks and large mapped ones).
inline size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

using harness::kinError;
using harness::say;

inline std::string sayError(PatchObject& object, const char* text) {
    return harness::thrownText([&] { say(object, text); });
}

}  // namespace delays::testing
