// Errors raised away from a request (on the worker threads, in the engine's
// walks over all objects) wait here until the front end asks with "_geterror".
// Sixteen texts; a second error of an object whose error is still pending is
// dropped, and a full ring overwrites its newest entry.
//
// The audio thread never takes the lock: its texts go to a staging ring of its
// own, which the other calls move into the ring, in order, under the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "objects/core/audio_thread_gate.h"

class ErrorRing {
public:
    static constexpr int kSlots = 16;
    static constexpr int kTextBytes = 255;

    void append(const char* text, int id);

    // Writes "text,id" (newlines of the text as blanks) or nothing when empty.
    void take(char* reply, int replyCapacity);

    void clear();

private:
    enum StagedState : uint8_t { kFree, kFilled, kWriting, kMoving };
    struct Staged {
        std::atomic<uint8_t> state{kFree};
        uint16_t id = 0;
        char text[kTextBytes] = {};
    };
    // As many as the ring holds plus one, so that moving them in keeps the
    // same texts the ring would have kept had they come one by one.
    static constexpr uint32_t kStaged = kSlots;

    void appendLocked(const char* text, int id);
    void appendStaged(const char* text, int id);
    void moveStagedLocked(bool keep);

    char texts_[kSlots][kTextBytes] = {};
    uint16_t ids_[kSlots] = {};
    int write_ = 0;
    int read_ = 0;
    std::mutex lock_;

    Staged staged_[kStaged];
    std::atomic<uint32_t> stagedWrite_{0};  // written by the staging thread only
    std::atomic<uint32_t> stagedRead_{0};   // written under the lock only
    AudioThreadGate staging_;
};
