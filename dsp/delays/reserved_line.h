// A delay line's memory, reserved up front for its longest length (see
// platform::ReservedMemory): growing within it allocates nothing, so a time
// that arrives at audio time never allocates.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/reserved_memory.h"

namespace delays {

class ReservedLine {
public:
    float* data() const { return data_; }
    int64_t reserved() const { return reserved_; }

    // At least `elements` zero-filled floats, the first `keep` kept. False when refused.
    bool ensure(int64_t elements, int64_t keep) {
        if (elements <= reserved_) return true;
        platform::ReservedMemory memory;
        if (!memory.reserve(size_t(elements) * sizeof(float))) return false;
        float* line = static_cast<float*>(memory.data());
        if (keep > 0) std::copy(data_, data_ + keep, line);
        memory_ = std::move(memory);
        data_ = line;
        reserved_ = elements;
        return true;
    }

private:
    platform::ReservedMemory memory_;
    float* data_ = nullptr;
    int64_t reserved_ = 0;
};

}  // namespace delays
