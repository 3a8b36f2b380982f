/*
 * Sends inlet values as OSC bundles and turns arriving packets into outlet values. A value on the
 * last inlet sends what changed on the others: directly under linkLock_, or, on the audio thread,
 * through a ring that the sender thread empties. In the other direction, kout() polls the link,
 * parses one packet and marks the outputs it names as pending for later polls to hand out.
 * conversate() configures and starts the link with text commands and also carries raw text.
 */
#include "io/net/osc_param.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "io/net/osc_buffer.h"
#include "objects/core/deferred_operations.h"
#include "objects/core/disk_thread.h"
#include "objects/core/engine_services.h"
#include "objects/core/qel_error.h"
#include "objects/core/text.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace net {

namespace {

const char kParamAddress[] = "/qel/param";
const char kDropped[] = "OSCparam:: the network did not keep up; values sent at audio time were dropped.";

bool is(const char* text, const char* command) { return std::strcmp(text, command) == 0; }
bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

uint32_t bigEndianWord(const char* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return __builtin_bswap32(word);
}

}  // namespace

// The sender thread's work is to take the lock and empty the queue. It is started in the body,
// once the members it uses exist.
OscParam::OscParam(EngineServices* engine, int id)
    : engine_(engine), id_(id), sender_("qel-net", [this] {
          std::lock_guard<std::mutex> guard(linkLock_);
          sendQueuedLocked();
      }) {
    sender_.start();
    kins = 2;
    kouts = 1;
    link_.setTcpClient("localhost", 55555);
    const char* standard = std::getenv("QEL_OSC_STANDARD");
    standard_ = standard && std::strcmp(standard, "1") == 0;
}

bool OscParam::kin(float value, int index) {
    // The last inlet is the trigger and its value is ignored. With the initial two inlets, index 0
    // stores a value and index 1 sends it.
    if (index == kins - 1) {
        sendChanged();
    } else if (index >= 0 && index < kins - 1 && index < 9) {
        values_[index] = value;
        changed_[index] = true;
    }
    return false;
}

// Each thread kind has its own buffer: record_ at audio time, packet_ otherwise. Both keep 4 bytes
// free in front, for the ring's size or the TCP frame.
void OscParam::sendChanged() {
    const bool audioTime = platform::onAudioThread();
    char* const start = (audioTime ? record_ : packet_) + 4;  // the size goes in front
    // Nine typed messages need 16 + 9 * 28 = 268 bytes, far below kPacketBytes, so the writers'
    // results are not looked at.
    OscBuffer osc(start, kPacketBytes);
    osc.openBundle(kOscImmediately);
    bool any = false;
    for (int i = 0; i < 9; ++i) {
        if (!changed_[i]) continue;
        changed_[i] = false;
        osc.writeAddress(kParamAddress, standard_ ? "if" : nullptr);
        osc.writeInt(i);
        osc.writeFloat(values_[i]);
        any = true;
    }
    // Without a changed value only a bundle header was built, and it is discarded.
    if (!any) return;
    osc.closeAllBundles();
    const uint32_t size = uint32_t(osc.packetSize());
    if (!audioTime) {
        std::lock_guard<std::mutex> guard(linkLock_);
        sendQueuedLocked();
        transmit(packet_, size);
        return;
    }
    // This size is in host byte order, for sendQueuedLocked() alone. transmit() overwrites its
    // copy in sending_ with the big-endian one when it frames the packet.
    std::memcpy(record_, &size, 4);
    if (!pushOrGiveUp(sender_, [&] { return queued_.push(record_, 4 + size); }) &&
        !dropReported_.exchange(true, std::memory_order_relaxed) && engine_)
        engine_->appendError(kDropped, id_);
}

void OscParam::transmit(char* buffer, size_t size) {
    // The size is sent only in the standard format and over TCP; otherwise sending starts after
    // the 4 reserved bytes.
    if (standard_ && !link_.udpInUse() && (link_.tcpStarted() || link_.protocol() == Protocol::Tcp)) {
        const uint32_t big = __builtin_bswap32(uint32_t(size));
        std::memcpy(buffer, &big, 4);
        link_.send(buffer, size + 4);
    } else {
        link_.send(buffer + 4, size);
    }
}

