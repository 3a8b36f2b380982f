#include "engine/claims.h"

#include <thread>

#include "platform/clock.h"

void Claims::pause(int& tries, bool mayBlock) {
    // Most conflicts last one short call: spin briefly before sleeping. The
    // audio thread never sleeps: no other thread does long work under a claim,
    // so it only spins and yields.
    if (++tries < 64) {
        __builtin_ia32_pause();
    } else if (tries < 128 || !mayBlock) {
        std::this_thread::yield();
    } else {
        platform::sleepMs(1);
    }
}

void Claims::settle(int self, uint32_t id) {
    std::atomic<uint32_t>& mine = words_[self];
    for (;;) {
        bool conflict = false;
        bool higherHoldsIt = false;
        for (int other = 0; other < 3; ++other) {
            if (other == self || !isHeldBy(other, id)) continue;
            conflict = true;
            if (other < self) higherHoldsIt = true;
        }
        if (!conflict) return;
        int tries = 0;
        if (!higherHoldsIt) {
            // Only lower threads name it: they step back or finish their call.
            for (int other = self + 1; other < 3; ++other)
                while (isHeldBy(other, id)) pause(tries, self != int(ClaimThread::Audio));
            return;
        }
        mine.store(kIdle[self], std::memory_order_seq_cst);
        for (int other = 0; other < 3; ++other) {
            if (other == self) continue;
            while (isHeldBy(other, id)) pause(tries, self != int(ClaimThread::Audio));
        }
        mine.store(id, std::memory_order_seq_cst);
    }
}
