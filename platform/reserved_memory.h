// A zero-filled block of address space reserved up front: the pages are only
// made when first touched, so a buffer may reserve the largest size it can
// ever need at no cost and later grow into it without allocating.
#pragma once

#include <cstddef>

namespace platform {

class ReservedMemory {
public:
    ReservedMemory() = default;
    ~ReservedMemory();
    ReservedMemory(const ReservedMemory&) = delete;
    ReservedMemory& operator=(const ReservedMemory&) = delete;
    ReservedMemory(ReservedMemory&& other) noexcept;
    ReservedMemory& operator=(ReservedMemory&& other) noexcept;

    // A new zero-filled reservation of `bytes`; false (and nothing held) when refused.
    bool reserve(size_t bytes);
    void* data() const { return data_; }
    size_t bytes() const { return bytes_; }

private:
    void release();
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace platform
