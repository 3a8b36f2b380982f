/*
 * Holds one anonymous private mapping with a single owner; moving hands it over and leaves the
 * source empty.
 */
#include "platform/reserved_memory.h"

#include <sys/mman.h>

#include <utility>

namespace platform {

ReservedMemory::~ReservedMemory() { release(); }

ReservedMemory::ReservedMemory(ReservedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ReservedMemory& ReservedMemory::operator=(ReservedMemory&& other) noexcept {
    if (this != &other) {
        // The current mapping must go before its address is overwritten, or it could never be
        // unmapped.
        release();
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool ReservedMemory::reserve(size_t bytes) {
    release();
    // Zero bytes succeeds with a null address, since mmap rejects a zero length. The earlier
    // mapping is gone either way.
    if (bytes == 0) return true;
    // Not counted against the commit limit: only touched pages cost memory.
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return false;
    data_ = mapped;
    bytes_ = bytes;
    return true;
}

void ReservedMemory::release() {
    if (data_) munmap(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
}

}  // namespace platform
