/*
 * Defines pthread_mutex_lock for the whole process: a call is counted while counting is on and the
 * caller is marked as the audio thread, then passed to the next definition.
 */
#include "audio_thread_locks.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include "platform/thread.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> locks{0};
}  // namespace

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
namespace {
using LockFunction = int (*)(pthread_mutex_t*);
std::atomic<LockFunction> realLock{nullptr};
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    LockFunction lock = realLock.load(std::memory_order_relaxed);
    if (!lock) {
        // RTLD_NEXT looks past this definition, which would otherwise call itself. Two threads may
        // both do the lookup; they store the same address.
        lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        realLock.store(lock, std::memory_order_relaxed);
    }
    if (counting.load(std::memory_order_relaxed) && platform::onAudioThread())
        locks.fetch_add(1, std::memory_order_relaxed);
    return lock(mutex);
}

bool audio_thread_locks::counted() { return true; }
#else
bool audio_thread_locks::counted() { return false; }
#endif

void audio_thread_locks::count(bool on) { counting = on; }
long audio_thread_locks::taken() { return locks.load(); }
void audio_thread_locks::reset() { locks = 0; }
