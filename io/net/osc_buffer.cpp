/*
 * Builds an OSC packet in place, moving through states for an empty buffer, a lone message, an
 * open bundle, a message inside it and a finished packet. The size of a nested bundle or bundled
 * message is known only at its end, so opening one leaves a 4-byte gap and ending it goes back to
 * fill that gap. Opening or closing a bundle, or writing another address, first ends the message
 * still open in the bundle. Once the outermost bundle is closed, reset() or init() must come
 * before further writing.
 */
#include "io/net/osc_buffer.h"

#include <cstring>

namespace net {

namespace {

// Indexed by the Error code, so the order must match the enum: code 1, kOverflow, picks "buffer
// overflow".
const char* const kErrorTexts[] = {
    "",
    "buffer overflow",
    "Can't open a bundle in a one-message packet",
    "This packet is finished; can't open a new bundle",
    "Bundles nested too deeply; change MAX_BUNDLE_NESTING in OpenSoundControl.h",
    "Can't close bundle; no bundle is open!",
    "Can't close all bundles; no bundle is open!",
    "This packet is not a bundle, so you can't write another address",
    "This packet is finished; can't write another address",
    "According to the type tag I expected an argument of a different type.",
    "According to the type tag I didn't expect any more arguments.",
    "According to the type tag I expected more arguments.",
    "There is no open message to write an argument to.",
};

constexpr char kBundleHeader[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};

// The swap gives big-endian bytes on a little-endian host, and memcpy lets `at` have any
// alignment.
void storeWord(char* at, uint32_t word) {
    const uint32_t big = __builtin_bswap32(word);
    std::memcpy(at, &big, 4);
}

}  // namespace

int OscBuffer::init(char* buffer, size_t size) {
    buffer_ = buffer;
    // A null buffer counts as zero bytes long, so writes end in kOverflow before memory is
    // touched.
    size_ = buffer ? size : 0;
    reset();
    return kOk;
}

void OscBuffer::reset() {
    position_ = 0;
    state_ = State::Empty;
    depth_ = 0;
    messageSizeAt_ = 0;
    typed_ = false;
    typeTags_[0] = '\0';
    typeCursor_ = 0;
}

int OscBuffer::fail(int code) {
    lastError_ = kErrorTexts[code];
    return code;
}

int OscBuffer::putWord(uint32_t word) {
    // position_ never passes size_, so this unsigned subtraction cannot wrap.
    if (size_ - position_ < 4) return fail(kOverflow);
    storeWord(buffer_ + position_, word);
    position_ += 4;
    return kOk;
}

int OscBuffer::putPadded(const char* text, size_t length) {
    // A length of 3 takes 4 bytes, but 4 takes 8, because the terminator needs a word of its own.
    const size_t padded = (length / 4 + 1) * 4;  // at least one zero byte
    if (size_ - position_ < padded) return fail(kOverflow);
    std::memcpy(buffer_ + position_, text, length);
    std::memset(buffer_ + position_ + length, 0, padded - length);
    position_ += padded;
    return kOk;
}

int OscBuffer::endMessage() {
    // Checked before anything changes: the message stays open and the missing arguments can still
    // be written.
    if (typed_ && typeTags_[typeCursor_] != '\0') return fail(kTooFewArguments);
    if (state_ == State::MessageInBundle) {
        // The size leaves out its own 4 bytes: with the field at 16 and the message ending at 40,
        // it is 20.
        storeWord(buffer_ + messageSizeAt_, uint32_t(position_ - messageSizeAt_ - 4));
        state_ = State::InBundle;
    }
    typed_ = false;
    return kOk;
}

int OscBuffer::openBundle(uint64_t timeTag) {
    if (state_ == State::OneMessage) return fail(kBundleInOneMessagePacket);
    if (state_ == State::Done) return fail(kPacketFinished);
    if (depth_ >= kMaxBundleNesting) return fail(kNestedTooDeeply);
    if (state_ == State::MessageInBundle)
        if (int e = endMessage()) return e;
    // 16 bytes for the outermost bundle, 20 for a nested one. Checking them together is why the
    // putWord() results below can be ignored.
    const size_t header = (depth_ > 0 ? 4 : 0) + sizeof kBundleHeader + 8;
    if (size_ - position_ < header) return fail(kOverflow);
    if (depth_ > 0) {
        bundleSizeAt_[depth_] = position_;
        position_ += 4;  // filled in when the bundle closes
    }
    std::memcpy(buffer_ + position_, kBundleHeader, sizeof kBundleHeader);
    position_ += sizeof kBundleHeader;
    putWord(uint32_t(timeTag >> 32));
    putWord(uint32_t(timeTag));
    ++depth_;
    state_ = State::InBundle;
    return kOk;
}

int OscBuffer::closeBundle() {
    if (depth_ == 0 || (state_ != State::InBundle && state_ != State::MessageInBundle))
        return fail(kNoBundleToClose);
    if (state_ == State::MessageInBundle)
        if (int e = endMessage()) return e;
    // Lowered first because openBundle() stored the offset under the depth it had before its
    // increment.
    --depth_;
    if (depth_ > 0) {
        const size_t at = bundleSizeAt_[depth_];
        storeWord(buffer_ + at, uint32_t(position_ - at - 4));
    } else {
        state_ = State::Done;
    }
    return kOk;
}

int OscBuffer::closeAllBundles() {
    if (depth_ == 0 || (state_ != State::InBundle && state_ != State::MessageInBundle))
        return fail(kNoBundlesToClose);
    // A typed message that lacks arguments stops the loop at its first step, with the bundles
    // still open.
    while (depth_ > 0)
        if (int e = closeBundle()) return e;
    return kOk;
}

int OscBuffer::writeAddress(const char* address, const char* types) {
    if (state_ == State::OneMessage) return fail(kNotABundle);
    if (state_ == State::Done) return fail(kAddressAfterFinish);
    const size_t typeCount = types ? std::strlen(types) : 0;
    if (typeCount > size_t(kMaxTypeTags)) return fail(kOverflow);
    const size_t addressLength = address ? std::strlen(address) : 0;
    const bool inBundle = state_ != State::Empty;
    // For "/qel/param" with tags "if" inside a bundle: 4 for the size, 12 for the address and 4
    // for ",if", 20 in all.
    const size_t needed = (inBundle ? 4 : 0) + (addressLength / 4 + 1) * 4 + (types ? ((typeCount + 1) / 4 + 1) * 4 : 0);
    if (size_ - position_ < needed) return fail(kOverflow);  // nothing changes
    if (state_ == State::MessageInBundle)
        if (int e = endMessage()) return e;

    if (inBundle) {
        messageSizeAt_ = position_;
        putWord(0);  // the size, filled in when the message ends
    }
    putPadded(address ? address : "", addressLength);
    if (types) {
        char tagString[kMaxTypeTags + 2];
        tagString[0] = ',';
        std::memcpy(tagString + 1, types, typeCount);
        putPadded(tagString, typeCount + 1);
        // The terminator is copied too, since it marks the end of the expected arguments.
        std::memcpy(typeTags_, types, typeCount + 1);
    }
    typed_ = types != nullptr;
    typeCursor_ = 0;
    state_ = inBundle ? State::MessageInBundle : State::OneMessage;
    return kOk;
}

// Only checks the tag. The writers advance typeCursor_ after their bytes are stored, so a write
// that overflows leaves the same tag expected.
int OscBuffer::expectArgument(char tag) {
    if (state_ != State::OneMessage && state_ != State::MessageInBundle) return fail(kNoOpenMessage);
    if (!typed_) return kOk;
    if (typeTags_[typeCursor_] == '\0') return fail(kTooManyArguments);
    if (typeTags_[typeCursor_] != tag) return fail(kWrongArgumentType);
    return kOk;
}

int OscBuffer::writeInt(int32_t value) {
    if (int e = expectArgument('i')) return e;
    if (int e = putWord(uint32_t(value))) return e;
    if (typed_) ++typeCursor_;
    return kOk;
}

int OscBuffer::writeFloat(float value) {
    if (int e = expectArgument('f')) return e;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    if (int e = putWord(bits)) return e;
    if (typed_) ++typeCursor_;
    return kOk;
}

int OscBuffer::writeString(const char* value) {
    if (int e = expectArgument('s')) return e;
    if (int e = putPadded(value ? value : "", value ? std::strlen(value) : 0)) return e;
    if (typed_) ++typeCursor_;
    return kOk;
}

}  // namespace net
