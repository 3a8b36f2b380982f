// The one millisecond clock: unsigned 32-bit milliseconds of the monotonic
// clock since process start, plus 1. It wraps after 49.7 days, so compare
// readings only through the helpers below.
#pragma once

#include <cstdint>

namespace platform {

uint32_t msClock();

// Milliseconds from `earlier` to `later`, correct across one wrap.
inline uint32_t msSince(uint32_t later, uint32_t earlier) { return later - earlier; }
inline bool msReached(uint32_t now, uint32_t deadline) { return int32_t(now - deadline) >= 0; }

void sleepMs(int milliseconds);
// How many sleepMs calls the calling thread has made (tests prove a thread never sleeps).
unsigned long sleepsOnThisThread();

}  // namespace platform
