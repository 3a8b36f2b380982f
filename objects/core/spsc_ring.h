// A lock-free ring of trivially copyable values between exactly one producer
// thread and one consumer thread. The storage is allocated once, up front, so
// neither side ever allocates, locks or waits.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

template <typename T>
class SpscRing {
public:
    explicit SpscRing(size_t capacity = 0) { reset(capacity); }

    // Neither side may run meanwhile.
    void reset(size_t capacity) {
        capacity_ = capacity;
        storage_ = capacity ? std::make_unique<T[]>(capacity + 1) : nullptr;
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
    }

    size_t capacity() const { return capacity_; }

    size_t readable() const {
        const size_t head = head_.load(std::memory_order_acquire);
        const size_t tail = tail_.load(std::memory_order_acquire);
        return head >= tail ? head - tail : head + slots() - tail;
    }
    size_t writable() const { return capacity_ - readable(); }

    // Producer: all `count` values or none.
    bool push(const T* values, size_t count) {
        if (count > writable()) return false;
        size_t head = head_.load(std::memory_order_relaxed);
        const size_t first = std::min(count, slots() - head);
        std::memcpy(storage_.get() + head, values, first * sizeof(T));
        std::memcpy(storage_.get(), values + first, (count - first) * sizeof(T));
        head += count;
        if (head >= slots()) head -= slots();
        head_.store(head, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest value without taking it, or null when empty.
    const T* front() const {
        if (readable() == 0) return nullptr;
        return storage_.get() + tail_.load(std::memory_order_relaxed);
    }

    // Consumer: up to `count` values; returns how many.
    size_t pop(T* values, size_t count) {
        count = std::min(count, readable());
        size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t first = std::min(count, slots() - tail);
        std::memcpy(values, storage_.get() + tail, first * sizeof(T));
        std::memcpy(values + first, storage_.get(), (count - first) * sizeof(T));
        tail += count;
        if (tail >= slots()) tail -= slots();
        tail_.store(tail, std::memory_order_release);
        return count;
    }

    // Consumer: drops everything queued.
    void discard() { tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release); }

private:
    size_t slots() const { return capacity_ + 1; }
    size_t capacity_ = 0;
    std::unique_ptr<T[]> storage_;
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};
