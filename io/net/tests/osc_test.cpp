// The OSC writer byte for byte, the tolerant parser on good and hostile
// packets, and both against liblo's own serialiser and parser.
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/net/nice_parser.h"
#include "io/net/osc_buffer.h"
#include "io/net/tests/net_test_support.h"
#include "objects/core/qel_error.h"

namespace {

using namespace nettest;

// The explicit length keeps the zero bytes inside a packet in the comparison; a C string copy
// would end at the first of them.
Bytes written(const net::OscBuffer& osc) { return Bytes(osc.packetStart(), osc.packetSize()); }

// A new parser for each packet keeps one refusal from influencing the next. Success comes back as
// "(parsed)", so a table of expected texts can hold accepted packets too. Only QelError is caught;
// an exception of another type fails the test.
std::string parseError(const Bytes& packet) {
    net::NiceParser parser;
    try {
        parser.parse(packet.data(), packet.size());
    } catch (const QelError& e) {
        return e.text();
    }
    return "(parsed)";
}

}  // namespace

// Pins the whole packet against bytes assembled by hand. "/qel/param" is 10 characters and takes
// 12 bytes with its zeros, so each message is 12 + 4 + 4 = 20 bytes. With the 16 byte head and a
// size word before each message, the packet is 16 + 2 * (4 + 20) = 64 bytes.
TEST(OscBuffer, TheParameterBundleIsByteExact) {
    char buffer[10000];
    net::OscBuffer osc(buffer, sizeof buffer);
    ASSERT_EQ(osc.openBundle(net::kOscImmediately), 0);
    // Without a second argument no type tag string is written: the arguments follow the address
    // directly, as in message0 below.
    ASSERT_EQ(osc.writeAddress("/qel/param"), 0);
    ASSERT_EQ(osc.writeInt(0), 0);
    ASSERT_EQ(osc.writeFloat(0.5f), 0);
    // A new address ends the message before it, so there is no call for closing a message. The
    // size word of the first message must be right although its length was unknown when it was
    // opened.
    ASSERT_EQ(osc.writeAddress("/qel/param"), 0);
    ASSERT_EQ(osc.writeInt(1), 0);
    ASSERT_EQ(osc.writeFloat(2.0f), 0);
    ASSERT_EQ(osc.closeAllBundles(), 0);
    EXPECT_TRUE(osc.finished());
    const Bytes message0 = padded("/qel/param") + word(0) + floatWord(0.5f);
    const Bytes message1 = padded("/qel/param") + word(1) + floatWord(2.0f);
    EXPECT_EQ(written(osc), kBundleHead + element(message0) + element(message1));
    EXPECT_EQ(osc.packetSize(), 64u);
    // The first size word lies after the 8 bytes of "#bundle" with its zero and the 8 bytes of the
    // time tag, hence offset 16.
    EXPECT_EQ(word(20), Bytes(buffer + 16, 4));
}

