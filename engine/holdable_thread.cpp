/*
 * Runs cycle_ over and over on its own thread and lets a controlling thread park it. A hold is a
 * handshake of counters: the holder raises requested_, the worker answers in acknowledged_ from
 * answerHold and waits there until released_ catches up. The cycle must therefore reach answerHold
 * regularly, and should sleep through pacedSleep or sleepUntil, which a request cuts short. start,
 * stop and the hold calls belong to one thread, because held_ and requestPending_ are read without
 * the mutex and the raised priority is the caller's own.
 */
#include "engine/holdable_thread.h"

#include <chrono>

#include "objects/core/qel_error.h"

HoldableThread::HoldableThread(const char* label, std::function<void()> cycle)
    : label_(label), cycle_(std::move(cycle)) {}

HoldableThread::~HoldableThread() { stop(); }

void HoldableThread::start() {
    if (running()) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        changeRequested_.store(false);
        requested_ = released_ = 0;
        acknowledged_.store(0);
    }
    held_ = false;
    requestPending_ = false;
    // Set before the thread starts, because the worker's loop tests it first and would otherwise
    // end at once.
    running_.store(true, std::memory_order_release);
    const bool started = thread_.start(
        [this] {
            if (threadName_) platform::nameCurrentThread(threadName_);
            while (running_.load(std::memory_order_acquire)) cycle_();
        },
        8u << 20, priority_);
    if (!started) {
        running_.store(false);
        throw QelError("Error: creation of new thread failed");
    }
}

void HoldableThread::stop() {
    if (!thread_.joinable()) return;
    {
        // Changing the flags under the mutex keeps a worker from missing the wake-up between
        // testing its condition and falling asleep.
        std::lock_guard<std::mutex> guard(mutex_);
        running_.store(false, std::memory_order_release);
        released_ = requested_;  // a parked worker goes on and sees that it must end
        changeRequested_.store(false);
    }
    wake_.notify_all();
    thread_.join();
    held_ = false;
    requestPending_ = false;
    lowerHolder();
}

void HoldableThread::hold() {
    if (!running()) return;
    // hold() is a toggle: called while the worker is parked, it releases it.
    if (held_) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            released_ = requested_;
            changeRequested_.store(false, std::memory_order_release);
            held_ = false;
        }
        wake_.notify_all();
        lowerHolder();
        return;
    }
    requestHold();
    awaitHold();
}

// Asks without waiting, so several workers can be asked first and then awaited while they all
// approach their boundaries.
void HoldableThread::requestHold() {
    if (!running() || held_ || requestPending_) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++requested_;
        changeRequested_.store(true, std::memory_order_release);
    }
    requestPending_ = true;
    raiseHolder();
    wake_.notify_all();
}

void HoldableThread::raiseHolder() {
    // The holder runs at the audio thread's priority until it releases, so
    // nothing of lower priority delays the handshake or the change made
    // meanwhile. Only while the process may run real time: never above the
    // workers' own scheduling.
    if (holderRaised_ || !platform::processRealtime()) return;
    platform::setCurrentThreadPriority(platform::Priority::TimeCritical);
    holderRaised_ = true;
}

// Must run on the thread that called raiseHolder, since it changes the current thread's priority.
void HoldableThread::lowerHolder() {
    if (!holderRaised_) return;
    holderRaised_ = false;
    platform::setCurrentThreadPriority(platform::Priority::Normal);
}

void HoldableThread::awaitHold() {
    if (!requestPending_) return;
    requestPending_ = false;
    // A busy worker reaches its cycle boundary within one block: spin a
    // little before sleeping, since waking a sleeping thread costs more.
    const uint64_t wanted = requested_;
    for (int spin = 0; spin < 4000 && acknowledged_.load(std::memory_order_acquire) != wanted; ++spin)
        __builtin_ia32_pause();
    std::unique_lock<std::mutex> lock(mutex_);
    // Also passed after a successful spin, which just shortens the wait. Relaxed order is enough
    // because acknowledged_ is written under this mutex.
    wake_.wait(lock, [&] { return acknowledged_.load(std::memory_order_relaxed) == wanted; });
    held_ = true;
}

// woken_ remembers a call made while the worker is busy, so its next sleep returns at once.
void HoldableThread::wake() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

bool HoldableThread::answerHold() {
    // Lets a cycle with no request pending go on without taking the mutex.
    if (!changeRequested_.load(std::memory_order_acquire)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (acknowledged_.load(std::memory_order_relaxed) == requested_) return false;
    // A copy, because the holder may release and ask again before this thread wakes: with
    // released_ 1 and requested_ 2, the wait for 1 still ends and the next call answers 2.
    const uint64_t answered = requested_;
    acknowledged_.store(answered, std::memory_order_release);
    wake_.notify_all();
    wake_.wait(lock, [&] { return released_ == answered || !running_.load(std::memory_order_relaxed); });
    return true;
}

void HoldableThread::pacedSleep(int milliseconds) {
    if (milliseconds <= 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] {
        return woken_ || changeRequested_.load(std::memory_order_relaxed) || !running_.load(std::memory_order_relaxed);
    });
    // Cleared whatever ended the wait, so one wake() cuts short one sleep at most.
    woken_ = false;
}

void HoldableThread::sleepUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_until(lock, deadline, [this] {
        return woken_ || changeRequested_.load(std::memory_order_relaxed) || !running_.load(std::memory_order_relaxed);
    });
    woken_ = false;
}
