/*
 * Key numbers pass through a ring from conversate, which stores one per text, to kout, which packs
 * one into a MIDI message per poll.
 */
#include "dsp/control/keyboard.h"

#include <cstring>

#include "objects/core/text.h"

namespace control {

bool Keyboard::conversate(char* text) {
    // The variant commands mean nothing here; they must not play note 0.
    if (!text || std::strcmp(text, "_UP") == 0 || std::strcmp(text, "_DWN") == 0) return false;
    const int at = write_.load(std::memory_order_relaxed);
    keys_[at] = text::readInt(text);
    write_.store(at + 1 == kRing ? 0 : at + 1, std::memory_order_release);
    return false;
}

bool Keyboard::kout(float* value, int index) {
    if (index != 0) return false;
    const int at = read_.load(std::memory_order_relaxed);
    // The acquire pairs with conversate's release store, so the key stored before it is visible
    // here.
    if (at == write_.load(std::memory_order_acquire)) return false;
    const int32_t key = keys_[at];
    read_.store(at + 1 == kRing ? 0 : at + 1, std::memory_order_release);
    // Negating as unsigned stays defined for -2147483648, which becomes 0x80000000 and plays note
    // 0.
    const uint32_t magnitude = key < 0 ? 0u - uint32_t(key) : uint32_t(key);
    const uint32_t note = magnitude & 0xFFu;
    const uint32_t velocity = key >= 1 ? 100u : 0u;
    *value = text::intAsBits(int32_t(kNoteOn | note << 8 | velocity << 16));
    return true;
}

}  // namespace control
