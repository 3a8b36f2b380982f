// A helper thread for work the audio thread hands off (writes to a child
// process's pipe, network sends): the producer queues into a lock-free ring
// of its own and calls wake(), which takes no lock and never waits. The
// thread runs `pass` after every wake and at least every `intervalMs`.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <functional>

#include "platform/thread.h"

class HelperThread {
public:
    HelperThread(const char* name, std::function<void()> pass, int intervalMs = 50);
    ~HelperThread();  // stops and joins
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Not from the audio thread (it creates the thread). False when refused.
    bool start();
    bool started() const { return started_.load(std::memory_order_acquire); }
    // Any thread, the audio thread included.
    void wake();
    // The passes completed so far (producers that must wait count on it).
    unsigned long passes() const { return passes_.load(std::memory_order_acquire); }

private:
    void run();

    const char* name_;
    std::function<void()> pass_;
    int intervalMs_;
    sem_t wakeUp_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned long> passes_{0};
    platform::RawThread thread_;
};
