// Holds the disk thread inside one pass until the fixture goes, so a test can
// act while nothing the disk thread does for others can happen.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "objects/core/disk_thread.h"

namespace harness {

class StalledDisk final : public disk::Job {
public:
    StalledDisk() {
        disk::add(this);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!entered_.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    }
    ~StalledDisk() { release(); }
    StalledDisk(const StalledDisk&) = delete;
    StalledDisk& operator=(const StalledDisk&) = delete;

    // Whether the disk thread is held (false when it never came within 10 s).
    bool holding() const { return entered_.load() && !released_.load(); }
    void release() {
        if (released_.exchange(true)) return;
        disk::remove(this);
    }

private:
    void serviceDisk() override {
        entered_.store(true);
        while (!released_.load()) std::this_thread::yield();
    }
    std::atomic<bool> entered_{false}, released_{false};
};

}  // namespace harness
