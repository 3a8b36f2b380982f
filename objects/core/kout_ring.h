// Values that objects report to the front end, drained by "_getkouts".
// One per process. Keeps at most one pending entry per object (a new value
// overwrites the pending one), so the front end's polling cost follows the
// number of changed objects, not the number of values sent.
//
// The audio thread never takes the lock: its values go to a staging ring of
// its own, which the other calls move into the ring, in order, under the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "objects/core/audio_thread_gate.h"

class KoutRing {
public:
    static KoutRing& instance();

    void write(int id, float value);

    // Appends without merging: for objects whose consecutive reports belong
    // together (a value and the input it is meant for).
    void append(int id, float value);

    // Appends "id,value," entries to `reply` (value as the signed integer of
    // its bit pattern) while the reply is shorter than 1000 characters.
    void drain(char* reply, int replyCapacity);

    void discardPending();  // read position := write position

private:
    void put(int id, uint32_t bits, bool merging);  // a merging put replaces the id's pending value
    void writeLocked(int id, uint32_t bits);
    void push(int id, uint32_t bits);  // under the lock
    void stage(int id, uint32_t bits, bool merging);
    void moveStagedLocked(bool keep);

    static constexpr int kCells = 2048;
    uint16_t cells_[kCells] = {};
    int write_ = 0;
    int read_ = 0;
    std::mutex lock_;

    // Each staged entry is one word (its position, the id, the value and
    // whether it merges), so neither side ever reads half an entry. More than
    // the ring holds: a full staging ring gives up its oldest entry, as the
    // ring itself would.
    static constexpr uint32_t kStaged = 1024;
    std::atomic<uint64_t> staged_[kStaged] = {};
    std::atomic<uint32_t> stagedWrite_{0};  // written by the staging thread only
    std::atomic<uint32_t> stagedRead_{0};   // written under the lock only
    AudioThreadGate staging_;
};
