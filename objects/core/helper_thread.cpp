/*
 * Runs one callback on its own thread, paced by a semaphore. wake() posts it; run() waits for a
 * post or the deadline, then makes and counts one pass. The destructor joins, so whatever the
 * callback uses must outlive that.
 */
#include "objects/core/helper_thread.h"

#include <cerrno>
#include <ctime>

HelperThread::HelperThread(const char* name, std::function<void()> pass, int intervalMs)
    : name_(name), pass_(std::move(pass)), intervalMs_(intervalMs) {
    sem_init(&wakeUp_, 0, 0);
}

HelperThread::~HelperThread() {
    if (started()) {
        stopping_.store(true, std::memory_order_release);
        sem_post(&wakeUp_);
        thread_.join();
    }
    sem_destroy(&wakeUp_);
}

bool HelperThread::start() {
    if (started()) return true;
    const bool ok = thread_.start([this] { run(); }, 1u << 20, platform::Priority::Normal);
    started_.store(ok, std::memory_order_release);
    return ok;
}

void HelperThread::wake() { sem_post(&wakeUp_); }

void HelperThread::run() {
    platform::nameCurrentThread(name_);
    for (;;) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += long(intervalMs_ % 1000) * 1000000L;
        // The carry is taken before the remainder: 980000000 ns plus 50 ms is 1030000000, so one
        // second moves over and 30000000 ns stay.
        until.tv_sec += intervalMs_ / 1000 + until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        while (sem_timedwait(&wakeUp_, &until) != 0 && errno == EINTR) {
        }
        while (sem_trywait(&wakeUp_) == 0) {  // wakes that piled up need one pass
        }
        pass_();
        passes_.fetch_add(1, std::memory_order_acq_rel);
        // Tested after the pass, so work queued before destruction still gets a last one.
        if (stopping_.load(std::memory_order_acquire)) return;
    }
}
