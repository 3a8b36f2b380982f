/*
 * Runs registered jobs one after another on a single background thread, in passes about 5 ms apart
 * or sooner after wake(). The first add() starts the thread, which then loops without end.
 * jobsLock is held through each pass, so add() and remove() block while jobs work, whereas wake()
 * takes no lock.
 */
#include "objects/core/disk_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/thread.h"

namespace disk {

namespace {

constexpr auto kPassInterval = std::chrono::milliseconds(5);

struct DiskThread {
    std::mutex jobsLock;  // held for a whole pass: remove() waits for it
    std::vector<Job*> jobs;
    std::mutex wakeLock;
    std::condition_variable wakeUp;
    std::atomic<bool> woken{false};
    platform::RawThread thread;
    bool started = false;

    void run() {
        platform::nameCurrentThread("qel-disk");
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(jobsLock);
                for (Job* job : jobs) job->serviceDisk();
            }
            std::unique_lock<std::mutex> guard(wakeLock);
            wakeUp.wait_for(guard, kPassInterval, [this] { return woken.load(std::memory_order_acquire); });
            // Cleared before the next pass, so a wake() arriving while jobs run sets it again and
            // the following wait returns at once.
            woken.store(false, std::memory_order_relaxed);
        }
    }
};

// Lives as long as the process: recorders may still be finished at its end.
DiskThread& instance() {
    static DiskThread* thread = new DiskThread;
    return *thread;
}

// Outside a paced cycle (tools, tests) nothing is lost to a slow disk.
std::atomic<bool> unpacedCycle{true};

}  // namespace

bool add(Job* job) {
    DiskThread& disk = instance();
    std::lock_guard<std::mutex> guard(disk.jobsLock);
    if (!disk.started) {
        disk.started = disk.thread.start([&disk] { disk.run(); }, 1u << 20, platform::Priority::Normal);
        if (!disk.started) return false;
    }
    if (std::find(disk.jobs.begin(), disk.jobs.end(), job) == disk.jobs.end()) disk.jobs.push_back(job);
    return true;
}

// Must not be called from within serviceDisk(), whose pass already holds the non-recursive
// jobsLock.
void remove(Job* job) {
    DiskThread& disk = instance();
    std::lock_guard<std::mutex> guard(disk.jobsLock);
    disk.jobs.erase(std::remove(disk.jobs.begin(), disk.jobs.end(), job), disk.jobs.end());
}

void wake() {
    DiskThread& disk = instance();
    // Only the call that turns the flag on notifies. A notify that falls between the waiter's
    // check and its sleep is made up for by the timeout.
    if (disk.woken.exchange(true, std::memory_order_acq_rel)) return;
    disk.wakeUp.notify_one();
}

void setUnpaced(bool unpaced) { unpacedCycle.store(unpaced, std::memory_order_relaxed); }
bool unpaced() { return unpacedCycle.load(std::memory_order_relaxed); }

}  // namespace disk
