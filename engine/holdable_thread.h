// A worker thread that the command thread can park at its cycle boundary.
//
// hold() is a toggle used in pairs: the first call asks the worker to park and
// waits until it has; the second lets it go on. The worker calls answerHold()
// at the top of every cycle, so a held worker is always outside every object.
// Checking for a pending hold costs one atomic load.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/thread.h"

class HoldableThread {
public:
    // `cycle` is one pass of the worker's loop; it must call answerHold().
    HoldableThread(const char* label, std::function<void()> cycle);
    ~HoldableThread();

    void start();  // throws "Error: creation of new thread failed"
    void stop();   // cooperative: clear running, wake, join
    // The holding thread is raised to time-critical priority from the request
    // until the release (best effort, see platform::setCurrentThreadPriority).
    void hold();
    // hold() in two steps, so two threads can be asked at once and parked together.
    void requestHold();
    void awaitHold();
    // Ends a short sleep of the worker early (it has new work).
    void wake();
    bool running() const { return running_.load(std::memory_order_acquire); }
    bool held() const { return held_; }
    const char* label() const { return label_; }

    // The worker's name for tools (at most 15 characters) and its scheduling at creation.
    void setIdentity(const char* threadName, platform::Priority priority) {
        threadName_ = threadName;
        priority_ = priority;
    }

    // Worker side. True when the worker was parked.
    bool answerHold();
    // Sleeps up to `milliseconds`, waking early when a hold or stop is pending.
    void pacedSleep(int milliseconds);
    // The same up to an absolute time on the monotonic clock.
    void sleepUntil(std::chrono::steady_clock::time_point deadline);
    bool holdPending() const { return changeRequested_.load(std::memory_order_acquire); }

private:
    void raiseHolder();
    void lowerHolder();

    const char* label_;
    const char* threadName_ = nullptr;
    platform::Priority priority_ = platform::Priority::Normal;
    std::function<void()> cycle_;
    platform::RawThread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> changeRequested_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    // Generations of the handshake, so a new hold that follows a release at
    // once can never be mistaken for the old one.
    uint64_t requested_ = 0;
    std::atomic<uint64_t> acknowledged_{0};
    uint64_t released_ = 0;
    bool woken_ = false;
    bool requestPending_ = false;  // command thread only: asked, not yet parked
    bool held_ = false;            // command thread only
    bool holderRaised_ = false;    // command thread only
};
