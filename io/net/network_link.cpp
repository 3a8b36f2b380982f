#include "io/net/network_link.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "objects/core/qel_error.h"
#include "platform/clock.h"

namespace net {

namespace {
constexpr const char* kNotStartedReceiving = "TCP (receiving):: socket not started yet.";
constexpr const char* kNotStartedSending = "TCP (sending):: socket not started yet.";
constexpr int kLineStepMs = 5;
}  // namespace

void NetworkLink::setTcpClient(const char* host, uint16_t port) {
    std::snprintf(host_, sizeof host_, "%s", host ? host : "");
    port_ = port;
}

void NetworkLink::start(const std::atomic<bool>* cancel) {
    socket_.close();
    try {
        socket_.connect(port_, host_, false, 10000, cancel);
    } catch (const QelError&) {
        socket_.close();
        throw QelError("TCP:: could not start a client; first start the server.");
    }
    socket_.setBlocking(false);
    throw QelError(kTcpClientStarted);
}

void NetworkLink::send(const void* bytes, size_t length) {
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        const long sent = socket_.send(at, length);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && socket_.valid()) {
            platform::sleepMs(1);
            continue;
        }
        if (sent <= 0) throw QelError(kNotStartedSending);
        at += sent;
        length -= static_cast<size_t>(sent);
    }
}

size_t NetworkLink::take(void* buffer, size_t size, bool peek) {
    if (!socket_.valid()) throw QelError(kNotStartedReceiving);
    if (size == 0) return 0;
    const long got = socket_.receive(buffer, size, peek ? MSG_PEEK : 0);
    if (got > 0) return static_cast<size_t>(got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    socket_.close();  // closed by the peer, or broken
    throw QelError(kNotStartedReceiving);
}

long NetworkLink::readLine(char* buffer, size_t size, int timeoutMs, const std::atomic<bool>* cancel) {
    if (size == 0) return -1;
    const uint32_t deadline = platform::msClock() + static_cast<uint32_t>(timeoutMs);
    while (true) {
        const size_t seen = peek(buffer, size - 1);
        const char* feed = seen > 0 ? static_cast<const char*>(std::memchr(buffer, '\n', seen)) : nullptr;
        if (feed || seen == size - 1) {
            const size_t length = feed ? static_cast<size_t>(feed - buffer) : seen;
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
        if ((cancel && cancel->load()) || platform::msReached(platform::msClock(), deadline)) return -1;
        platform::sleepMs(kLineStepMs);
    }
}

}  // namespace net