// Covers tagged messages, bundles two levels below the outer one and time tags other than
// "immediately". Each closeBundle() ends just the innermost open bundle, so messages can go on in
// the one around it.
TEST(OscBuffer, TypedMessagesNestedBundlesAndTimeTags) {
    char buffer[512];
    net::OscBuffer osc(buffer, sizeof buffer);
    // All eight bytes of this time tag differ, so swapped halves or a wrong byte order would show
    // up in the comparison.
    ASSERT_EQ(osc.openBundle(0x0123456789abcdefULL), 0);
    ASSERT_EQ(osc.writeAddress("/a", "ifs"), 0);
    ASSERT_EQ(osc.writeInt(-2), 0);
    ASSERT_EQ(osc.writeFloat(1.5f), 0);
    ASSERT_EQ(osc.writeString("four"), 0);
    // A bundle may open here because "/a" has received all three arguments its tags announce; with
    // one missing, closing the message would be refused.
    ASSERT_EQ(osc.openBundle(net::kOscImmediately), 0);
    ASSERT_EQ(osc.writeAddress("/bb"), 0);
    // This bundle stays empty and is still a valid element: its size word says 16, for the head
    // alone.
    ASSERT_EQ(osc.openBundle(7), 0);
    ASSERT_EQ(osc.closeBundle(), 0);
    ASSERT_EQ(osc.closeBundle(), 0);
    // An empty tag string differs from none at all: it writes a lone "," padded to 4 bytes, which
    // makes this message 4 + 4 = 8 bytes.
    ASSERT_EQ(osc.writeAddress("/c", ""), 0);
    ASSERT_EQ(osc.closeBundle(), 0);
    const Bytes typed = padded("/a") + padded(",ifs") + word(uint32_t(-2)) + floatWord(1.5f) + padded("four");
    const Bytes innermost = Bytes("#bundle\0", 8) + word(0) + word(7);
    const Bytes inner = kBundleHead + element(padded("/bb")) + element(innermost);
    const Bytes outer = Bytes("#bundle\0", 8) + word(0x01234567) + word(0x89abcdef) + element(typed) +
                        element(inner) + element(padded("/c") + padded(","));
    EXPECT_EQ(written(osc), outer);

    // A one-message packet has no bundle around it and no size.
    osc.reset();
    ASSERT_EQ(osc.writeAddress("/x", "f"), 0);
    ASSERT_EQ(osc.writeFloat(0.25f), 0);
    EXPECT_EQ(written(osc), padded("/x") + padded(",f") + floatWord(0.25f));
}

// Runs as one script on a single writer: each row starts from the state the rows before it left,
// so their order matters. The accepted rows between the refused ones also show that a refusal
// changes nothing. After writeFloat(1) is refused for the tags "if", for instance, writeInt(1) is
// still taken as the "i".
TEST(OscBuffer, EveryMisuseAnswersItsCodeAndText) {
    char buffer[256];
    net::OscBuffer osc(buffer, sizeof buffer);
    struct Step {
        // The lambdas return what the writer answers. Code 0 means the call is accepted; the text
        // of such a row is not compared.
        std::function<int()> action;
        int code;
        const char* text;
    };
    const std::vector<Step> steps = {
        {[&] { return osc.closeBundle(); }, net::OscBuffer::kNoBundleToClose, "Can't close bundle; no bundle is open!"},
        {[&] { return osc.closeAllBundles(); }, net::OscBuffer::kNoBundlesToClose,
         "Can't close all bundles; no bundle is open!"},
        {[&] { return osc.writeInt(1); }, net::OscBuffer::kNoOpenMessage,
         "There is no open message to write an argument to."},
        {[&] { return osc.writeAddress("/one"); }, 0, ""},
        {[&] { return osc.openBundle(1); }, net::OscBuffer::kBundleInOneMessagePacket,
         "Can't open a bundle in a one-message packet"},
        {[&] { return osc.writeAddress("/two"); }, net::OscBuffer::kNotABundle,
         "This packet is not a bundle, so you can't write another address"},
        {[&] { osc.reset(); return osc.openBundle(1); }, 0, ""},
        {[&] { return osc.writeAddress("/t", "if"); }, 0, ""},
        {[&] { return osc.writeFloat(1); }, net::OscBuffer::kWrongArgumentType,
         "According to the type tag I expected an argument of a different type."},
        {[&] { return osc.writeInt(1); }, 0, ""},
        {[&] { return osc.closeBundle(); }, net::OscBuffer::kTooFewArguments,
         "According to the type tag I expected more arguments."},
        {[&] { return osc.writeFloat(1); }, 0, ""},
        {[&] { return osc.writeFloat(2); }, net::OscBuffer::kTooManyArguments,
         "According to the type tag I didn't expect any more arguments."},
        {[&] { return osc.closeAllBundles(); }, 0, ""},
        {[&] { return osc.openBundle(1); }, net::OscBuffer::kPacketFinished,
         "This packet is finished; can't open a new bundle"},
        {[&] { return osc.writeAddress("/late"); }, net::OscBuffer::kAddressAfterFinish,
         "This packet is finished; can't write another address"},
    };
    // The actions run inside the comparison, once each and in table order. The step number in the
    // message is the only way to tell which row failed.
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].action(), steps[i].code) << "step " << i;
        if (steps[i].code) {
            EXPECT_STREQ(osc.lastError(), steps[i].text) << "step " << i;
        }
    }

    char deep[1024];
    // init() moves the same writer to a larger buffer and ends the finished state, so bundles can
    // be opened again.
    osc.init(deep, sizeof deep);
    for (int level = 0; level < net::OscBuffer::kMaxBundleNesting; ++level) ASSERT_EQ(osc.openBundle(1), 0);
    // The refused bundle must not count as open: closeAllBundles() still succeeds below and
    // finishes the packet.
    EXPECT_EQ(osc.openBundle(1), net::OscBuffer::kNestedTooDeeply);
    EXPECT_STREQ(osc.lastError(), "Bundles nested too deeply; change MAX_BUNDLE_NESTING in OpenSoundControl.h");
    EXPECT_EQ(osc.closeAllBundles(), 0);
    EXPECT_TRUE(osc.finished());
}

