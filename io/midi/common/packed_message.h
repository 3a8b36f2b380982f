// MIDI short messages on control wires: one float whose 32-bit pattern is the
// message, status in the lowest byte, then data 1 and data 2. The value is
// never computed with (most patterns are denormals).
#pragma once

#include <cstdint>
#include <cstring>

namespace midi {

inline float pack(int status, int data1, int data2) {
    const uint32_t bits = static_cast<uint32_t>(status & 0xFF) | (static_cast<uint32_t>(data1 & 0xFF) << 8) |
                          (static_cast<uint32_t>(data2 & 0xFF) << 16);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline int statusOf(float value) { return static_cast<int>(bitsOf(value) & 0xFF); }
inline int data1Of(float value) { return static_cast<int>((bitsOf(value) >> 8) & 0xFF); }
inline int data2Of(float value) { return static_cast<int>((bitsOf(value) >> 16) & 0xFF); }

// The length in bytes of the message that begins with this status byte; 0
// when it does not begin a valid short message (sysex, undefined, data bytes).
inline int messageLength(int status) {
    if (status < 0x80 || status > 0xFF) return 0;
    if (status < 0xC0 || (status >= 0xE0 && status <= 0xEF)) return 3;
    if (status < 0xE0) return 2;
    switch (status) {
    case 0xF1: case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF: return 1;
    default: return 0;
    }
}

// The truncated integer of a control value; out-of-range and NaN values give `otherwise`.
inline int truncated(float value, int otherwise = -1000000) {
    return value == value && value > -2e9f && value < 2e9f ? static_cast<int>(value) : otherwise;
}

}  // namespace midi
