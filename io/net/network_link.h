// A network link in one of four roles: TCP client, TCP server (one client,
// accepted on a thread of its own), UDP client or UDP server. start() throws
// its report, success or failure, so the text reaches the front end; callers
// that need the connection compare it with the success texts below.
//
// After start every socket is non-blocking: receives answer at once, sends
// wait at most their time-out for room. Only readLine waits for data.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "io/net/socket.h"
#include "io/net/udp_endpoint.h"

namespace net {

inline constexpr const char* kTcpClientStarted = "TCP:: successfully created a client.";
inline constexpr const char* kTcpServerStarted = "TCP:: successfully started the server waiting for a connection...";
inline constexpr const char* kUdpClientStarted = "UDP: successfully created a client.";
inline constexpr const char* kUdpServerStarted = "UDP: successfully created a server.";

enum class Protocol { Tcp, Udp };

class NetworkLink {
public:
    static constexpr int kHostLength = 64;  // with the terminating zero
    static constexpr int kSendTimeoutMs = 2000;

    NetworkLink() = default;
    ~NetworkLink() { stop(); }
    NetworkLink(const NetworkLink&) = delete;
    NetworkLink& operator=(const NetworkLink&) = delete;

    // Settings take effect at the next start (a started link keeps its
    // protocol and role until then). Longer host names are cut.
    void setTcpClient(const char* host, uint16_t port);
    void setHost(const char* host);
    void setPort(uint16_t port) { port_ = port; }
    void setClient(bool client) { client_ = client; }
    void setProtocol(Protocol protocol) { protocol_ = protocol; }

    // Closes what was open, then opens the link in its role and throws the
    // report. Failures leave the link closed. `cancel` ends a TCP client's
    // wait for its connection early.
    void start(const std::atomic<bool>* cancel = nullptr, int connectTimeoutMs = 10000);
    // Ends the accept thread and closes every socket.
    void stop();

    // A TCP connection that is ready (a server's once its client came), or a UDP socket.
    bool connected();

    // TCP: sends everything, waiting at most `timeoutMs` for room; without a
    // connection or on failure throws "TCP (sending):: socket not started yet."
    // and closes the connection. UDP: one datagram, with the UDP rules.
    void send(const void* bytes, size_t length, int timeoutMs = kSendTimeoutMs);

    // TCP: the bytes waiting, 0 when none. Without a connection, or once the
    // peer has closed it, throws "TCP (receiving):: socket not started yet."
    // (the link is then closed). UDP: one datagram, terminated with a zero
    // byte (so at most size - 1 bytes), 0 when none.
    size_t receive(void* buffer, size_t size);
    // TCP only: the waiting bytes, left in place.
    size_t peek(void* buffer, size_t size);

    // TCP only. Waits (5 ms steps) until a whole line has arrived, takes it
    // with its line feed and stores it without the line feed, zero-terminated.
    // A line longer than size - 1 bytes is taken in pieces of size - 1.
    // Answers the stored length, or -1 when `timeoutMs` passed or `cancel`
    // became true first. Throws like receive() when the peer closes the
    // connection before the line is complete.
    long readLine(char* buffer, size_t size, int timeoutMs = 10000, const std::atomic<bool>* cancel = nullptr);

    const char* host() const { return host_; }
    uint16_t port() const { return port_; }
    bool isClient() const { return client_; }
    Protocol protocol() const { return protocol_; }
    bool udpInUse() const { return udpInUse_; }
    bool tcpStarted() const { return tcpStarted_; }
    // Whether a datagram was cut to fit the last receive's buffer.
    bool lastDatagramTruncated() const { return udpInUse_ && udp_.truncated(); }
    // The port a server listens on (useful when port 0 asked for a free one).
    uint16_t localPort();

private:
    // The protocol of the link that was started; of the settings while none was.
    bool usesUdp() const { return udpInUse_ || (!tcpStarted_ && protocol_ == Protocol::Udp); }
    size_t take(void* buffer, size_t size, bool peek);
    bool tcpReady();
    void acceptOne();

    char host_[kHostLength] = {};
    uint16_t port_ = 0;
    bool client_ = true;
    Protocol protocol_ = Protocol::Tcp;
    bool udpInUse_ = false;
    bool tcpStarted_ = false;
    Socket socket_;  // a server's listening socket until its client comes, then the connection
    UdpEndpoint udp_;
    std::thread acceptThread_;
    std::atomic<bool> acceptStop_{false};
    std::atomic<bool> accepted_{false};  // the accept thread is done with socket_
    uint16_t listeningPort_ = 0;
};

}  // namespace net
