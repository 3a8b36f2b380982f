// What a request to qelweb must show before it is served: the loopback host
// it was addressed to (a page from another site that renamed itself to
// 127.0.0.1 through DNS still sends its own name), the page's own origin,
// and the token of this run.
#pragma once

#include <string>
#include <string_view>

namespace qelweb {

// A token of 32 hex digits from the system's random source; empty when it cannot be read.
std::string makeToken();

// "127.0.0.1:PORT" or "localhost:PORT", exactly.
bool hostAllowed(std::string_view host, unsigned port);
// "http://127.0.0.1:PORT" or "http://localhost:PORT"; an empty origin is allowed only when
// `emptyAllowed` (plain page loads send none).
bool originAllowed(std::string_view origin, unsigned port, bool emptyAllowed);

// The path of a resource ("/ws?token=x" -> "/ws") and the value of its "token" parameter.
std::string resourcePath(std::string_view resource);
std::string queryValue(std::string_view resource, std::string_view name);

// Compares in time that does not depend on where the texts differ.
bool sameSecret(std::string_view given, std::string_view expected);

}  // namespace qelweb
