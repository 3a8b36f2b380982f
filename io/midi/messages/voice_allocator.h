// `voiceAllocator`: gives each note on one of 1 ... 32 voices, a free one from
// a rotating start, else the longest-held one; a note off frees its voice.
#pragma once

#include <cstdint>

#include "objects/core/patch_object.h"

namespace midimessages {

class VoiceAllocator : public PatchObject {
public:
    static constexpr int kMaxVoices = 32;

    VoiceAllocator();

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;

    int voices() const { return voices_; }

private:
    int voices_ = 9;
    uint64_t allocated_[kMaxVoices] = {};  // allocation order, 0 = free
    uint8_t note_[kMaxVoices];              // 255 = free
    uint64_t clock_ = 0;
    int chosen_ = 0;
    bool noteOn_ = false;
    int noteNumber_ = 0;
    int velocity_ = 0;
    int start_ = 0;
};

}  // namespace midimessages
