// What the network tests share: OSC bytes written out by hand, a UDP socket
// of the test on 127.0.0.1 that captures datagrams, a small HTTP server,
// thrown texts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "io/net/socket.h"
#include "objects/core/qel_error.h"

namespace nettest {

using Bytes = std::string;

inline Bytes word(uint32_t w) {
    const char b[4] = {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
    return Bytes(b, 4);
}
inline Bytes floatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return word(w);
}
// A string with its zero and zero padding to a multiple of 4.
inline Bytes padded(const std::string& s) {
    Bytes b = s;
    b.push_back('\0');
    while (b.size() % 4) b.push_back('\0');
    return b;
}
// "#bundle", time tag 1 ("immediately").
inline const Bytes kBundleHead = Bytes("#bundle\0", 8) + word(0) + word(1);
// A bundle element: its size, then its bytes.
inline Bytes element(const Bytes& inner) { return word(uint32_t(inner.size())) + inner; }

template <class F>
std::string thrownText(F&& action) {
    try {
        action();
    } catch (const QelError& e) {
        return e.text();
    }
    return "(nothing thrown)";
}

class UdpPeer {
public:
    UdpPeer() {
        handle_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(handle_, reinterpret_cast<sockaddr*>(&here), sizeof here);
        timeval wait{3, 0};  // receive() gives up after this
        setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~UdpPeer() { ::close(handle_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t port() const {
        sockaddr_in here{};
        socklen_t length = sizeof here;
        getsockname(handle_, reinterpret_cast<sockaddr*>(&here), &length);
        return ntohs(here.sin_port);
    }
    void sendTo(uint16_t port, const Bytes& bytes) const {
        sockaddr_in there{};
        there.sin_family = AF_INET;
        there.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        there.sin_port = htons(port);
        sendto(handle_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&there), sizeof there);
    }
    // The next datagram, or "" after three seconds.
    Bytes receive() const {
        char buffer[16384];
        const ssize_t got = recv(handle_, buffer, sizeof buffer, 0);
        return got > 0 ? Bytes(buffer, size_t(got)) : Bytes();
    }

private:
    int handle_ = -1;
};

// A one-connection-at-a-time HTTP server of the test: records each request
// and answers with the text it was given (then closes), or stays silent.
class TinyHttpServer {
public:
    explicit TinyHttpServer(std::string answer, bool silent = false) : answer_(std::move(answer)), silent_(silent) {
        listener_.server(0);
        port_ = listener_.localPort();
        thread_ = std::thread([this] { serve(); });
    }
    ~TinyHttpServer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // The request once it has arrived whole (up to two seconds).
    std::string request() {
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (done_) return request_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "(no request)";
    }

private:
    void serve() {
        while (!stop_) {
            if (listener_.waitReadable(20) <= 0) continue;
            if (!listener_.accept()) return;
            std::string got;
            char piece[4096];
            while (got.find("\n\n") == std::string::npos && !stop_) {
                if (listener_.waitReadable(20) <= 0) continue;
                const long n = listener_.receive(piece, sizeof piece);
                if (n <= 0) break;
                got.append(piece, size_t(n));
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                request_ = got;
                done_ = true;
            }
            if (silent_) {
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else {
                listener_.send(answer_.data(), answer_.size());
            }
            listener_.close();
            return;
        }
    }

    net::Socket listener_;
    uint16_t port_ = 0;
    std::string answer_;
    bool silent_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::string request_;
    bool done_ = false;
};

}  // namespace nettest
