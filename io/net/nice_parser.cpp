/*
 * Turns a binary packet in the Open Sound Control layout into a tree of NiceData nodes. parse()
 * hands the packet to parsePacket, which calls itself for each element of a bundle and passes
 * anything else to parseMessage. Strings and addresses are not copied but point into the packet,
 * so its bytes must outlive the result, and the next parse() reuses the nodes. An error thrown at
 * any depth drops the whole packet.
 */
#include "io/net/nice_parser.h"

#include <cstring>

#include "objects/core/qel_error.h"

namespace net {

namespace {

constexpr char kBundleHeader[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
const char kTooManyArgs[] = "NiceData: too many arguments, please make MAXARGS bigger.";

// Packet numbers have their highest byte first, hence the swap: the bytes 0, 0, 1, 2 give 258.
// memcpy allows any alignment.
uint32_t wordAt(const char* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return __builtin_bswap32(word);
}

// Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they exceed
// 0x7e).
bool printable(char c) { return c >= 0x20 && c <= 0x7e; }

// The data after the zero-terminated, zero-padded string at `string`, or null
// with the reason when the string is not one that ends before `boundary`.
const char* afterAlignedString(const char* string, const char* boundary, const char** reason) {
    if ((boundary - string) % 4 != 0) {
        *reason = "Internal error: DataAfterAlignedString: bad boundary";
        return nullptr;
    }
    // No bytes at all (also a null packet) holds no terminator either.
    const void* zero = boundary == string ? nullptr : std::memchr(string, '\0', size_t(boundary - string));
    if (!zero) {
        *reason = "DataAfterAlignedString: Unreasonably long string";
        return nullptr;
    }
    // The string takes up a multiple of 4 bytes, terminator included: "ab" takes 4, with one
    // padding zero checked, while "abcd" takes 8.
    const char* end = static_cast<const char*>(zero) + 1;
    while ((end - string) % 4 != 0) {  // within the boundary: it is a multiple of 4 away
        if (*end != '\0') {
            *reason = "DataAfterAlignedString: Incorrectly padded string.";
            return nullptr;
        }
        ++end;
    }
    return end;
}

// The data after a printable, zero-terminated, correctly padded string, or null.
const char* afterNiceString(const char* string, const char* boundary) {
    // The boundary test comes first so that no byte past the end is read. An empty string fails
    // here too, as its first byte is the zero.
    if (string >= boundary || !printable(*string)) return nullptr;
    const char* reason;
    const char* after = afterAlignedString(string, boundary, &reason);
    if (!after) return nullptr;
    for (const char* c = string; *c; ++c)
        if (!printable(*c)) return nullptr;
    return after;
}

void addArgument(NiceData& out, int type, NiceData::Value value) {
    if (out.count >= NiceData::kMaxArgs) throw QelError(kTooManyArgs);
    out.types[out.count] = type;
    out.values[out.count] = value;
    ++out.count;
}

NiceData::Value intValue(int32_t i) {
    NiceData::Value v;
    v.i = i;
    return v;
}

}  // namespace

NiceData::Value NiceData::getArgument(int index) const {
    if (index < 0 || index >= count) throw QelError("NiceParser:: getArgument(): this argument number is too high.");
    return values[index];
}

int NiceData::getArgumentType(int index) const {
    if (index < 0 || index >= count)
        throw QelError("NiceParser:: getArgumentType(): this argument number is too high.");
    return types[index];
}

NiceData& NiceParser::newNode() {
    // parsePacket holds references to earlier nodes while this adds new ones, so nodes_ must be a
    // container whose elements stay in place when it grows.
    if (used_ == nodes_.size()) nodes_.emplace_back();
    NiceData& node = nodes_[used_++];
    node.bundle = false;
    node.timeTag = 0;
    node.address = nullptr;
    // Old types and values remain in a reused node, but getArgument refuses any index from `count`
    // up.
    node.count = 0;
    return node;
}

const NiceData& NiceParser::parse(const void* bytes, size_t size) {
    used_ = 0;
    // root_ stays on the empty node until the packet has been parsed completely, so a failure
    // never leaves it on a half-filled tree.
    root_ = &empty_;
    NiceData& root = newNode();
    try {
        parsePacket(static_cast<const char*>(bytes), size, root, 0);
    } catch (...) {
        root.count = 0;
        throw;
    }
    root_ = &root;
    return root;
}

void NiceParser::parsePacket(const char* bytes, size_t size, NiceData& out, int depth) {
    // The upper limit lets every size and remainder below fit an int.
    if (size % 4 != 0 || size > 0x7fffffff)
        throw QelError::format("SynthControl packet size (%d) not a multiple of 4 bytes: dropping", int(size));
    if (size > 7 && std::memcmp(bytes, kBundleHeader, 8) == 0) {
        // The outermost packet has depth 0. The limit bounds the recursion, which the packet's
        // contents would otherwise control.
        if (depth >= kMaxNesting)
            throw QelError::format("NiceParser:: bundles nested deeper than %d levels: dropping", kMaxNesting);
        if (size < 16) throw QelError::format("Bundle message too small (%d bytes) for time tag", int(size));
        out.bundle = true;
        // The first word is the high half: words 1 and 2 give 4294967298.
        out.timeTag = uint64_t(wordAt(bytes + 8)) << 32 | wordAt(bytes + 12);
        // Elements start after 8 bytes of header and 8 of time tag. In a bundle of 28 bytes, a
        // size word of 8 at 16 moves `at` to 20, and the element exactly fills the remaining 8.
        size_t at = 16;
        while (at < size) {
            // Sizes are multiples of 4, so a whole size word is always there.
            const int32_t elementSize = int32_t(wordAt(bytes + at));
            at += 4;
            if (elementSize % 4 != 0)
                throw QelError::format("Bad size count %d in bundle (not a multiple of 4)", elementSize);
            // The sign must be tested before the cast, which would turn -4 into a huge size.
            if (elementSize < 0 || size_t(elementSize) > size - at)
                throw QelError::format("Bad size count %d in bundle (only %d bytes left in entire bundle)",
                                       elementSize, int(size - at));
            // Checked here as well as in addArgument, so a full bundle stops before another
            // element is parsed.
            if (out.count >= NiceData::kMaxArgs) throw QelError(kTooManyArgs);
            NiceData& element = newNode();
            parsePacket(bytes + at, size_t(elementSize), element, depth + 1);
            NiceData::Value value;
            value.nested = &element;
            addArgument(out, NiceData::kElement, value);
            at += size_t(elementSize);
        }
        return;
    }
    parseMessage(bytes, size, out);
}

void NiceParser::parseMessage(const char* bytes, size_t size, NiceData& out) {
    const char* const end = bytes + size;
    const char* reason = "";
    const char* data = afterAlignedString(bytes, end, &reason);
    if (!data) throw QelError::format("Bad message name string: %s\nDropping entire message.\n", reason);
    out.address = bytes;

    if (data < end && *data == ',') {
        // Points just past the comma. The call below proves that the tag text ends inside the
        // message, so the loop over it needs no bounds test.
        const char* tag = data + 1;
        data = afterAlignedString(data, end, &reason);
        if (!data) throw QelError::format("NiceParser:: bad type tag string (%s): dropping", reason);
        for (; *tag; ++tag) {
            const size_t left = size_t(end - data);
            // Must run before wordAt, which reads 4 bytes without a check. Strings don't need it,
            // since afterNiceString tests the end itself.
            auto need = [&](size_t bytesNeeded) {
                if (left < bytesNeeded)
                    throw QelError::format("NiceParser:: argument %d runs past the end of the message: dropping",
                                           out.count + 1);
            };
            switch (*tag) {
            case 'i': case 'c': case 'm': case 'r':
                need(4);
                addArgument(out, NiceData::kInt, intValue(int32_t(wordAt(data))));
                data += 4;
                break;
            case 'f': {
                need(4);
                NiceData::Value v;
                const uint32_t bits = wordAt(data);
                std::memcpy(&v.f, &bits, 4);
                addArgument(out, NiceData::kFloat, v);
                data += 4;
                break;
            }
            case 'h': case 't':
                need(8);
                // The 8 bytes are stepped over and the argument has the value 0; its type is kept
                // and the arguments after it are still read from the right place.
                addArgument(out, NiceData::kInt64, intValue(0));
                data += 8;
                break;
            case 'd':
                need(8);
                addArgument(out, NiceData::kDouble, intValue(0));
                data += 8;
                break;
            case 's': case 'S': {
                const char* after = afterNiceString(data, end);
                if (!after) throw QelError("Type tag said this arg is a string but it's not!");
                NiceData::Value v;
                v.s = data;
                addArgument(out, NiceData::kString, v);
                data = after;
                break;
            }
            // This tag and the next three carry no bytes in the data, so `data` stays where it is.
            case 'T': addArgument(out, NiceData::kTrue, intValue(0)); break;
            case 'F': addArgument(out, NiceData::kFalse, intValue(0)); break;
            case 'N': addArgument(out, NiceData::kNil, intValue(0)); break;
            case 'I': addArgument(out, NiceData::kInfinitum, intValue(0)); break;
            default:
                // The size of an unknown argument can't be told, so nothing after it can be
                // located. The arguments before it are kept.
                addArgument(out, NiceData::kUnknown, intValue(0));
                return;
            }
        }
        return;
    }

    // No type tags: guess each word.
    while (data < end) {
        const uint32_t word = wordAt(data);
        const int32_t asInt = int32_t(word);
        float asFloat;
        std::memcpy(&asFloat, &word, 4);
        // The order of the guesses decides. The float 1.0 is 1065353216 as an integer, too large
        // here, and so becomes a float; a float 0.0 has all bits zero and is taken as the integer
        // 0. Text such as "/abc" reads as a float of about 2e-10, which the test for tiny values
        // turns away, so it reaches the string guess.
        if (asInt >= -1000 && asInt <= 1000000) {
            addArgument(out, NiceData::kInt, intValue(asInt));
            data += 4;
        } else if (asFloat >= -1000.0f && asFloat <= 1000000.0f && !(asFloat > 0.0f && asFloat < 0.000001f)) {
            NiceData::Value v;
            v.f = asFloat;
            addArgument(out, NiceData::kFloat, v);
            data += 4;
        } else if (const char* after = afterNiceString(data, end)) {
            NiceData::Value v;
            v.s = data;
            addArgument(out, NiceData::kString, v);
            data = after;
        } else {
            // With no guess left, the length of this item is unknown too, so reading ends here
            // without an error.
            addArgument(out, NiceData::kUnknown, intValue(0));
            return;
        }
    }
}

}  // namespace net
