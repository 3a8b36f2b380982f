/*
 * Derives a wrapping 32-bit millisecond reading from the monotonic clock and counts sleeps per
 * thread.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {
namespace {

uint64_t monotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

const uint64_t processStart = monotonicMs();
thread_local unsigned long sleepCalls = 0;

}  // namespace

uint32_t msClock() { return uint32_t(monotonicMs() - processStart + 1); }

void sleepMs(int milliseconds) {
    if (milliseconds <= 0) return;
    ++sleepCalls;
    timespec duration{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in duration, so the loop
    // sleeps only the remainder.
    while (nanosleep(&duration, &duration) != 0) {
    }
}

unsigned long sleepsOnThisThread() { return sleepCalls; }

}  // namespace platform
