// Lets the thread marked as the audio thread write into a staging ring without
// a lock. A second marked thread at the same moment (a device callback taking
// over) is turned away and takes the locked path: the staging ring keeps one
// producer.
#pragma once

#include <atomic>

#include "platform/thread.h"

class AudioThreadGate {
public:
    bool enter() { return platform::onAudioThread() && !busy_.test_and_set(std::memory_order_acquire); }
    void leave() { busy_.clear(std::memory_order_release); }

private:
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
};
