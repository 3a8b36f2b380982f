/*
 * Turns script lines into requests, pauses, comments or errors, and turns engine replies into text
 * fit for display. parseLine classifies a line and passes requests through expandValues, which
 * rewrites '@' floats as integers; decodeKouts goes the other way for one kind of reply. The
 * functions keep no state between calls and report bad input through their results.
 */
#include "qelrun/script_line.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace qelrun {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isTokenEnd(char c) { return c == ',' || isBlank(c); }

// An '@' starts a value only when a number clearly follows, so texts such as mail addresses
// in object messages pass through untouched.
bool looksLikeValue(std::string_view rest) {
    // "@440.0", "@-.5" and "@inf" qualify, "@home" does not. This looks only at the beginning:
    // "@4pm" qualifies too and is then refused by parseFloatToken as a malformed value.
    if (rest.empty()) return false;
    char c = rest.front();
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') return true;
    return rest.size() >= 3 && (strncasecmp(rest.data(), "inf", 3) == 0 || strncasecmp(rest.data(), "nan", 3) == 0);
}

bool parseFloatToken(const std::string& token, float& value) {
    if (token.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtof(token.c_str(), &end);
    if (end != token.c_str() + token.size()) return false;
    // strtof may set ERANGE for subnormal results as well, so the value decides: 1e39 overflows to
    // infinity and 1e-50 vanishes to zero, and both are refused, while 1e-40 is kept. A written
    // "inf" sets no error and passes.
    if (errno == ERANGE && (std::isinf(value) || value == 0.0f)) return false;  // subnormals are fine
    return true;
}

// Copies the bits without converting the number: 440.0 is 0x43DC0000 and gives 1138491392, and
// -0.5 is 0xBF000000 and gives -1090519040.
std::int32_t bitsOf(float value) {
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

bool parseInt32(std::string_view token, std::int32_t& value) {
    if (token.empty()) return false;
    std::string copy(token);
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(copy.c_str(), &end, 10);
    if (end != copy.c_str() + copy.size() || errno == ERANGE) return false;
    if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<std::int32_t>(parsed);
    return true;
}

}  // namespace

bool expandValues(std::string_view text, std::string& out, std::string& error) {
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        // The character before '@' is taken from the original text, not from out. In "a@1" the '@'
        // follows a letter, so it is copied as it stands.
        bool tokenStart = i == 0 || text[i - 1] == '=' || isTokenEnd(text[i - 1]);
        if (text[i] != '@' || !tokenStart || !looksLikeValue(text.substr(i + 1))) {
            out += text[i++];
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && !isTokenEnd(text[end])) ++end;
        std::string token(text.substr(i + 1, end - i - 1));
        float value = 0;
        if (!parseFloatToken(token, value)) {
            error = "bad value '@" + token + "' (a float in float range is expected)";
            return false;
        }
        out += std::to_string(bitsOf(value));
        // Continues at the separator, which the next round copies, so "_kin=3,@440.0,1" becomes
        // "_kin=3,1138491392,1".
        i = end;
    }
    return true;
}

ScriptLine parseLine(std::string_view line) {
    ScriptLine result;
    std::string_view content = trimmed(line);
    if (content.empty() || content.front() == '#') return result;

    // The word must stand alone: "sleepy" is a request, while a bare "sleep" is an invalid pause.
    // The size test also guards the access to content[5].
    if (content.substr(0, 5) == "sleep" && (content.size() == 5 || isBlank(content[5]))) {
        std::string argument(trimmed(content.substr(5)));
        char* end = nullptr;
        double seconds = argument.empty() ? NAN : std::strtod(argument.c_str(), &end);
        if (argument.empty() || end != argument.c_str() + argument.size() || !std::isfinite(seconds) ||
            seconds < 0) {
            result.kind = LineKind::Invalid;
            result.error = "sleep needs a number of seconds (0 or more)";
            return result;
        }
        result.kind = LineKind::Sleep;
        result.seconds = seconds;
        return result;
    }

    result.kind = LineKind::Request;
    // On the pipe a zero byte marks the end of a request, so one inside the text would cut it
    // short.
    if (line.find('\0') != std::string_view::npos) {
        result.kind = LineKind::Invalid;
        result.error = "a request cannot contain a zero byte";
        return result;
    }
    // The untrimmed line is expanded, so leading and trailing blanks are sent too; trimming served
    // only to classify the line.
    if (!expandValues(line, result.request, result.error)) {
        result.kind = LineKind::Invalid;
        return result;
    }
    // Measured after expansion, because values can grow: "@1" has 2 characters but is sent as the
    // 10 digits 1065353216.
    if (result.request.size() > kMaxRequestLength) {
        result.kind = LineKind::Invalid;
        result.error = "request of " + std::to_string(result.request.size()) + " bytes is longer than " +
                       std::to_string(kMaxRequestLength);
    }
    return result;
}

// Walks the comma-terminated tokens, alternating between id and value, so "3,1138491392," becomes
// "3,440,". A token that is not a 32-bit integer, a missing last comma or an id without a value
// returns the whole reply as it came, never a half-decoded one.
std::string decodeKouts(std::string_view reply) {
    std::string out;
    std::size_t position = 0;
    bool isValue = false;
    while (position < reply.size()) {
        std::size_t comma = reply.find(',', position);
        if (comma == std::string_view::npos) return std::string(reply);  // entries end with a comma
        std::string_view token = reply.substr(position, comma - position);
        std::int32_t number = 0;
        if (!parseInt32(token, number)) return std::string(reply);
        if (isValue) {
            float value;
            std::memcpy(&value, &number, sizeof value);
            char text[48];
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));  // round-trips
            out += text;
        } else {
            out += token;
        }
        out += ',';
        isValue = !isValue;
        position = comma + 1;
    }
    return isValue ? std::string(reply) : out;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // As unsigned, bytes from 0x80 up do not compare as negative and so pass unchanged, which
        // keeps UTF-8 text readable. Tabs pass as well.
        auto byte = static_cast<unsigned char>(c);
        if (c == '\f') {
            out += "\\f";
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

bool isErrorReply(std::string_view request, std::string_view reply) {
    return !reply.empty() && reply.front() == '_' && reply != request;
}

}  // namespace qelrun
