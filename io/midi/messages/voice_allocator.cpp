/*
 * Turns packed note messages into voice assignments. kin takes a message on input 0 or a voice
 * count on input 1; when it assigns or frees a voice it returns true and leaves the result in
 * members that kout then hands out. allocated_ and note_ change together, so a voice that holds a
 * key also has a nonzero stamp.
 */
#include "io/midi/messages/voice_allocator.h"

#include <cstring>

#include "io/midi/common/packed_message.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace midimessages {

VoiceAllocator::VoiceAllocator() {
    kins = 2;
    kouts = 4;
    std::memset(note_, 255, sizeof note_);
}

bool VoiceAllocator::kin(float value, int index) {
    if (index == 1) {
        // The range test is negated so that NaN, which fails both comparisons, is refused too.
        if (!(value >= 1.0f && value <= 32.0f))
            return refusal::refuse("voiceAllocator:: 2nd controlinput: voiceAllocator can allocate 1 to 32 voices.");
        voices_ = static_cast<int>(value);
        if (start_ >= voices_) start_ = 0;
        return false;
    }
    if (index != 0) return false;
    const int status = midi::statusOf(value);
    if (status < 0x80 || status > 0x9F) return false;
    const int key = midi::data1Of(value);
    const int velocity = midi::data2Of(value);
    // A note on with velocity 0 is a note off in MIDI, so it falls through to the release loop.
    if (status >= 0x90 && velocity != 0) {
        // The first free voice from the start index, else the oldest in search order.
        int chosen = -1, oldest = -1;
        for (int i = 0; i < voices_; ++i) {
            const int v = (start_ + i) % voices_;
            if (allocated_[v] == 0) {
                chosen = v;
                break;
            }
            // With stamps 7, 5 and 9 on three busy voices, voice 1 is taken.
            if (oldest < 0 || allocated_[v] < allocated_[oldest]) oldest = v;
        }
        // The start moves only past a free voice; taking a busy one leaves it alone.
        if (chosen >= 0) start_ = (chosen + 1) % voices_;
        else chosen = oldest;
        // An order stamp rather than the millisecond clock: two notes in one
        // millisecond still tell which is older.
        allocated_[chosen] = ++clock_;
        note_[chosen] = static_cast<uint8_t>(key);
        chosen_ = chosen;
        noteOn_ = true;
        noteNumber_ = key;
        velocity_ = velocity;
        return true;
    }
    // Frees one voice per note off, so a key held on two voices needs two.
    for (int v = 0; v < voices_; ++v) {
        if (note_[v] != key) continue;
        allocated_[v] = 0;
        note_[v] = 255;
        chosen_ = v;
        noteOn_ = false;
        return true;
    }
    return false;
}

bool VoiceAllocator::kout(float* value, int index) {
    switch (index) {
    case 0: *value = static_cast<float>(chosen_); return true;
    case 1: if (!noteOn_) return false; *value = static_cast<float>(noteNumber_); return true;
    case 2: if (!noteOn_) return false; *value = static_cast<float>(velocity_); return true;
    case 3: if (noteOn_) return false; *value = 0.0f; return true;
    default: return false;
    }
}

}  // namespace midimessages
