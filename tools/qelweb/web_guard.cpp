/*
 * Makes the token of a run and judges requests by their Host, Origin and query. The functions
 * share no state; originAllowed() strips the scheme and leaves the rest to hostAllowed(), and
 * queryValue() picks out the text that sameSecret() then compares. Texts are taken as sent, with
 * no percent-decoding or change of case.
 */
#include "qelweb/web_guard.h"

#include <sys/random.h>

namespace qelweb {

std::string makeToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        // The high half comes first: byte 167 gives 10 and 7, so "a7".
        token += kHex[byte >> 4];
        token += kHex[byte & 15];
    }
    return token;
}

bool hostAllowed(std::string_view host, unsigned port) {
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool originAllowed(std::string_view origin, unsigned port, bool emptyAllowed) {
    if (origin.empty()) return emptyAllowed;
    return origin.rfind("http://", 0) == 0 && hostAllowed(origin.substr(7), port);
}

std::string resourcePath(std::string_view resource) {
    return std::string(resource.substr(0, resource.find('?')));
}

std::string queryValue(std::string_view resource, std::string_view name) {
    const std::size_t mark = resource.find('?');
    if (mark == std::string_view::npos) return {};
    std::string_view query = resource.substr(mark + 1);
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        // The '=' must follow the name directly, so "tokens=1" does not match "token". In
        // "/ws?a=1&token=ab" the first pair fails and the second gives "ab".
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return {};
}

bool sameSecret(std::string_view given, std::string_view expected) {
    // A length difference is noted up front, and missing bytes count as 0, so the loop still
    // covers all of expected.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

}  // namespace qelweb
