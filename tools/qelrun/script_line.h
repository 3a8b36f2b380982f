// What qelrun makes of one line of a request script, and how it shows replies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qelrun {

// The pipe transport moves 2048-byte blocks; a request keeps one byte for its zero.
constexpr std::size_t kBlockSize = 2048;
constexpr std::size_t kMaxRequestLength = kBlockSize - 1;

enum class LineKind { Comment, Sleep, Request, Invalid };

struct ScriptLine {
    LineKind kind = LineKind::Comment;
    std::string request;  // Request: the text to send, values already in bit-pattern form
    double seconds = 0;   // Sleep
    std::string error;    // Invalid: why the line cannot be used
};

// Blank lines and lines whose first non-blank is '#' are comments; "sleep SECONDS" pauses;
// everything else is a request, sent as written except for its '@' values.
ScriptLine parseLine(std::string_view line);

// Replaces every '@' value (a decimal float right after '=', ',' or a blank, or at the start)
// by the signed decimal integer of its float bit pattern. Returns false with `error` set when
// a value is malformed or out of float range.
bool expandValues(std::string_view text, std::string& out, std::string& error);

// "_getkouts" replies list id,value,id,value,...; this shows each value as a float.
// A reply that does not have that form comes back unchanged.
std::string decodeKouts(std::string_view reply);

// One display line: form feeds (the engine's newlines) become "\f", other control bytes "\xNN".
std::string printable(std::string_view text);

// A reply beginning with '_' is an error unless it is the echo of its request.
bool isErrorReply(std::string_view request, std::string_view reply);

}  // namespace qelrun
