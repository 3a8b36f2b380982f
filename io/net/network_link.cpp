/*
 * Runs one TCP or UDP connection behind a single set of calls. start() first clears everything
 * through stop(), opens the socket for the chosen role and leaves by throwing its report. A TCP
 * server shares socket_ with its accept thread: that thread owns it until accepted_ is set, and
 * tcpReady(), which TCP sends and receives pass through, joins the thread before the caller
 * touches the socket. A broken or closed TCP connection is closed at once, so later calls fail
 * with the same text until the next start().
 */
#include "io/net/network_link.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "objects/core/qel_error.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace net {

namespace {
constexpr const char* kNotStartedReceiving = "TCP (receiving):: socket not started yet.";
constexpr const char* kNotStartedSending = "TCP (sending):: socket not started yet.";
constexpr const char* kUdpNotStartedReceiving = "UDP (receiving): first press 'go' to start the connection.";
constexpr const char* kUdpNotStartedSending = "UDP (sending):: first press 'go' to start the connection.";
constexpr int kLineStepMs = 5;
// The longest single wait of the accept thread before it looks at acceptStop_ again, and so
// roughly how long stop() may block on it.
constexpr int kAcceptSliceMs = 50;
}  // namespace

void NetworkLink::setTcpClient(const char* host, uint16_t port) {
    setHost(host);
    port_ = port;
    client_ = true;
    protocol_ = Protocol::Tcp;
}

// A null host becomes an empty text. Passing the host through "%s" keeps a percent sign in it from
// being read as a format.
void NetworkLink::setHost(const char* host) { std::snprintf(host_, sizeof host_, "%s", host ? host : ""); }

void NetworkLink::stop() {
    acceptStop_.store(true);
    // The thread may still be using socket_, so it must have ended before the socket is closed and
    // accepted_ is cleared.
    if (acceptThread_.joinable()) acceptThread_.join();
    // Left set, this would make the next server's accept thread quit before its first wait.
    acceptStop_.store(false);
    accepted_.store(false);
    socket_.close();
    udp_.close();
    udpInUse_ = false;
    tcpStarted_ = false;
    listeningPort_ = 0;
}

void NetworkLink::start(const std::atomic<bool>* cancel, int connectTimeoutMs) {
    stop();
    if (protocol_ == Protocol::Udp) {
        if (client_) udp_.client(host_, port_);
        else udp_.server(port_);
        // Reached only if opening did not throw, so a failed UDP start leaves udpInUse_ false.
        udpInUse_ = true;
        throw QelError(client_ ? kUdpClientStarted : kUdpServerStarted);
    }
    if (client_) {
        try {
            socket_.connect(port_, host_, false, connectTimeoutMs, cancel);
        } catch (const QelError&) {
            socket_.close();
            throw QelError("TCP:: could not start a client; first start the server.");
        }
        socket_.setBlocking(false);
        tcpStarted_ = true;
        throw QelError(kTcpClientStarted);
    }
    try {
        socket_.server(port_);
    } catch (const QelError&) {
        socket_.close();
        throw QelError("TCP:: could not create a server TCP socket, this port is probably still in use.");
    }
    // Read before the thread starts, because from then on socket_ belongs to the thread.
    // localPort() answers from this copy.
    listeningPort_ = socket_.localPort();
    try {
        acceptThread_ = std::thread([this] { acceptOne(); });
    } catch (const std::system_error&) {
        socket_.close();
        throw QelError("TCP:: could not create a server TCP socket, this port is probably still in use.");
    }
    tcpStarted_ = true;
    throw QelError(kTcpServerStarted);
}

// The accept thread: waits for the one client (or for stop), then hands the
// connection over. Until accepted_ is set it alone touches socket_.
void NetworkLink::acceptOne() {
    pthread_setname_np(pthread_self(), "qel-accept");
    while (!acceptStop_.load()) {
        const int ready = socket_.waitReadable(kAcceptSliceMs);
        if (ready == 0) continue;
        if (ready > 0 && socket_.accept()) socket_.setBlocking(false);
        else socket_.close();
        // Also set when accepting failed: tcpReady() then joins the thread and finds the socket
        // closed. The release store pairs with the acquire load there, which makes the changes to
        // socket_ visible to the caller.
        accepted_.store(true, std::memory_order_release);
        return;
    }
}

