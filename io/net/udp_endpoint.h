// One UDP socket, non-blocking. A client talks only with its server: the
// socket is connected to the server's address, so datagrams from anybody
// else never reach it. A server answers the sender of the last datagram it
// received. Failures are thrown as the texts the network objects show.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace net {

class UdpEndpoint {
public:
    UdpEndpoint() = default;
    ~UdpEndpoint() { close(); }
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // "UDP: Unknown host", "UDP: could not create socket".
    void client(const char* host, uint16_t port);
    // Every local address at `port`: "UDP: could not open the socket",
    // "UDP: could not bind to the socket (as server)".
    void server(uint16_t port);

    // One datagram. A server must have received something first ("UDP
    // (sending): as server, you must first receive something before you can
    // send something."); a refused send throws "UDP: was not able to send".
    void send(const void* bytes, size_t length);

    // One datagram, at most size - 1 bytes of it (a longer one is cut and
    // truncated() says so), followed by a zero byte. 0 when nothing waits,
    // and for a client that has sent nothing yet.
    size_t receive(char* buffer, size_t size);
    bool truncated() const { return truncated_; }

    void close();
    bool valid() const { return handle_ >= 0; }
    bool isServer() const { return server_; }
    bool nothingExchanged() const { return nothingExchanged_; }
    uint16_t localPort() const;

private:
    int handle_ = -1;
    bool server_ = false;
    bool nothingExchanged_ = true;
    bool truncated_ = false;
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
};

}  // namespace net
