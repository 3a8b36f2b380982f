// Operations an object's `kin` hands from the audio thread to its HelperThread
// (starting or joining threads, opening ports). A paced cycle never waits for
// room: a full queue drops the operation and refuses once until the queue has
// drained. Offline renders wait for the helper instead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "objects/core/disk_thread.h"
#include "objects/core/engine_services.h"
#include "objects/core/helper_thread.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/spsc_ring.h"

// Any thread, the audio thread included: retries `tryPush` while offline
// renders wait for `helper`, then wakes it. False when a paced cycle (or a
// helper that never started) gave up on a full ring.
template <typename TryPush>
bool pushOrGiveUp(HelperThread& helper, TryPush&& tryPush) {
    while (!tryPush()) {
        if (!disk::unpaced() || !helper.started()) return false;
        helper.wake();
        std::this_thread::yield();
    }
    helper.wake();
    return true;
}

template <typename Op>
class DeferredOperations {
public:
    explicit DeferredOperations(size_t capacity) : ring_(capacity) {}

    // Audio thread. False when nothing was queued; `fullText` is refused the
    // first time a paced cycle finds the queue full.
    bool defer(const Op& op, HelperThread& helper, const char* fullText) {
        if (pending_.load(std::memory_order_acquire) == 0) fullReported_ = false;
        while (ring_.writable() == 0) {
            if (!disk::unpaced()) {
                if (fullReported_) return false;
                fullReported_ = true;
                return refusal::refuse(fullText);
            }
            helper.wake();
            std::this_thread::yield();
        }
        pending_.fetch_add(1, std::memory_order_acq_rel);
        ring_.push(&op, 1);
        helper.wake();
        return true;
    }

    // Helper thread: runs each queued operation; a QelError goes to the
    // engine's error list under the object's id.
    template <typename Run>
    void runQueued(Run&& run, EngineServices* engine, int id) {
        Op op;
        while (ring_.pop(&op, 1) == 1) {
            try {
                run(op);
            } catch (const QelError& error) {
                if (engine) engine->appendError(error.text(), id);
            }
            pending_.fetch_sub(1, std::memory_order_acq_rel);
        }
    }

    // Not the audio thread: waits until everything queued has run.
    void settle(HelperThread* helper) {
        if (!helper) return;
        while (pending_.load(std::memory_order_acquire) > 0) {
            helper->wake();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

private:
    SpscRing<Op> ring_;
    std::atomic<int> pending_{0};  // queued and not yet run
    bool fullReported_ = false;    // audio thread
};
