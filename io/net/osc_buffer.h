// Writes OSC packets into a buffer the caller owns: a bundle (nested bundles
// allowed, 32 levels at most) of messages, or a single message. Every word is
// big-endian; strings are padded with zero bytes to a multiple of 4 (at least
// one zero). Messages are untyped unless written with a type-tag string, which
// is then checked against the arguments that follow.
//
// Each operation answers 0 or an error code and keeps the error's text, which
// lastError() gives until the next failure of the same writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace net {

inline constexpr uint64_t kOscImmediately = 1;  // the time tag "immediately"

class OscBuffer {
public:
    static constexpr int kMaxBundleNesting = 32;

    enum Error : int {
        kOk = 0,
        kOverflow,
        kBundleInOneMessagePacket,
        kPacketFinished,
        kNestedTooDeeply,
        kNoBundleToClose,
        kNoBundlesToClose,
        kNotABundle,
        kAddressAfterFinish,
        kWrongArgumentType,
        kTooManyArguments,
        kTooFewArguments,
        kNoOpenMessage,
    };

    OscBuffer() = default;
    OscBuffer(char* buffer, size_t size) { init(buffer, size); }

    int init(char* buffer, size_t size);
    void reset();

    int openBundle(uint64_t timeTag);
    int closeBundle();
    int closeAllBundles();

    // Starts a message. With `types` (the tags without the leading ',', e.g.
    // "if"; at most 63) the tag string is written and the arguments must
    // follow it.
    int writeAddress(const char* address, const char* types = nullptr);
    int writeInt(int32_t value);
    int writeFloat(float value);
    int writeString(const char* value);

    // The bytes written so far; complete once the outermost bundle is closed
    // (or, for a one-message packet, at any time after its last argument).
    size_t packetSize() const { return position_; }
    const char* packetStart() const { return buffer_; }
    bool finished() const { return state_ == State::Done; }
    bool empty() const { return state_ == State::Empty; }

    const char* lastError() const { return lastError_; }

private:
    enum class State { Empty, OneMessage, InBundle, MessageInBundle, Done };

    int fail(int code);
    int putWord(uint32_t word);
    int putPadded(const char* text, size_t length);
    // Ends the open message: fills in its size (inside a bundle) and checks
    // that no typed argument is missing.
    int endMessage();
    int expectArgument(char tag);

    char* buffer_ = nullptr;
    size_t size_ = 0;
    size_t position_ = 0;
    State state_ = State::Empty;
    int depth_ = 0;
    size_t bundleSizeAt_[kMaxBundleNesting] = {};  // size field of each open bundle (none for the outermost)
    size_t messageSizeAt_ = 0;
    static constexpr int kMaxTypeTags = 63;
    char typeTags_[kMaxTypeTags + 1] = {};  // the open message's tags; empty for untyped messages
    int typeCursor_ = 0;                     // the next expected tag
    bool typed_ = false;
    const char* lastError_ = "";
};

}  // namespace net
