// The process-wide pseudo-random source, the classic sequence that patches
// made on the original platform relied on: state = state * 214013 + 2531011,
// result = (state >> 16) & 0x7FFF, initial state 1, never reseeded.
// First values: 41, 18467, 6334, 26500, 19169.
#pragma once

namespace platform {

constexpr int kRandMax = 32767;

int nextRandom();  // 0 .. 32767, thread-safe

inline float nextUniform() { return float(nextRandom()) * (1.0f / 32767.0f); }  // 0 .. 1

}  // namespace platform
