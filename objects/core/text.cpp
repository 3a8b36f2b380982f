/*
 * Turns command text into numbers and words, and formats replies. The integer readers all go
 * through readInt64, which saturates; readInt then clamps to 32 bits, while readControlValue keeps
 * the low 32 bits as a float's pattern.
 */
#include "objects/core/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace text {

int64_t readInt64(const char* at) {
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\f' || *at == '\v') ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = *at++ == '-';
    // Accumulate as unsigned with saturation so 64-bit overflow never wraps.
    uint64_t magnitude = 0;
    // The negative range reaches one further than the positive one, so the limit depends on the
    // sign.
    const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    while (*at >= '0' && *at <= '9') {
        const unsigned digit = unsigned(*at++ - '0');
        // Tests before multiplying: with the positive limit ...807 and digit 8, a magnitude of
        // 922337203685477580 exceeds the quotient ...579 and saturates; digit 7 still fits.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            while (*at >= '0' && *at <= '9') ++at;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    // The magnitude 2^63 has no positive int64_t to negate, so the minimum is returned directly.
    if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
    return int64_t(magnitude);
}

int32_t readInt(const char* at) {
    const int64_t value = readInt64(at);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

float readControlValue(const char* at) {
    // Signed and unsigned spellings meet here: -1082130432 and 3212836864 both give 0xBF800000,
    // which is -1.0f.
    const uint32_t bits = uint32_t(uint64_t(readInt64(at)) & 0xFFFFFFFFu);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float readFloat(const char* at) { return std::strtof(at, nullptr); }

std::vector<std::string> words(const char* line) {
    std::vector<std::string> result;
    const char* at = line;
    while (*at) {
        while (*at == ' ') ++at;
        // Trailing blanks end here without adding an empty word.
        if (!*at) break;
        const char* start = at;
        while (*at && *at != ' ') ++at;
        result.emplace_back(start, at);
    }
    return result;
}

void reply(char* buffer, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Keeps at most 2047 characters plus the terminator; no argument may point into the buffer
    // itself.
    std::vsnprintf(buffer, kBufferSize, fmt, args);
    va_end(args);
}

int32_t bitsAsInt(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float intAsBits(int32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace text
