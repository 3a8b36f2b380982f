/*
 * Advances one shared atomic state by compare-and-swap; a thread that loses the race recomputes
 * from the value just stored.
 */
#include "platform/random.h"

#include <atomic>
#include <cstdint>

namespace platform {
namespace {
std::atomic<uint32_t> state{1};
}

int nextRandom() {
    uint32_t old = state.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = old * 214013u + 2531011u;
    } while (!state.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return int((next >> 16) & 0x7FFF);
}

}  // namespace platform
