/*
 * Splits a setting such as "box:8080" into host and port, and percent-encodes text. Settings pass
 * a character check first, then one of three forms is chosen by brackets and the number of colons;
 * without a port the caller's default stands.
 */
#include "io/net/host_setting.h"

#include <cstdlib>
#include <cstring>

namespace net {

namespace {

bool allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']';
}

// At most five digits, so `value` cannot overflow; `port` changes only on success.
bool readPort(const std::string& digits, uint16_t& port) {
    if (digits.empty() || digits.size() > 5) return false;
    long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = uint16_t(value);
    return true;
}

}  // namespace

// Use `out` only after true: "box:0" fails with the host already set.
bool parseHostSetting(const char* text, uint16_t defaultPort, HostSetting& out) {
    if (!text || !*text) return false;
    const std::string all = text;
    for (char c : all)
        if (!allowed(c)) return false;
    out.port = defaultPort;
    if (all[0] == '[') {
        const size_t close = all.find(']');
        if (close == std::string::npos || close == 1) return false;
        out.host = all.substr(1, close - 1);
        if (close + 1 == all.size()) return out.host.find_first_of("[]") == std::string::npos;
        if (all[close + 1] != ':' || !readPort(all.substr(close + 2), out.port)) return false;
        return out.host.find_first_of("[]") == std::string::npos;
    }
    if (all.find_first_of("[]") != std::string::npos) return false;
    const size_t colon = all.find(':');
    // Exactly one colon separates a port; with more, as in "a::b:80", the whole text is the host.
    if (colon != std::string::npos && all.find(':', colon + 1) == std::string::npos) {
        out.host = all.substr(0, colon);
        if (out.host.empty() || !readPort(all.substr(colon + 1), out.port)) return false;
        return true;
    }
    out.host = all;  // a bare IPv6 address, or a name
    return true;
}

// An unset variable gives null, which the parser answers with false.
bool hostFromEnvironment(const char* name, uint16_t defaultPort, HostSetting& out) {
    return parseHostSetting(std::getenv(name), defaultPort, out);
}

std::string percentEncode(const std::string& text, const char* keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // The zero test is needed because strchr also finds the terminator of `keep`. The unsigned
        // `c` keeps the index `c >> 4` within 0 to 15.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c != '\0' && std::strchr(keep, c));
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace net
