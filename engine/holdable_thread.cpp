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
        requested_ = acknowledged_ = released_ = 0;
    }
    held_ = false;
    running_.store(true, std::memory_order_release);
    const bool started = thread_.start([this] {
        while (running_.load(std::memory_order_acquire)) cycle_();
    });
    if (!started) {
        running_.store(false);
        throw QelError("Error: creation of new thread failed");
    }
}

void HoldableThread::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        running_.store(false, std::memory_order_release);
        released_ = requested_;  // a parked worker goes on and sees that it must end
        changeRequested_.store(false);
    }
    wake_.notify_all();
    thread_.join();
    held_ = false;
}

void HoldableThread::hold() {
    if (!running()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!held_) {
        ++requested_;
        changeRequested_.store(true, std::memory_order_release);
        wake_.notify_all();
        wake_.wait(lock, [this] { return acknowledged_ == requested_; });
        held_ = true;
    } else {
        released_ = requested_;
        changeRequested_.store(false, std::memory_order_release);
        held_ = false;
        lock.unlock();
        wake_.notify_all();
    }
}

void HoldableThread::answerHold() {
    if (!changeRequested_.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (acknowledged_ == requested_) return;
    acknowledged_ = requested_;
    wake_.notify_all();
    wake_.wait(lock, [this] { return released_ == acknowledged_ || !running_.load(std::memory_order_relaxed); });
}

void HoldableThread::pacedSleep(int milliseconds) {
    if (milliseconds <= 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] {
        return changeRequested_.load(std::memory_order_relaxed) || !running_.load(std::memory_order_relaxed);
    });
}
