// A network link in its TCP-client role: connects to a host and port and
// exchanges bytes without blocking. Its state reports are thrown like
// failures, so the text reaches the front end; callers that need the
// connection compare the text with kTcpClientStarted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "io/net/socket.h"

namespace net {

inline constexpr const char* kTcpClientStarted = "TCP:: successfully created a client.";

class NetworkLink {
public:
    static constexpr int kHostLength = 64;  // with the terminating zero

    // The peer of a TCP client; longer host names are cut.
    void setTcpClient(const char* host, uint16_t port);

    // Closes what was open, connects, and throws the report: kTcpClientStarted,
    // or "TCP:: could not start a client; first start the server." (the link
    // is then closed). `cancel` ends the wait for the connection early.
    void start(const std::atomic<bool>* cancel = nullptr);
    void stop() { socket_.close(); }
    bool connected() const { return socket_.valid(); }

    // Sends everything; throws "TCP (sending):: socket not started yet."
    // without a connection or when the send fails.
    void send(const void* bytes, size_t length);

    // Bytes received, 0 when nothing is waiting. Without a connection, or once
    // the peer has closed it, throws "TCP (receiving):: socket not started yet."
    // (the link is then closed).
    size_t receive(void* buffer, size_t size) { return take(buffer, size, false); }
    size_t peek(void* buffer, size_t size) { return take(buffer, size, true); }

    // Waits (5 ms steps) until a whole line has arrived, takes it with its
    // line feed and stores it without the line feed, zero-terminated. A line
    // longer than size - 1 bytes is taken in pieces of size - 1. Answers the
    // stored length, or -1 when `timeoutMs` passed or `cancel` became true
    // first. Throws like receive() when the peer closes the connection before
    // the line is complete.
    long readLine(char* buffer, size_t size, int timeoutMs = 10000, const std::atomic<bool>* cancel = nullptr);

    const char* host() const { return host_; }
    uint16_t port() const { return port_; }

private:
    size_t take(void* buffer, size_t size, bool peek);

    char host_[kHostLength] = {};
    uint16_t port_ = 0;
    Socket socket_;
};

}  // namespace net
