// A TCP socket: one listening server that serves exactly one client, or one
// client connection. Failures are thrown as the texts the network objects
// show. Sends never raise SIGPIPE (MSG_NOSIGNAL).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace net {

// The local port the socket `handle` is bound to; 0 when it has none.
uint16_t boundPort(int handle);

class Socket {
public:
    Socket() = default;
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Listen on every local address at `port` (backlog 1).
    void server(uint16_t port);

    // Connect to `host` at `port`. `raisePriority` has no Linux counterpart
    // (the creation is not time-critical here) and is accepted for callers.
    void client(uint16_t port, const char* host, bool raisePriority = false);

    // Clients only: closes a previous connection and connects again. The wait
    // for the connection is bounded by `timeoutMs` and ends early when
    // `cancel` becomes true.
    void connect(uint16_t port, const char* host, bool raisePriority = false, int timeoutMs = 10000,
                 const std::atomic<bool>* cancel = nullptr);

    // Servers only: waits for one connection, closes the listening socket and
    // goes on with the accepted one. False when no connection was accepted.
    bool accept();

    void setBlocking(bool blocking);

    // Waits at most `timeoutMs` for data (or a connection) to read, or for
    // room to write: 1 ready, 0 not yet, -1 without a socket or on error.
    int waitReadable(int timeoutMs) const;
    int waitWritable(int timeoutMs) const;

    // Bytes sent or received; -1 without a socket, on error, and when a
    // non-blocking socket has nothing waiting. A receive of 0 means the peer
    // closed the connection.
    long send(const void* bytes, size_t length, int flags = 0);
    long receive(void* buffer, size_t size, int flags = 0);

    void close();

    // True once the peer has shut its side down (pending data may remain).
    bool peerClosed() const;

    bool valid() const { return handle_ >= 0; }
    bool isServer() const { return server_; }
    uint16_t port() const { return port_; }
    // The port actually bound (differs from port() when port 0 was asked).
    uint16_t localPort() const;

private:
    int handle_ = -1;
    bool server_ = false;
    uint16_t port_ = 0;
};

}  // namespace net
