/*
 * Creates joinable pthreads with their own stack size and scheduling, changes the calling thread's
 * scheduling, and counts file and channel accesses made on marked threads. The two ways to real
 * time, RawThread::start and setCurrentThreadPriority, take their priority from fifoPriority and
 * request the memory lock on success. The process-wide real-time flag is only stored and read
 * back; it influences neither of them.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Callers handle Normal themselves; here it would get 60, as Control does.
int fifoPriority(Priority priority) {
    return priority == Priority::TimeCritical ? kAudioFifoPriority : kControlFifoPriority;
}

std::atomic<bool> processRealtimeWanted{false};
std::atomic<bool> memoryLocked{false};
thread_local bool audioThreadMark = false;
std::atomic<unsigned long> audioFileAccesses{0};
std::atomic<unsigned long> audioChannelIos{0};

// Sanitizers reserve terabytes of shadow memory: never lock those builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMayLockMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMayLockMemory = false;
#else
constexpr bool kMayLockMemory = true;
#endif
#else
constexpr bool kMayLockMemory = true;
#endif

void lockMemoryOnce() {
    // exchange lets one caller through even when two threads are granted real time together; the
    // flag is set before the call, so a refusal is not retried.
    if (!kMayLockMemory || memoryLocked.exchange(true)) return;
    // Pages are locked as they are touched, so nothing large is made resident.
    mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT);
}

}  // namespace

// The thread runs this object's body_, so destruction waits until the body has returned.
RawThread::~RawThread() { join(); }

void* RawThread::trampoline(void* self) {
    static_cast<RawThread*>(self)->body_();
    return nullptr;
}

bool RawThread::start(std::function<void()> body, unsigned stackBytes, Priority priority) {
    // A body that has ended still counts as started until join() is called.
    if (started_) return false;
    // Stored before pthread_create, since the new thread may run it at once.
    body_ = std::move(body);
    const bool realtime = priority != Priority::Normal && !realtimeDisabled();
    // Attempt 0 asks for SCHED_FIFO, attempt 1 for SCHED_OTHER: a Control thread refused priority
    // 60 is tried again as a normal one, and a Normal thread begins at attempt 1.
    for (int attempt = realtime ? 0 : 1; attempt < 2; ++attempt) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        pthread_attr_setstacksize(&attributes, stackBytes);
        // Without this the policy and priority set below would be ignored.
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        sched_param parameters{};
        if (attempt == 0) {
            parameters.sched_priority = fifoPriority(priority);
            pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
        } else {
            pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
        }
        pthread_attr_setschedparam(&attributes, &parameters);
        pthread_t thread;
        const int result = pthread_create(&thread, &attributes, &RawThread::trampoline, this);
        pthread_attr_destroy(&attributes);
        if (result == 0) {
            handle_ = thread;
            started_ = true;
            if (attempt == 0) lockMemoryOnce();
            return true;
        }
    }
    return false;
}

void RawThread::join() {
    if (!started_) return;
    pthread_join(pthread_t(handle_), nullptr);
    started_ = false;
}

// Read from the environment at each call; only exactly "1" counts.
bool realtimeDisabled() {
    const char* setting = std::getenv("QEL_NO_REALTIME");
    return setting && std::strcmp(setting, "1") == 0;
}

void setCurrentThreadPriority(Priority priority) {
    sched_param parameters{};
    if (priority != Priority::Normal) {
        if (realtimeDisabled()) return;
        parameters.sched_priority = fifoPriority(priority);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0) lockMemoryOnce();
    } else {
        int policy = 0;
        sched_param current{};
        if (pthread_getschedparam(pthread_self(), &policy, &current) == 0 && policy != SCHED_OTHER)
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
    }
}

void setProcessRealtime(bool realtime) { processRealtimeWanted.store(realtime, std::memory_order_relaxed); }

bool processRealtime() { return processRealtimeWanted.load(std::memory_order_relaxed); }

void nameCurrentThread(const char* name) {
    char shortName[16] = {};
    // Leaves the sixteenth byte zero; a longer name would be refused by pthread_setname_np, not
    // shortened.
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

void markAudioThread(bool audio) { audioThreadMark = audio; }

bool onAudioThread() { return audioThreadMark; }

void noteFileAccess() {
    if (audioThreadMark) audioFileAccesses.fetch_add(1, std::memory_order_relaxed);
}

unsigned long audioThreadFileAccesses() { return audioFileAccesses.load(std::memory_order_relaxed); }

void noteChannelIo() {
    if (audioThreadMark) audioChannelIos.fetch_add(1, std::memory_order_relaxed);
}

unsigned long audioThreadChannelIos() { return audioChannelIos.load(std::memory_order_relaxed); }

}  // namespace platform
