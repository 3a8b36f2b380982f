// Server addresses given as settings or commands: "host" or "host:port"
// ("[v6-address]:port" for IPv6), refused unless they hold only letters,
// digits, '.', '-', ':' and '[' ']'. Request texts are percent-encoded here.
#pragma once

#include <cstdint>
#include <string>

namespace net {

struct HostSetting {
    std::string host;
    uint16_t port = 80;
};

// False for an empty or refused text, or a port outside 1 ... 65535.
bool parseHostSetting(const char* text, uint16_t defaultPort, HostSetting& out);

// The environment setting `name` parsed as above; false when unset or refused.
bool hostFromEnvironment(const char* name, uint16_t defaultPort, HostSetting& out);

// Every byte outside letters, digits and `keep` becomes %XX.
std::string percentEncode(const std::string& text, const char* keep);

}  // namespace net
