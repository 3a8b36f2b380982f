#include "objects/core/kout_ring.h"

#include <cstdio>
#include <cstring>

namespace {
// A staged word: value bits 0-31, id 32-47, merging 48, position 49-62 (its
// low bits), filled 63. Zero is an empty slot.
constexpr uint64_t kFilled = uint64_t(1) << 63;
constexpr uint64_t kMerging = uint64_t(1) << 48;
constexpr int kPositionShift = 49;
constexpr uint32_t kPositionMask = (1u << 14) - 1;

uint64_t stagedWord(uint32_t position, int id, uint32_t bits, bool merging) {
    return kFilled | (uint64_t(position & kPositionMask) << kPositionShift) | (merging ? kMerging : 0) |
           (uint64_t(uint16_t(id)) << 32) | bits;
}
bool holds(uint64_t word, uint32_t position) {
    return (word & kFilled) && ((word >> kPositionShift) & kPositionMask) == (position & kPositionMask);
}
uint16_t idOf(uint64_t word) { return uint16_t(word >> 32); }
uint32_t bitsOf(uint64_t word) { return uint32_t(word); }

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
}  // namespace

KoutRing& KoutRing::instance() {
    static KoutRing ring;
    return ring;
}

void KoutRing::write(int id, float value) { put(id, bitsOf(value), true); }

void KoutRing::append(int id, float value) { put(id, bitsOf(value), false); }

void KoutRing::put(int id, uint32_t bits, bool merging) {
    if (staging_.enter()) {
        stage(id, bits, merging);
        staging_.leave();
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    moveStagedLocked(true);
    if (merging)
        writeLocked(id, bits);
    else
        push(id, bits);
}

void KoutRing::writeLocked(int id, uint32_t bits) {
    for (int at = read_; at != write_; at = (at + 3) % kCells) {
        if (cells_[at] == static_cast<uint16_t>(id)) {
            cells_[(at + 1) % kCells] = static_cast<uint16_t>(bits & 0xFFFF);
            cells_[(at + 2) % kCells] = static_cast<uint16_t>(bits >> 16);
            return;
        }
    }
    push(id, bits);
}

void KoutRing::push(int id, uint32_t bits) {
    // With more than 682 entries pending between two drains the ring would
    // overrun: the oldest pending entry then gives way, keeping the ring whole.
    const int used = (write_ - read_ + kCells) % kCells;
    if (used + 3 >= kCells) read_ = (read_ + 3) % kCells;
    for (uint16_t cell : {static_cast<uint16_t>(id), static_cast<uint16_t>(bits & 0xFFFF),
                          static_cast<uint16_t>(bits >> 16)}) {
        cells_[write_] = cell;
        write_ = (write_ + 1) % kCells;
    }
}

// Lock-free, never waits. A merging write goes into the first staged merging
// entry of its object: moved in, both would have set the same entry of the
// ring, so the result is the same while the ring has room.
void KoutRing::stage(int id, uint32_t bits, bool merging) {
    const uint32_t write = stagedWrite_.load(std::memory_order_relaxed);
    uint32_t read = stagedRead_.load(std::memory_order_acquire);
    if (write - read > kStaged) read = write - kStaged;
    if (merging) {
        for (uint32_t at = read; at != write; ++at) {
            std::atomic<uint64_t>& slot = staged_[at % kStaged];
            uint64_t word = slot.load(std::memory_order_acquire);
            if (!holds(word, at) || !(word & kMerging) || idOf(word) != uint16_t(id)) continue;
            // Fails only when the mover took it meanwhile: then look further.
            if (slot.compare_exchange_strong(word, stagedWord(at, id, bits, true), std::memory_order_acq_rel))
                return;
        }
    }
    // When full this overwrites the oldest entry; the mover sees its position
    // changed and passes over it.
    staged_[write % kStaged].store(stagedWord(write, id, bits, merging), std::memory_order_release);
    stagedWrite_.store(write + 1, std::memory_order_release);
}

void KoutRing::moveStagedLocked(bool keep) {
    uint32_t read = stagedRead_.load(std::memory_order_relaxed);
    const uint32_t write = stagedWrite_.load(std::memory_order_acquire);
    if (write - read > kStaged) read = write - kStaged;
    for (; read != write; ++read) {
        std::atomic<uint64_t>& slot = staged_[read % kStaged];
        uint64_t word = slot.load(std::memory_order_acquire);
        // A failed exchange means a merge changed the value or a newer entry
        // took the slot: try again with what is there now.
        while (holds(word, read) && !slot.compare_exchange_weak(word, 0, std::memory_order_acq_rel)) {}
        if (!holds(word, read)) continue;
        if (!keep) continue;
        if (word & kMerging) writeLocked(idOf(word), bitsOf(word));
        else push(idOf(word), bitsOf(word));
    }
    stagedRead_.store(write, std::memory_order_release);
}

void KoutRing::drain(char* reply, int replyCapacity) {
    std::lock_guard<std::mutex> guard(lock_);
    moveStagedLocked(true);
    int length = 0;
    reply[0] = '\0';
    while (read_ != write_ && length < 1000) {
        const unsigned id = cells_[read_];
        const uint32_t bits = cells_[(read_ + 1) % kCells] | (uint32_t(cells_[(read_ + 2) % kCells]) << 16);
        read_ = (read_ + 3) % kCells;
        const int written = std::snprintf(reply + length, replyCapacity - length, "%u,%d,", id,
                                          static_cast<int32_t>(bits));
        if (written < 0 || written >= replyCapacity - length) break;
        length += written;
    }
}

void KoutRing::discardPending() {
    std::lock_guard<std::mutex> guard(lock_);
    moveStagedLocked(false);
    read_ = write_;
}