// The writer is told of 32 bytes in an array of 40. The last 8 keep their 'x' and would betray a
// write past the limit.
TEST(OscBuffer, NeverWritesPastItsBuffer) {
    char buffer[40];
    std::memset(buffer, 'x', sizeof buffer);
    net::OscBuffer osc(buffer, 32);
    ASSERT_EQ(osc.openBundle(1), 0);                            // 16 bytes
    ASSERT_EQ(osc.writeAddress("/abc"), 0);                     // 4 + 8
    // 28 bytes are in use, so 4 remain, while this address needs 20. The refusal must come before
    // "/abc" is given up, because the next writeInt() still adds its argument to that message.
    EXPECT_EQ(osc.writeAddress("/long-address"), net::OscBuffer::kOverflow);  // 4 + 16 would not fit
    EXPECT_STREQ(osc.lastError(), "buffer overflow");
    EXPECT_EQ(osc.writeInt(5), 0);                              // 32 bytes: full
    EXPECT_EQ(osc.writeInt(6), net::OscBuffer::kOverflow);
    EXPECT_EQ(osc.writeString("s"), net::OscBuffer::kOverflow);
    // Closing works in a full buffer because it needs no further bytes: the size word of "/abc"
    // was counted when its address was written.
    EXPECT_EQ(osc.closeAllBundles(), 0);
    EXPECT_EQ(osc.packetSize(), 32u);
    EXPECT_EQ(Bytes(buffer + 32, 8), Bytes(8, 'x'));
}

