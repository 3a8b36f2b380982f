// Serialises calls into one object across the engine's three threads without
// locks: each thread publishes the id of the object it is about to enter in its
// own word, then checks the other words. On a conflict a fixed precedence
// decides (audio, then control, then command): the higher thread waits until the
// other word changes, the lower one steps back to its idle value and retries.
// Different objects run in parallel; an object is never entered by two threads.
#pragma once

#include <atomic>
#include <cstdint>

enum class ClaimThread { Audio = 0, Control = 1, Command = 2 };

class Claims {
public:
    static constexpr uint32_t kIdle[3] = {0xFFFE, 0xFFFF, 0xFFFD};

    // The common case inline: publish the word (a sequentially consistent
    // store, which orders it before the loads that follow), and find nobody
    // else naming the object.
    void claim(ClaimThread thread, uint32_t id) {
        const int self = int(thread);
        std::atomic<uint32_t>& mine = words_[self];
        // Already ours: nobody else can have entered since we published it.
        if (mine.load(std::memory_order_relaxed) == id) return;
        mine.store(id, std::memory_order_seq_cst);
        if (id == kIdle[self]) return;
        if (heldByOther(self, id)) [[unlikely]] settle(self, id);
    }
    void release(ClaimThread thread) { claim(thread, kIdle[int(thread)]); }

    // The audio thread keeps the object whose `process` sends control values
    // (sendNow, sendSamples) claimed here while its own word moves on to the
    // targets, so no other thread enters that object meanwhile.
    void holdOuter(uint32_t id) { outer_.store(id, std::memory_order_seq_cst); }
    void releaseOuter() { outer_.store(kIdle[0], std::memory_order_seq_cst); }

    uint32_t word(ClaimThread thread) const { return words_[int(thread)].load(); }

private:
    bool isHeldBy(int other, uint32_t id) const {
        return words_[other].load(std::memory_order_seq_cst) == id ||
               (other == 0 && outer_.load(std::memory_order_seq_cst) == id);
    }
    // All four words at once, without a branch per word: they share one line,
    // and reading our own word as well is harmless.
    bool heldByOther(int self, uint32_t id) const {
        const bool audio = (words_[0].load(std::memory_order_seq_cst) == id) |
                           (outer_.load(std::memory_order_seq_cst) == id);
        const bool control = words_[1].load(std::memory_order_seq_cst) == id;
        const bool command = words_[2].load(std::memory_order_seq_cst) == id;
        return ((self != 0) & audio) | ((self != 1) & control) | ((self != 2) & command);
    }
    // Our word names `id` and another thread's names it too: precedence decides.
    void settle(int self, uint32_t id);
    static void pause(int& tries, bool mayBlock);

    // All four words on one cache line: a claim reads them all after its store.
    alignas(64) std::atomic<uint32_t> words_[3] = {kIdle[0], kIdle[1], kIdle[2]};
    std::atomic<uint32_t> outer_{kIdle[0]};
};
