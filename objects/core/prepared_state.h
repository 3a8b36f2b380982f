// State an object needs to grow while it is on the audio thread (buffers, FFT
// plans, rings sized by a value that arrives there), made on the disk thread
// instead. The owner asks for the state of a size, collects it at a block
// boundary once it is ready and retires what it replaced: allocation and
// freeing both happen on the disk thread. While the cycle runs unpaced an
// owner that must not go on without the state waits for it.
//
// The owner side (ask, drop, collect, retire) is one thread at a time: the
// object's own. Only the disk thread makes and frees.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "objects/core/disk_thread.h"

template <typename State>
class PreparedState final : private disk::Job {
public:
    struct Prepared {
        int64_t size = 0;
        std::unique_ptr<State> state;  // null: making it ran out of memory
        Prepared* next = nullptr;
    };
    // Called on the disk thread; may throw std::bad_alloc.
    using Maker = std::function<std::unique_ptr<State>(int64_t size)>;

    explicit PreparedState(Maker make) : make_(std::move(make)) { diskThread_ = disk::add(this); }
    ~PreparedState() {
        if (diskThread_) disk::remove(this);
        delete ready_.exchange(nullptr);
        freeRetired();
    }
    PreparedState(const PreparedState&) = delete;
    PreparedState& operator=(const PreparedState&) = delete;

    // Asks for the state of `size` (>= 0), in place of any earlier ask.
    void ask(int64_t size) {
        if (size == asked_) return;
        asked_ = size;
        wanted_.store(size, std::memory_order_release);
        disk::wake();
    }
    // Forgets the ask; a state made for it meanwhile is retired when it comes.
    void drop() {
        asked_ = -1;
        wanted_.store(-1, std::memory_order_release);
    }
    bool asked() const { return asked_ >= 0; }

    // The state asked for, once it is ready (null before; its `state` null if
    // it could not be made). With `wait` it returns only when it is there.
    // States made for an older ask are retired. Call it every block: it
    // also hands back what arrives after a drop.
    Prepared* collect(bool wait) {
        for (;;) {
            Prepared* ready = ready_.load(std::memory_order_relaxed) ? ready_.exchange(nullptr, std::memory_order_acq_rel) : nullptr;
            if (ready) {
                if (ready->size == asked_) {
                    asked_ = -1;
                    return ready;
                }
                retire(ready);
            }
            if (!wait || asked_ < 0) return nullptr;
            if (!diskThread_) {
                serviceDisk();
            } else {
                disk::wake();
                std::this_thread::yield();
            }
        }
    }

    // Hands a collected record (now holding whatever the owner swapped out
    // of itself) to the disk thread to free.
    void retire(Prepared* done) {
        done->next = retired_.load(std::memory_order_relaxed);
        while (!retired_.compare_exchange_weak(done->next, done, std::memory_order_release,
                                               std::memory_order_relaxed)) {
        }
        disk::wake();
    }

private:
    void serviceDisk() override {
        freeRetired();
        const int64_t size = wanted_.exchange(-1, std::memory_order_acq_rel);
        if (size < 0) return;
        Prepared* made = new (std::nothrow) Prepared;
        if (!made) {
            int64_t none = -1;  // try again on the next pass unless a newer ask came
            wanted_.compare_exchange_strong(none, size, std::memory_order_acq_rel);
            return;
        }
        made->size = size;
        try {
            made->state = make_(size);
        } catch (const std::bad_alloc&) {
            made->state.reset();
        }
        delete ready_.exchange(made, std::memory_order_acq_rel);
    }

    void freeRetired() {
        Prepared* list = retired_.exchange(nullptr, std::memory_order_acquire);
        while (list) {
            Prepared* next = list->next;
            delete list;
            list = next;
        }
    }

    Maker make_;
    bool diskThread_ = false;
    int64_t asked_ = -1;  // the owner's own view
    std::atomic<int64_t> wanted_{-1};
    std::atomic<Prepared*> ready_{nullptr};
    std::atomic<Prepared*> retired_{nullptr};
};
