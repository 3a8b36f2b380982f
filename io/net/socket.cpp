/*
 * Wraps one TCP socket handle that is either a server or a client. A server binds and listens, and
 * accept() then replaces the listening handle with that of its single client; a client resolves
 * the host and connects within a time limit. From there both sides share the same waiting, sending
 * and receiving calls. Setup failures are thrown as QelError, while the transfer calls answer -1,
 * also when no handle is open.
 */
#include "io/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "objects/core/qel_error.h"

namespace net {

namespace {

constexpr int kPollSliceMs = 50;

// Reads the flags first so that only O_NONBLOCK changes.
bool setNonBlocking(int handle, bool nonBlocking) {
    const int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(handle, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// Waits for a non-blocking connect to finish; true when it succeeded.
bool finishConnect(int handle, int timeoutMs, const std::atomic<bool>* cancel) {
    // Counts slices, not measured time: 2000 ms gives up to 40 polls of 50 ms. The short slices
    // let `cancel` be noticed soon, and an interrupted poll uses up a whole slice.
    for (int waited = 0; waited < timeoutMs; waited += kPollSliceMs) {
        if (cancel && cancel->load()) return false;
        pollfd p{handle, POLLOUT, 0};
        const int ready = poll(&p, 1, kPollSliceMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            // A failed connect also makes the socket writable, so SO_ERROR has to tell success
            // from failure.
            return getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    return false;
}

}  // namespace

void Socket::server(uint16_t port) {
    close();
    server_ = true;
    port_ = port;
    handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle_ < 0) throw QelError("Socket: Couldn't create socket server!");
    const int yes = 1;
    // Lets the port be bound again while connections of an earlier server linger in TIME_WAIT.
    setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close();
        throw QelError("Socket: Couldn't bind socket!");
    }
    if (listen(handle_, 1) != 0) {
        close();
        throw QelError("Socket: Couldn't start server listening!");
    }
}

void Socket::client(uint16_t port, const char* host, bool raisePriority) {
    close();
    // Must come before connect(), which returns without doing anything on a server.
    server_ = false;
    connect(port, host, raisePriority);
}

void Socket::connect(uint16_t port, const char* host, bool raisePriority, int timeoutMs,
                     const std::atomic<bool>* cancel) {
    (void)raisePriority;
    if (server_) return;
    close();
    port_ = port;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A null or empty host is refused before the lookup. Only the first address found is tried.
    if (!host || !*host || getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
        if (found) freeaddrinfo(found);
        throw QelError("Socket: unknown host");
    }
    sockaddr_storage address{};
    const socklen_t length = found->ai_addrlen;
    // Copied because freeaddrinfo() releases the list; sockaddr_storage has room for either
    // family.
    __builtin_memcpy(&address, found->ai_addr, found->ai_addrlen);
    const int family = found->ai_family;
    freeaddrinfo(found);
    // The lookup was given no service, so the port is filled in here, in network byte order.
    if (family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
    else if (family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);

    handle_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle_ < 0) throw QelError("Socket: Couldn't create socket client!");
    // Non-blocking only while connecting, so that the wait can be limited and cancelled; blocking
    // mode returns on success.
    setNonBlocking(handle_, true);
    const int started = ::connect(handle_, reinterpret_cast<sockaddr*>(&address), length);
    const bool connected = started == 0 || (errno == EINPROGRESS && finishConnect(handle_, timeoutMs, cancel));
    if (!connected) {
        close();
        throw QelError("Socket: Couldn't connect to socket server!");
    }
    setNonBlocking(handle_, false);
    const int yes = 1;
    // Turns off Nagle's algorithm, so small packets are not held back to be merged.
    setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

bool Socket::accept() {
    if (!server_ || handle_ < 0) return false;
    int accepted;
    do accepted = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
    while (accepted < 0 && errno == EINTR);
    // On failure the listening handle is kept, so accept() can be called again.
    if (accepted < 0) return false;
    ::close(handle_);  // a server serves exactly one client
    handle_ = accepted;
    return true;
}

void Socket::setBlocking(bool blocking) {
    if (handle_ >= 0) setNonBlocking(handle_, !blocking);
}

namespace {
// Answers 1 when ready, 0 on a timeout or an interrupted wait, and -1 on failure. An error that
// comes together with the wanted event counts as ready, so bytes already there can still be read.
int waitFor(int handle, short events, int timeoutMs) {
    if (handle < 0) return -1;
    pollfd p{handle, events, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    return (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & events) ? -1 : 1;
}
}  // namespace

int Socket::waitReadable(int timeoutMs) const { return waitFor(handle_, POLLIN, timeoutMs); }
int Socket::waitWritable(int timeoutMs) const { return waitFor(handle_, POLLOUT, timeoutMs); }

// MSG_NOSIGNAL turns writing to a closed connection into an error instead of a SIGPIPE that could
// end the process. The result may be less than `length`.
long Socket::send(const void* bytes, size_t length, int flags) {
    if (handle_ < 0) return -1;
    ssize_t sent;
    do sent = ::send(handle_, bytes, length, flags | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

// For a non-zero size, 0 means that the peer has ended its stream, and -1 covers both an error
// and, in non-blocking mode, nothing to read yet.
long Socket::receive(void* buffer, size_t size, int flags) {
    if (handle_ < 0) return -1;
    ssize_t got;
    do got = ::recv(handle_, buffer, size, flags);
    while (got < 0 && errno == EINTR);
    return got;
}

void Socket::close() {
    if (handle_ >= 0) ::close(handle_);
    // Marks the handle as gone, so a second close() cannot close a number the system has since
    // given to another file.
    handle_ = -1;
}

bool Socket::peerClosed() const {
    if (handle_ < 0) return true;
    pollfd p{handle_, POLLRDHUP, 0};
    // A zero timeout makes this a look without waiting. POLLRDHUP appears once the peer stops
    // sending, even if received bytes are still unread.
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Asks the system for the port, so a socket bound to port 0 reports the one it was given. Failures
// and other address families give 0.
uint16_t boundPort(int handle) {
    if (handle < 0) return 0;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

uint16_t Socket::localPort() const { return boundPort(handle_); }

}  // namespace net
