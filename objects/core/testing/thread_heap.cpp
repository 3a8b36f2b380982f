/*
 * Counts heap calls per thread by replacing the global operator new and delete with versions built
 * on malloc and free. The count is thread-local, so other threads never disturb it and no lock is
 * needed. It only grows: callers take the difference of two readings made on the same thread.
 */
#include "objects/core/testing/thread_heap.h"

#include <cstdlib>
#include <new>

#include "platform/thread.h"

namespace {
thread_local size_t heapCalls = 0;

void* allocate(size_t size) {
    ++heapCalls;
    // malloc(0) may return null, which would look like exhausted memory here, so zero becomes one
    // byte.
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ++heapCalls;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    ++heapCalls;
    return std::malloc(size ? size : 1);
}
void operator delete(void* block) noexcept {
    // Deleting null frees nothing and is not counted; a new with its delete counts as 2.
    if (block) ++heapCalls;
    std::free(block);
}
void operator delete[](void* block) noexcept {
    if (block) ++heapCalls;
    std::free(block);
}
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete[](block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete[](block); }

namespace harness {

size_t heapCallsOnThisThread() { return heapCalls; }

AsAudioThread::AsAudioThread() { platform::markAudioThread(true); }
AsAudioThread::~AsAudioThread() { platform::markAudioThread(false); }

}  // namespace harness
