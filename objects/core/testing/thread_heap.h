// Heap calls (operator new and delete) made by the calling thread, for tests
// that prove a path neither allocates nor frees while other threads may.
// Link thread_heap.cpp into the test binary: it replaces the global operators.
#pragma once

#include <cstddef>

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

}  // namespace harness
