// Heap calls (operator new and delete) made by the calling thread, for tests
// that prove a path neither allocates nor frees while other threads may.
// Link thread_heap.cpp into the test binary: it replaces the global operators.
#pragma once

#include <cstddef>
#include <thread>

namespace harness {

size_t heapCallsOnThisThread();

// Marks the calling thread as the audio thread for its lifetime.
class AsAudioThread {
public:
    AsAudioThread();
    ~AsAudioThread();
    AsAudioThread(const AsAudioThread&) = delete;
    AsAudioThread& operator=(const AsAudioThread&) = delete;
};

// Runs `body` on a fresh thread marked as the audio thread; the heap calls it made.
template <class Body>
size_t heapCallsAtAudioTime(Body body) {
    size_t heapCalls = 0;
    std::thread([&] {
        AsAudioThread audio;
        const size_t before = heapCallsOnThisThread();
        body();
        heapCalls = heapCallsOnThisThread() - before;
    }).join();
    return heapCalls;
}

}  // namespace harness
