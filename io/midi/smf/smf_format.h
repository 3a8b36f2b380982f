// What the reader and the writers of Standard MIDI Files share: data bytes
// per status and the variable-length numbers of at most four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace smf {

// Values of 2^28 or more do not fit four bytes of seven bits.
constexpr int64_t kMaxNumber = (int64_t{1} << 28) - 1;

inline int dataBytes(int status) {
    if (status >= 0x80 && status <= 0xBF) return 2;
    if (status >= 0xE0 && status <= 0xEF) return 2;
    if (status >= 0xC0 && status <= 0xDF) return 1;
    if (status == 0xF1 || status == 0xF3) return 1;
    if (status == 0xF2) return 2;
    return 0;
}

// Writes `value` (clamped to 0 ... 2^28 - 1) most significant group first; the byte count.
inline size_t encodeNumber(int64_t value, uint8_t* out) {
    const uint32_t v = static_cast<uint32_t>(value < 0 ? 0 : value > kMaxNumber ? kMaxNumber : value);
    size_t n = 1;
    while (n < 4 && (v >> (7 * n)) != 0) ++n;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t group = static_cast<uint8_t>((v >> (7 * (n - 1 - i))) & 0x7F);
        out[i] = static_cast<uint8_t>(i + 1 < n ? group | 0x80 : group);
    }
    return n;
}

// The data length of a meta event of the type written from `data`: texts are zero-terminated.
inline int64_t metaLength(int type, const void* data) {
    switch (type) {
    case 0x00: case 0x59: return 2;
    case 0x20: return 1;
    case 0x51: return 3;
    case 0x54: return 5;
    case 0x58: return 4;
    default: break;
    }
    if ((type >= 0x01 && type <= 0x07) || type == 0x7F) {
        if (!data) return 0;
        const size_t n = std::strlen(static_cast<const char*>(data));
        return static_cast<int64_t>(n) > kMaxNumber ? kMaxNumber : static_cast<int64_t>(n);
    }
    return 0;
}

}  // namespace smf