void OscParam::sendQueuedLocked() {
    uint32_t size = 0;
    while (queued_.pop(reinterpret_cast<char*>(&size), 4) == 4) {
        queued_.pop(sending_ + 4, size);
        try {
            // Caught for each packet, so that one failed send neither stops the rest of the queue
            // nor escapes into the sender thread.
            transmit(sending_, size);
        } catch (const QelError& error) {
            if (engine_) engine_->appendError(error.text(), id_);
        }
    }
}

bool OscParam::kout(float* value, int index) {
    // Each received value is handed out once. A pull below still answers false, so what it brought
    // is delivered from the next poll on.
    if (index >= 0 && index < 9 && pending_[index]) {
        pending_[index] = false;
        *value = received_[index];
        return true;
    }
    if (!autoPull_) return false;
    // A poll while the sender thread is sending leaves the packet to the next one.
    std::unique_lock<std::mutex> guard(linkLock_, std::try_to_lock);
    if (guard.owns_lock() && link_.connected()) pull();
    return false;
}

void OscParam::pull() {
    const size_t size = takePacket();
    if (size == 0) return;
    // The parsed strings point into packet_, so the result must be used before packet_ is filled
    // again.
    apply(parser_.parse(packet_, size));
}

size_t OscParam::takePacket() {
    if (link_.udpInUse()) {
        const size_t got = link_.receive(packet_, kPacketBytes + 1);
        if (link_.lastDatagramTruncated())
            throw QelError("OSCparam:: a packet larger than 10000 bytes was dropped.");
        return got;
    }
    if (standard_) return takeFramedTcpPacket();
    // Unframed TCP: whatever has arrived is one packet. It is taken before
    // parsing, so a packet that does not parse is reported once, not forever.
    const size_t seen = link_.peek(packet_, kPacketBytes);
    // A single byte is only peeked at, so it stays in the link for a later poll.
    if (seen < 2) return 0;
    size_t taken = 0;
    while (taken < seen) taken += link_.receive(packet_ + taken, seen - taken);
    return seen;
}

size_t OscParam::takeFramedTcpPacket() {
    // Peeking leaves an incomplete packet in the link, so every poll sees it again from its size
    // field.
    const size_t seen = link_.peek(packet_, 4 + kPacketBytes);
    if (seen == 0) return 0;
    if (seen >= 4) {
        const uint32_t size = bigEndianWord(packet_);
        if (size > uint32_t(kPacketBytes)) {
            link_.stop();  // the stream cannot be followed past a packet we refuse
            partial_ = false;
            throw QelError::format(
                "OSCparam:: a TCP packet of %u bytes is larger than 10000 bytes: the connection is closed.", size);
        }
        // A size field of 40 needs 44 bytes to have arrived. Bytes beyond them belong to the next
        // packet and are not taken.
        if (seen >= 4 + size) {
            size_t taken = 0;
            while (taken < 4 + size) taken += link_.receive(packet_ + taken, 4 + size - taken);
            partial_ = false;
            // Drops the size so that the packet starts at packet_, as in the other modes; the
            // ranges overlap, hence memmove.
            std::memmove(packet_, packet_ + 4, size);
            return size;
        }
    }
    const uint32_t now = platform::msClock();
    // The first poll that finds an incomplete packet starts the clock, and later ones compare with
    // it. A packet taken whole clears partial_.
    if (!partial_) {
        partial_ = true;
        partialSince_ = now;
    } else if (platform::msReached(now, partialSince_ + kPartialPacketMs)) {
        link_.stop();
        partial_ = false;
        throw QelError("OSCparam:: a TCP packet stayed incomplete for 2 s: the connection is closed.");
    }
    return 0;
}

