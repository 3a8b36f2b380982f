// Reading numbers and words from command texts, and writing bounded replies.
// Numbers are read the way the front end writes them: leading white space,
// an optional sign, digits; the number ends at the first other character and
// no digits reads as 0. Always the "C" locale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace text {

constexpr int kBufferSize = 2048;  // every request and reply buffer

// Integer reading; values beyond 32 bits saturate instead of wrapping.
int32_t readInt(const char* at);

// 64-bit integer reading (saturating), for control values given as the
// signed or unsigned decimal integer of their bit pattern.
int64_t readInt64(const char* at);

// The control value whose bit pattern is the low 32 bits of the number at `at`.
float readControlValue(const char* at);

// Decimal float reading (strtod); no number reads as 0.
float readFloat(const char* at);

// Blank-separated words (runs of blanks count as one separator).
std::vector<std::string> words(const char* line);

// printf into a reply buffer of kBufferSize bytes, cut to fit.
void reply(char* buffer, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The signed decimal integer of a float's bit pattern, as replies carry it.
int32_t bitsAsInt(float value);
float intAsBits(int32_t bits);

}  // namespace text
