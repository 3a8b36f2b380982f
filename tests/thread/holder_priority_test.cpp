// The thread that holds a worker runs at time-critical priority while it holds
// and goes back to normal when it releases; where real time is not allowed
// (the process class, QEL_NO_REALTIME, a refusal) it stays normal and the hold
// still works.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "engine/holdable_thread.h"
#include "platform/thread.h"

namespace {

struct Scheduling {
    int policy = -1;
    int priority = -1;
};

Scheduling currentScheduling() {
    Scheduling now;
    sched_param parameters{};
    pthread_getschedparam(pthread_self(), &now.policy, &parameters);
    now.priority = parameters.sched_priority;
    return now;
}

// Whether the calling thread may use SCHED_FIFO at the audio priority; leaves it normal.
bool mayRunFifo() {
    sched_param parameters{};
    parameters.sched_priority = platform::kAudioFifoPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) != 0) return false;
    parameters.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
    return true;
}

enum class Limit { None, NormalProcessClass, NoRealtimeSetting, Refused };

struct Seen {
    bool fifoAllowed = false;
    Scheduling before, whileHeld, after;
    int parks = 0;
};

// Holds a running worker once from a fresh thread and reads that thread's
// scheduling before, during and after the hold.
Seen holdOnceFromAFreshThread(Limit limit) {
    platform::setProcessRealtime(limit != Limit::NormalProcessClass);
    if (limit == Limit::NoRealtimeSetting) setenv("QEL_NO_REALTIME", "1", 1);
    std::atomic<int> parks{0};
    std::unique_ptr<HoldableThread> worker;
    worker = std::make_unique<HoldableThread>("worker", [&] {
        if (worker->answerHold()) parks.fetch_add(1);
        worker->pacedSleep(1);
    });
    worker->start();
    Seen seen;
    std::thread holder([&] {
        // Only this thread loses its privileges: the raw call is per thread.
        if (limit == Limit::Refused) {
            EXPECT_EQ(syscall(SYS_setresuid, 65534, 65534, 65534), 0);
        }
        seen.fifoAllowed = mayRunFifo();
        seen.before = currentScheduling();
        worker->hold();
        seen.whileHeld = currentScheduling();
        worker->hold();
        seen.after = currentScheduling();
    });
    holder.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (parks.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    worker->stop();
    seen.parks = parks.load();
    unsetenv("QEL_NO_REALTIME");
    platform::setProcessRealtime(false);
    return seen;
}

TEST(HolderPriority, TheHolderRunsTimeCriticalOnlyWhileItHolds) {
    if (platform::realtimeDisabled()) GTEST_SKIP() << "QEL_NO_REALTIME=1 is set for the whole run";
    const Seen seen = holdOnceFromAFreshThread(Limit::None);
    EXPECT_EQ(seen.parks, 1);
    EXPECT_EQ(seen.before.policy, SCHED_OTHER);
    EXPECT_EQ(seen.after.policy, SCHED_OTHER);
    if (seen.fifoAllowed) {
        EXPECT_EQ(seen.whileHeld.policy, SCHED_FIFO);
        EXPECT_EQ(seen.whileHeld.priority, platform::kAudioFifoPriority);
    } else {
        EXPECT_EQ(seen.whileHeld.policy, SCHED_OTHER);  // refused: nothing changes
    }
}

TEST(HolderPriority, WithoutRealTimeTheHolderStaysNormalAndTheHoldStillWorks) {
    const struct {
        Limit limit;
        const char* name;
    } cases[] = {
        {Limit::NormalProcessClass, "normal process class"},
        {Limit::NoRealtimeSetting, "QEL_NO_REALTIME=1"},
        {Limit::Refused, "refused (EPERM)"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const Seen seen = holdOnceFromAFreshThread(each.limit);
        EXPECT_EQ(seen.parks, 1);
        if (each.limit == Limit::Refused && seen.fifoAllowed) {
            // The process's RLIMIT_RTPRIO lets ordinary users run FIFO here: no refusal to see.
            continue;
        }
        EXPECT_EQ(seen.before.policy, SCHED_OTHER);
        EXPECT_EQ(seen.whileHeld.policy, SCHED_OTHER);
        EXPECT_EQ(seen.after.policy, SCHED_OTHER);
    }
}

}  // namespace
