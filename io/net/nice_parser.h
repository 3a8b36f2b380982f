// A tolerant OSC packet parser. It reads bundles (nested up to 32 levels)
// and messages with a type-tag string, and also messages without one: each
// word is then guessed to be an integer, a float or a padded string. Every
// size, count and string is checked against the bytes really there; a packet
// that fails a check is refused with a QelError naming the fault.
//
// Strings (the address and string arguments) point into the parsed bytes,
// which must stay alive while the result is used. The result lives in the
// parser until its next parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace net {

struct NiceData {
    static constexpr int kMaxArgs = 20;

    enum Type : int {
        kElement = 0,  // a bundle element: `nested` holds it
        kInt = 1,
        kFloat = 2,
        kInt64 = 3,  // not kept: value 0
        kDouble = 4, // not kept: value 0
        kString = 5,
        kTrue = 6,
        kFalse = 7,
        kNil = 8,
        kInfinitum = 9,
        kUnknown = 10,  // parsing of the message stopped here
    };

    union Value {
        int32_t i;
        float f;
        const char* s;
        const NiceData* nested;
    };

    bool bundle = false;
    uint64_t timeTag = 0;          // bundles
    const char* address = nullptr; // messages
    int count = 0;                 // arguments, or elements of a bundle
    int types[kMaxArgs] = {};
    Value values[kMaxArgs] = {};

    // Throw "NiceParser:: getArgument(): this argument number is too high."
    // (or the getArgumentType() text) for an index outside 0 ... count - 1.
    Value getArgument(int index) const;
    int getArgumentType(int index) const;
};

class NiceParser {
public:
    static constexpr int kMaxNesting = 32;

    const NiceData& parse(const void* bytes, size_t size);
    const NiceData& data() const { return *root_; }

private:
    NiceData& newNode();
    void parsePacket(const char* bytes, size_t size, NiceData& out, int depth);
    void parseMessage(const char* bytes, size_t size, NiceData& out);

    std::deque<NiceData> nodes_;  // stable addresses; reused from parse to parse
    size_t used_ = 0;
    NiceData empty_;
    const NiceData* root_ = &empty_;
};

}  // namespace net