bool NetworkLink::tcpReady() {
    if (acceptThread_.joinable()) {
        if (!accepted_.load(std::memory_order_acquire)) return false;
        // The thread sets accepted_ as its last act, so this join hardly waits. Later calls find
        // nothing to join and go straight to the socket.
        acceptThread_.join();
    }
    return socket_.valid();
}

bool NetworkLink::connected() { return udpInUse_ ? udp_.valid() : tcpReady(); }

uint16_t NetworkLink::localPort() {
    if (udpInUse_) return udp_.localPort();
    return listeningPort_;
}

void NetworkLink::send(const void* bytes, size_t length, int timeoutMs) {
    platform::noteChannelIo();
    if (udpInUse_) {
        if (!udp_.valid()) throw QelError(kUdpNotStartedSending);
        udp_.send(bytes, length);
        return;
    }
    if (usesUdp()) throw QelError(kUdpNotStartedSending);
    if (!tcpReady()) throw QelError(kNotStartedSending);
    const char* at = static_cast<const char*>(bytes);
    // One deadline covers the whole message, not each piece. With a start at 1000 and a time-out
    // of 2000 it is 3000, so a full socket at 2500 is waited on for at most 500 ms more.
    const uint32_t deadline = platform::msClock() + uint32_t(timeoutMs);
    while (length > 0) {
        const long sent = socket_.send(at, length);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const uint32_t now = platform::msClock();
            if (platform::msReached(now, deadline)) break;
            socket_.waitWritable(int(deadline - now));
            continue;
        }
        if (sent <= 0) break;
        at += sent;
        length -= size_t(sent);
    }
    if (length > 0) {
        socket_.close();  // a stream cut in the middle of a message cannot go on
        throw QelError(kNotStartedSending);
    }
}

size_t NetworkLink::receive(void* buffer, size_t size) {
    if (usesUdp()) {
        platform::noteChannelIo();
        if (!udp_.valid()) throw QelError(kUdpNotStartedReceiving);
        return udp_.receive(static_cast<char*>(buffer), size);
    }
    return take(buffer, size, false);
}

size_t NetworkLink::peek(void* buffer, size_t size) {
    if (usesUdp()) throw QelError("Warning: I can only peak in TCP messages!");
    return take(buffer, size, true);
}

size_t NetworkLink::take(void* buffer, size_t size, bool peek) {
    platform::noteChannelIo();
    if (!tcpReady()) throw QelError(kNotStartedReceiving);
    // Must come before the receive, where a result of 0 would be taken for a close by the peer.
    if (size == 0) return 0;
    const long got = socket_.receive(buffer, size, peek ? MSG_PEEK : 0);
    if (got > 0) return size_t(got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    socket_.close();  // closed by the peer, or broken
    throw QelError(kNotStartedReceiving);
}

long NetworkLink::readLine(char* buffer, size_t size, int timeoutMs, const std::atomic<bool>* cancel) {
    if (usesUdp()) throw QelError("Warning: I can only read lines in TCP messages!");
    if (size == 0) return -1;
    const uint32_t deadline = platform::msClock() + static_cast<uint32_t>(timeoutMs);
    while (true) {
        // Only looks at the bytes, so an unfinished line stays in the socket and a time-out takes
        // nothing from the stream.
        const size_t seen = peek(buffer, size - 1);
        const char* feed = seen > 0 ? static_cast<const char*>(std::memchr(buffer, '\n', seen)) : nullptr;
        if (feed || seen == size - 1) {
            const size_t length = feed ? static_cast<size_t>(feed - buffer) : seen;
            // For "abc" and a line feed, `length` is 3 and `consume` is 4: the line feed lands in
            // buffer[3], where the terminating zero then replaces it. The bytes were already seen
            // by peek, so taking them needs no wait.
            const size_t consume = feed ? length + 1 : length;
            size_t taken = 0;
            while (taken < consume) taken += receive(buffer + taken, consume - taken);
            buffer[length] = '\0';
            return static_cast<long>(length);
        }
        // Data without a line feed from a peer that has stopped sending never completes.
        if (seen > 0 && socket_.peerClosed()) {
            socket_.close();
            throw QelError(kNotStartedReceiving);
        }
        // Checked after the peek, so a line that has already arrived is returned even with a
        // time-out of 0.
        if ((cancel && cancel->load()) || platform::msReached(platform::msClock(), deadline)) return -1;
        platform::sleepMs(kLineStepMs);
    }
}

}  // namespace net
