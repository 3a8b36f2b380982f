/*
 * Opens, uses and closes one UDP socket in either of two roles. client() and server() both begin
 * with close(), so an endpoint can change role or address at any time. A client's peer is fixed by
 * connecting the socket, while a server takes its peer from each datagram receive() returns, and
 * send() uses it. Once a socket is set up, waiting data is collected by polling receive().
 */
#include "io/net/udp_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "io/net/socket.h"
#include "objects/core/qel_error.h"

namespace net {

namespace {

// Adds the flag to those already set instead of replacing them. receive() counts on it to come
// back at once when nothing waits.
void makeNonBlocking(int handle) {
    const int flags = fcntl(handle, F_GETFL, 0);
    if (flags >= 0) fcntl(handle, F_SETFL, flags | O_NONBLOCK);
}

// IPv4 first: servers listen on every IPv4 address, and "localhost" often
// resolves to ::1 first.
addrinfo* resolve(const char* host, uint16_t port) {
    if (!host || !*host) return nullptr;
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    for (int family : {AF_INET, AF_INET6}) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        // The list goes to the caller, who must release it with freeaddrinfo().
        if (getaddrinfo(host, service, &hints, &found) == 0 && found) return found;
    }
    return nullptr;
}

}  // namespace

void UdpEndpoint::client(const char* host, uint16_t port) {
    close();
    server_ = false;
    addrinfo* found = resolve(host, port);
    if (!found) throw QelError("UDP: Unknown host");
    handle_ = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connecting a UDP socket sends nothing; it only fixes the peer, so success does not mean that
    // a server is there.
    if (handle_ < 0 || ::connect(handle_, found->ai_addr, found->ai_addrlen) != 0) {
        freeaddrinfo(found);
        close();
        throw QelError("UDP: could not create socket");
    }
    std::memcpy(&peer_, found->ai_addr, found->ai_addrlen);
    peerLength_ = found->ai_addrlen;
    freeaddrinfo(found);
    makeNonBlocking(handle_);
}

void UdpEndpoint::server(uint16_t port) {
    close();
    server_ = true;
    handle_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle_ < 0) throw QelError("UDP: could not open the socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close();
        throw QelError("UDP: could not bind to the socket (as server)");
    }
    makeNonBlocking(handle_);
}

void UdpEndpoint::send(const void* bytes, size_t length) {
    // A length of 0 means that no sender is known yet.
    if (server_ && peerLength_ == 0)
        throw QelError("UDP (sending): as server, you must first receive something before you can send something.");
    ssize_t sent;
    do sent = server_ ? ::sendto(handle_, bytes, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer_), peerLength_)
                      : ::send(handle_, bytes, length, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0 || size_t(sent) != length) throw QelError("UDP: was not able to send");
    nothingExchanged_ = false;
}

size_t UdpEndpoint::receive(char* buffer, size_t size) {
    truncated_ = false;
    if (handle_ < 0 || size == 0) return 0;
    buffer[0] = '\0';
    if (!server_ && nothingExchanged_) return 0;
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    ssize_t got;
    // MSG_TRUNC makes the call report the full length of the datagram even if the buffer is
    // smaller. With size 16 and a datagram of 20 bytes, got is 20, truncated_ is set and 15 bytes
    // are kept before the zero.
    do got = ::recvfrom(handle_, buffer, size - 1, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    while (got < 0 && errno == EINTR);
    if (got < 0) return 0;  // nothing waiting, or an ICMP report of an earlier send
    if (size_t(got) > size - 1) {
        truncated_ = true;
        got = ssize_t(size - 1);
    }
    buffer[got] = '\0';
    // Done for an empty datagram too: it returns 0 like silence, but its sender can be answered.
    if (server_) {
        std::memcpy(&peer_, &from, fromLength);
        peerLength_ = fromLength;
    }
    nothingExchanged_ = false;
    return size_t(got);
}

void UdpEndpoint::close() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    nothingExchanged_ = true;
    truncated_ = false;
    peerLength_ = 0;
}

uint16_t UdpEndpoint::localPort() const { return boundPort(handle_); }

}  // namespace net
