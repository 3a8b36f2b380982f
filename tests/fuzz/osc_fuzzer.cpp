// Arbitrary bytes into the OSC parser: every packet is either refused with a
// text or parsed into a result whose counts, strings and nested elements all
// lie inside the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/net/nice_parser.h"
#include "objects/core/qel_error.h"

namespace {

void walk(const net::NiceData& data, const char* begin, const char* end, int depth) {
    if (depth > net::NiceParser::kMaxNesting || data.count < 0 || data.count > net::NiceData::kMaxArgs) std::abort();
    auto inside = [&](const char* s) {
        if (s < begin || s >= end) std::abort();
        if (!std::memchr(s, '\0', size_t(end - s))) std::abort();
    };
    if (data.address) inside(data.address);
    for (int i = 0; i < data.count; ++i) {
        switch (data.types[i]) {
        case net::NiceData::kElement: walk(*data.values[i].nested, begin, end, depth + 1); break;
        case net::NiceData::kString: inside(data.values[i].s); break;
        default: break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // A copy of exactly `size` bytes, so any read past the packet is caught.
    std::vector<char> packet(bytes, bytes + size);
    static net::NiceParser parser;
    try {
        const net::NiceData& data = parser.parse(packet.data(), packet.size());
        walk(data, packet.data(), packet.data() + packet.size(), 0);
    } catch (const QelError& refused) {
        if (refused.text()[0] == '\0') std::abort();
    }
    return 0;
}
