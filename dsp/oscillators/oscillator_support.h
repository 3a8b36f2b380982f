// Small pieces the oscillators share: command matching, block filling and
// phase folding that stays defined for any phase a frequency input can cause.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "objects/core/table_input.h"

namespace oscillators {

// Beyond this no table position keeps a fraction; folding it is meaningless
// and converting it to an integer would overflow.
constexpr float kLargestPhase = 1.0e18f;

// True when `text` is exactly `command`, trailing white space allowed.
inline bool isCommand(const char* text, const char* command) {
    if (!text) return false;
    const size_t length = std::strlen(command);
    if (std::strncmp(text, command, length) != 0) return false;
    for (const char* at = text + length; *at; ++at)
        if (!std::isspace(static_cast<unsigned char>(*at))) return false;
    return true;
}

inline void fillFrom(float* out, int from, int count, float value = 0.0f) {
    if (from < count) std::fill(out + from, out + count, value);
}

// Delivers `value` to a table input; `takeTable` runs whenever that leaves a
// table in force, also when the input refuses a second table (which stays in
// force) before the refusal goes on. False when refused (TableInput::accept).
template <class TakeTable>
[[nodiscard]] bool receiveTable(TableInput& input, float value, const char* notATable, const char* twoTables,
                                TakeTable&& takeTable) {
    bool accepted;
    try {
        accepted = input.accept(value, notATable, twoTables);
    } catch (...) {
        if (value != 0.0f && input.handle() == value) takeTable();
        throw;
    }
    if (value != 0.0f && (accepted || input.handle() == value)) takeTable();
    return accepted;
}

// phase > n: subtract as many whole table lengths as its integer part holds.
// One length is the common case and needs no division.
inline float foldDown(float phase, int n) {
    if (!(phase < kLargestPhase)) return 0.0f;
    const int64_t whole = static_cast<int64_t>(phase);
    if (whole >= n && whole < 2 * int64_t(n)) return phase - static_cast<float>(int64_t(n));
    return phase - static_cast<float>(int64_t(n) * (whole / n));
}

// phase < 0: add whole table lengths until it is at or above 0.
inline float foldUp(float phase, int n) {
    if (!(phase > -kLargestPhase)) return 0.0f;
    const int64_t whole = static_cast<int64_t>(phase);
    if (whole > -int64_t(n)) return phase + static_cast<float>(int64_t(n));
    return phase + static_cast<float>((1 - whole / n) * int64_t(n));
}

// The fractional part of a non-negative step; 0 for a step that is not finite.
inline float fractionOf(float x) {
    if (!std::isfinite(x)) return 0.0f;
    return x - std::trunc(x);
}

}  // namespace oscillators