// A round trip through writer and parser with an untagged message, a tagged one and a nested
// bundle. The parser returns a tree: each element of a bundle is an argument of type kElement
// whose nested pointer leads to the message or bundle inside.
TEST(NiceParser, ReadsWhatTheWriterWrites) {
    char buffer[1024];
    net::OscBuffer osc(buffer, sizeof buffer);
    osc.openBundle(0x0000000100000002ULL);
    osc.writeAddress("/qel/param");
    osc.writeInt(3);
    osc.writeFloat(1.5f);
    osc.writeAddress("/typed", "ifs");
    osc.writeInt(2000000);
    osc.writeFloat(1e-7f);
    osc.writeString("hello");
    osc.openBundle(1);
    osc.writeAddress("/deep");
    osc.closeAllBundles();

    net::NiceParser parser;
    const net::NiceData& data = parser.parse(buffer, osc.packetSize());
    ASSERT_TRUE(data.bundle);
    EXPECT_EQ(data.timeTag, 0x0000000100000002ULL);
    // The count covers direct elements only: two messages and the inner bundle. "/deep" belongs to
    // that bundle and is not counted here.
    ASSERT_EQ(data.count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(data.getArgumentType(i), net::NiceData::kElement);

    const net::NiceData& untyped = *data.getArgument(0).nested;
    EXPECT_STREQ(untyped.address, "/qel/param");
    ASSERT_EQ(untyped.count, 2);
    EXPECT_EQ(untyped.getArgumentType(0), net::NiceData::kInt);
    EXPECT_EQ(untyped.getArgument(0).i, 3);
    EXPECT_EQ(untyped.getArgumentType(1), net::NiceData::kFloat);
    EXPECT_EQ(untyped.getArgument(1).f, 1.5f);

    // With tags the values need no guessing, even outside the guessed ranges.
    const net::NiceData& typed = *data.getArgument(1).nested;
    ASSERT_EQ(typed.count, 3);
    EXPECT_EQ(typed.getArgument(0).i, 2000000);
    EXPECT_EQ(typed.getArgument(1).f, 1e-7f);
    EXPECT_STREQ(typed.getArgument(2).s, "hello");

    const net::NiceData& nested = *data.getArgument(2).nested;
    ASSERT_TRUE(nested.bundle);
    ASSERT_EQ(nested.count, 1);
    EXPECT_STREQ(nested.getArgument(0).nested->address, "/deep");

    // Valid indexes are 0 to count - 1, so 3 is the first one refused. A negative index is refused
    // as well, with the same wording.
    EXPECT_EQ(thrownText([&] { data.getArgument(3); }), "NiceParser:: getArgument(): this argument number is too high.");
    EXPECT_EQ(thrownText([&] { untyped.getArgumentType(-1); }),
              "NiceParser:: getArgumentType(): this argument number is too high.");
}

// Without tags the parser has only the bits of a word to go by. Words from -1000 to 1000000 pass
// as integers, then floats within the same limits, then printable strings with zero padding. The
// order matters: 0.5f is 3f 00 00 00, which is also the padded string "?", yet it must be read as
// a float.
TEST(NiceParser, GuessesUntypedWords) {
    struct Case {
        Bytes word;
        int type;
    };
    // Several rows sit on the limits: -1000 and 1000000 are still accepted, both as integers and
    // as floats, while 1000001.0f is just outside and 1e-7f is too small to be believed.
    const Case cases[] = {
        {floatWord(0.0f), net::NiceData::kInt},  // the word 0 is in the integer range
        {word(uint32_t(-1000)), net::NiceData::kInt},
        {word(1000000), net::NiceData::kInt},
        {floatWord(0.5f), net::NiceData::kFloat},
        {floatWord(-1000.0f), net::NiceData::kFloat},
        {floatWord(1000000.0f), net::NiceData::kFloat},
        {floatWord(-0.25f), net::NiceData::kFloat},
        {floatWord(1e-7f), net::NiceData::kUnknown},
        {floatWord(1000001.0f), net::NiceData::kUnknown},
        {padded("text"), net::NiceData::kString},
        {padded("abc"), net::NiceData::kString},
        {Bytes("ab\x01\0", 4), net::NiceData::kUnknown},  // not printable
        {Bytes("ab\0z", 4), net::NiceData::kUnknown},     // padding is not zero
    };
    for (const Case& c : cases) {
        // The trailing 7 shows whether the parser goes on and at which place: it adds a second
        // argument if the tested word was recognised and its length measured correctly.
        const Bytes packet = padded("/g") + c.word + word(7);
        net::NiceParser parser;
        const net::NiceData& data = parser.parse(packet.data(), packet.size());
        ASSERT_GE(data.count, 1);
        EXPECT_EQ(data.types[0], c.type) << testing::PrintToString(c.word);
        // Parsing goes on after a good guess and stops at an unrecognised word.
        EXPECT_EQ(data.count, c.type == net::NiceData::kUnknown ? 1 : 2);
    }
    // The string takes 4 bytes with its padding. If it were measured wrongly, the float after it
    // would not come out as 0.5.
    const Bytes both = padded("/g") + padded("hi") + floatWord(0.5f);
    net::NiceParser parser;
    const net::NiceData& data = parser.parse(both.data(), both.size());
    ASSERT_EQ(data.count, 2);
    EXPECT_STREQ(data.values[0].s, "hi");
    EXPECT_EQ(data.values[1].f, 0.5f);
}

TEST(NiceParser, EveryTypeTag) {
    const Bytes packet = padded("/all") + padded(",icmrfhtdsSTFNIbi") + word(1) + word(2) + word(3) + word(4) +
                         floatWord(0.5f) + word(9) + word(9) + word(9) + word(9) + word(9) + word(9) +
                         padded("s1") + padded("S2") + word(3) + word(1);
    net::NiceParser parser;
    const net::NiceData& data = parser.parse(packet.data(), packet.size());
    // Fifteen entries for sixteen tags: "b" is recorded as type 10 and reading stops there, so the
    // last "i" yields nothing.
    const int expected[] = {1, 1, 1, 1, 2, 3, 3, 4, 5, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(data.count, int(std::size(expected)));
    for (int i = 0; i < data.count; ++i) EXPECT_EQ(data.types[i], expected[i]) << i;
    EXPECT_EQ(data.values[3].i, 4);
    EXPECT_EQ(data.values[5].i, 0);  // 64-bit values are not kept
    EXPECT_STREQ(data.values[9].s, "S2");
}

// Each packet breaks one rule, and the exact text shows which check refused it. The last row is
// the counterpart that must pass.
TEST(NiceParser, HostilePacketsAreRefusedWithTheirReason) {
    // One message of 8 bytes. The rows that put a wrong size in front of it rely on that length:
    // it is the "8 bytes left" of their texts.
    const Bytes twoMessages = padded("/m") + word(1);
    // Built from the inside out: each round wraps the packet so far in another bundle. 33 rounds
    // go one past the limit and 32 just meet it.
    Bytes nested = padded("/in");
    for (int level = 0; level < 33; ++level) nested = kBundleHead + element(nested);
    Bytes deepestAllowed = padded("/in");
    for (int level = 0; level < 32; ++level) deepestAllowed = kBundleHead + element(deepestAllowed);
    // The values 0 to 20 all pass as untyped integers, so nothing but their number can cause the
    // refusal.
    Bytes manyArgs = padded("/many");
    for (int i = 0; i < 21; ++i) manyArgs += word(i);
    Bytes manyElements = kBundleHead;
    for (int i = 0; i < 21; ++i) manyElements += element(twoMessages);
    struct Case {
        const char* name;
        Bytes packet;
        const char* error;
    };
    // Sizes are read as signed numbers: 0x80000000 becomes -2147483648 and is refused like -4,
    // although both are multiples of 4. Size 7 would fit into the 8 bytes left, so only the
    // multiple-of-4 check can catch it; 12 passes that check and fails on the room left. Arguments
    // are numbered from 1 in the texts: ",ii" with a single word fails at argument 2.
    const Case cases[] = {
        {"six bytes", Bytes("/abcd\0", 6), "SynthControl packet size (6) not a multiple of 4 bytes: dropping"},
        {"header only", Bytes("#bundle\0", 8) + word(0),
         "Bundle message too small (12 bytes) for time tag"},
        {"element size 7", kBundleHead + word(7) + twoMessages, "Bad size count 7 in bundle (not a multiple of 4)"},
        {"size past the end", kBundleHead + word(12) + twoMessages,
         "Bad size count 12 in bundle (only 8 bytes left in entire bundle)"},
        {"size 2^31", kBundleHead + word(0x80000000u) + twoMessages,
         "Bad size count -2147483648 in bundle (only 8 bytes left in entire bundle)"},
        {"negative size", kBundleHead + word(uint32_t(-4)) + twoMessages,
         "Bad size count -4 in bundle (only 8 bytes left in entire bundle)"},
        {"unterminated address", Bytes("/abcdefg", 8),
         "Bad message name string: DataAfterAlignedString: Unreasonably long string\nDropping entire message.\n"},
        {"empty packet", Bytes(),
         "Bad message name string: DataAfterAlignedString: Unreasonably long string\nDropping entire message.\n"},
        {"dirty address padding", Bytes("/a\0x", 4),
         "Bad message name string: DataAfterAlignedString: Incorrectly padded string.\nDropping entire message.\n"},
        {"unterminated tags", padded("/t") + Bytes(",iii", 4),
         "NiceParser:: bad type tag string (DataAfterAlignedString: Unreasonably long string): dropping"},
        {"tag without its word", padded("/t") + padded(",ii") + word(1),
         "NiceParser:: argument 2 runs past the end of the message: dropping"},
        {"double without its words", padded("/t") + padded(",d") + word(1),
         "NiceParser:: argument 1 runs past the end of the message: dropping"},
        {"unterminated string", padded("/t") + padded(",s") + Bytes("abcd", 4),
         "Type tag said this arg is a string but it's not!"},
        {"unprintable string", padded("/t") + padded(",s") + Bytes("a\tb\0", 4),
         "Type tag said this arg is a string but it's not!"},
        {"21 arguments", manyArgs, "NiceData: too many arguments, please make MAXARGS bigger."},
        {"21 elements", manyElements, "NiceData: too many arguments, please make MAXARGS bigger."},
        {"33 levels", nested, "NiceParser:: bundles nested deeper than 32 levels: dropping"},
        {"32 levels", deepestAllowed, "(parsed)"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseError(c.packet), c.error) << c.name;

    // A refused packet leaves no half result behind.
    net::NiceParser parser;
    // This packet fails only after many arguments have been read, so a count of 0 afterwards means
    // they were discarded.
    EXPECT_THROW(parser.parse(manyArgs.data(), manyArgs.size()), QelError);
    EXPECT_EQ(parser.data().count, 0);
}

// Checks both directions against an independent implementation, so a mistake shared by our writer
// and our parser cannot hide.
TEST(NiceParser, ReadsLibloPacketsAndLibloReadsOurs) {
    lo_message message = lo_message_new();
    lo_message_add_int32(message, 4);
    lo_message_add_float(message, 0.75f);
    lo_message_add_string(message, "name");
    lo_message_add_double(message, 2.5);
    lo_message_add_true(message);
    size_t length = 0;
    // With a null target liblo allocates the packet itself and the caller has to free it. The
    // message stays usable and goes into the bundle below.
    void* serialised = lo_message_serialise(message, "/qel/param", nullptr, &length);
    net::NiceParser parser;
    const net::NiceData& data = parser.parse(serialised, length);
    ASSERT_EQ(data.count, 5);
    EXPECT_STREQ(data.address, "/qel/param");
    EXPECT_EQ(data.values[0].i, 4);
    EXPECT_EQ(data.values[1].f, 0.75f);
    EXPECT_STREQ(data.values[2].s, "name");
    EXPECT_EQ(data.types[3], net::NiceData::kDouble);
    EXPECT_EQ(data.types[4], net::NiceData::kTrue);
    // The packet is kept until the checks on data are over, so they do not depend on the parser
    // having copied its strings.
    free(serialised);

    lo_timetag when = {5, 6};
    lo_bundle bundle = lo_bundle_new(when);
    lo_bundle_add_message(bundle, "/qel/param", message);
    void* bundleBytes = lo_bundle_serialise(bundle, nullptr, &length);
    // The same parser is used a second time, now for a bundle after a plain message, so leftovers
    // of the first result would show. The seconds of the time tag end up in the upper 32 bits and
    // the fraction in the lower.
    const net::NiceData& inBundle = parser.parse(bundleBytes, length);
    ASSERT_TRUE(inBundle.bundle);
    EXPECT_EQ(inBundle.timeTag, (uint64_t(5) << 32) | 6);
    ASSERT_EQ(inBundle.count, 1);
    EXPECT_EQ(inBundle.values[0].nested->values[1].f, 0.75f);
    free(bundleBytes);
    lo_bundle_free_recursive(bundle);  // with the paths it copied and the message

    char buffer[256];
    net::OscBuffer osc(buffer, sizeof buffer);
    osc.writeAddress("/qel/param", "if");
    osc.writeInt(7);
    osc.writeFloat(-3.5f);
    int result = 0;
    // liblo returns null for a packet it does not accept and puts the reason into result, which
    // the assertion prints.
    lo_message theirs = lo_message_deserialise(buffer, osc.packetSize(), &result);
    ASSERT_NE(theirs, nullptr) << result;
    EXPECT_STREQ(lo_message_get_types(theirs), "if");
    // liblo's arguments point into the packed data: read them without assuming alignment.
    lo_arg** argv = lo_message_get_argv(theirs);
    int32_t first;
    float second;
    std::memcpy(&first, reinterpret_cast<const char*>(argv[0]), 4);
    std::memcpy(&second, reinterpret_cast<const char*>(argv[1]), 4);
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, -3.5f);
    // Releases the argument data as well, so argv must not be used after this.
    lo_message_free(theirs);
}