void OscParam::apply(const NiceData& packet) {
    const char* firstFailure = nullptr;
    auto use = [&](const NiceData& message) {
        try {
            // With fewer than two arguments, getArgumentType() throws. The catch notes it and the
            // other messages of the bundle are still applied; the error is thrown once all are
            // done.
            if (message.getArgumentType(0) != NiceData::kInt) return;
            if (message.getArgumentType(1) != NiceData::kFloat) return;
            const int output = message.getArgument(0).i;
            if (output < 0 || output > 8) return;
            received_[output] = message.getArgument(1).f;
            // When a packet names the same output twice, the later value replaces the earlier one.
            pending_[output] = true;
        } catch (const QelError&) {
            if (!firstFailure) firstFailure = "NiceParser:: getArgumentType(): this argument number is too high.";
        }
    };
    if (!packet.bundle) {
        use(packet);  // a lone message, as liblo's tools send them
    } else {
        for (int i = 0; i < packet.count; ++i) {
            const NiceData& element = *packet.values[i].nested;
            if (!element.bundle) use(element);
        }
    }
    if (firstFailure) throw QelError(firstFailure);
}

// True means that `text` holds an answer for the caller. Queued audio-time packets go out first,
// before a command can stop or change the link.
bool OscParam::conversate(char* text) {
    std::lock_guard<std::mutex> guard(linkLock_);
    sendQueuedLocked();
    if (is(text, "_UP")) {
        // kins stays within 1 to 9 and kouts one below it, so the inlets before the trigger fit
        // the nine-element arrays.
        if (kins < 9) {
            ++kins;
            ++kouts;
        }
        return false;
    }
    if (is(text, "_DWN")) {
        if (kins > 1) {
            --kins;
            --kouts;
        }
        return false;
    }
    if (is(text, "_noautopull")) {
        autoPull_ = false;
        return false;
    }
    if (is(text, "_get")) {
        char received[kRawReceiveBytes];
        // A datagram comes with its terminator; TCP bytes leave room for one.
        size_t got = link_.receive(received, link_.udpInUse() ? sizeof received : sizeof received - 1);
        // A datagram may fill all 2048 bytes; it is cut to 2047 to leave room for the terminator.
        // `text` must therefore hold 2048 bytes.
        if (got > sizeof received - 1) got = sizeof received - 1;
        received[got] = '\0';
        rawReceived_ = int(got);
        std::memcpy(text, received, got + 1);
        return true;
    }
    if (is(text, "_gets")) {
        text::reply(text, "%i", rawReceived_);
        return true;
    }
    if (startsWith(text, "_sets ")) {
        rawSendLength_ = text::readInt(text + 6);
        return true;  // the command itself is the answer
    }
    if (startsWith(text, "_mode ")) {
        link_.setClient(is(text, "_mode Client"));
        return false;
    }
    if (startsWith(text, "_port ")) {
        link_.setPort(uint16_t(text::readInt(text + 6)));
        return false;
    }
    if (startsWith(text, "_host ")) {
        link_.setHost(text + 6);
        return false;
    }
    if (startsWith(text, "_prot ")) {
        link_.setProtocol(startsWith(text + 6, "UDP") ? Protocol::Udp : Protocol::Tcp);
        return false;
    }
    if (is(text, "_go")) {
        // Forgets a packet left incomplete on the previous connection, whose old start time could
        // otherwise end the new one at once.
        partial_ = false;
        link_.start(nullptr, kConnectTimeoutMs);  // throws its report
        return false;
    }
    if (is(text, "_stop")) {
        link_.stop();
        partial_ = false;
        return false;
    }
    if (text[0] == '_') throw QelError("Network:: command not found.");
    // Raw text: at most the text itself, however long the send length is set.
    const size_t length = strnlen(text, 2047);
    // Nothing is sent until "_sets" gives a positive length: after "_sets 5", "hello world" goes
    // out as "hello".
    const size_t count = rawSendLength_ > 0 ? std::min(length, size_t(rawSendLength_)) : 0;
    if (count > 0) link_.send(text, count);
    return false;
}

}  // namespace net
