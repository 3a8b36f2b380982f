// `keyboard`: key numbers typed at the front end become note messages. Each
// text is one key number (positive: note on, otherwise note off of |key|);
// every poll delivers at most one note as a packed MIDI message.
#pragma once

#include <atomic>
#include <cstdint>

#include "objects/core/patch_object.h"

namespace control {

class Keyboard : public PatchObject {
public:
    Keyboard() { kouts = 1; }
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;
    bool isPolled() override { return true; }

    static constexpr int kRing = 30;
    static constexpr uint32_t kNoteOn = 0x90;  // note on, MIDI channel 1

private:
    // Filled by the command thread, emptied by the control thread; each side
    // moves only its own index, after the entry is stored or taken. No
    // fullness check: a writer that laps the reader drops the unread keys.
    int32_t keys_[kRing] = {};
    std::atomic<int> read_{0};
    std::atomic<int> write_{0};
};

}  // namespace control
