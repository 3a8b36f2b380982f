// Matching the variant commands "_UP" and "_DWN" as the envelopes take them:
// the whole text, trailing white space allowed.
#pragma once

#include <cctype>
#include <cstring>

namespace envelopes {

// True when `text` is exactly `command`, trailing white space allowed.
inline bool isCommand(const char* text, const char* command) {
    if (!text) return false;
    const size_t length = std::strlen(command);
    if (std::strncmp(text, command, length) != 0) return false;
    for (const char* at = text + length; *at; ++at)
        if (!std::isspace(static_cast<unsigned char>(*at))) return false;
    return true;
}

// "_UP" or "_DWN"; a missing text counts as one too (it is never a list).
inline bool isVariantCommand(const char* text) {
    return !text || isCommand(text, "_UP") || isCommand(text, "_DWN");
}

}  // namespace envelopes
