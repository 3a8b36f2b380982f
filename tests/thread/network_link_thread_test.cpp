// The TCP server link hands its accepted connection from the accept thread
// to the thread that uses the link: checked under ThreadSanitizer while
// clients connect at any moment and the link is stopped and restarted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "io/net/network_link.h"
#include "objects/core/qel_error.h"

namespace {

std::string report(net::NetworkLink& link) {
    try {
        link.start(nullptr, 2000);
    } catch (const QelError& e) {
        return e.text();
    }
    return "";
}

TEST(NetworkLinkThreads, TheAcceptedConnectionChangesThreadsSafely) {
    net::NetworkLink server;
    server.setClient(false);
    int served = 0;
    for (int round = 0; round < 30; ++round) {
        server.setPort(0);
        ASSERT_EQ(report(server), net::kTcpServerStarted);
        const uint16_t port = server.localPort();
        std::atomic<bool> sent{false};
        std::thread client([&] {
            net::NetworkLink peer;
            peer.setTcpClient("127.0.0.1", port);
            if (report(peer) != net::kTcpClientStarted) return;
            try {
                peer.send("x", 1);
            } catch (const QelError&) {
                return;  // the server was stopped under it
            }
            sent = true;
            // Stay connected until the server has read or given up.
            for (int i = 0; i < 400 && sent.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        // Every other round the link is stopped while its client may be arriving.
        if (round % 2 == 1) {
            server.stop();
        } else {
            char byte = 0;
            for (int i = 0; i < 2000; ++i) {
                if (server.connected() && server.receive(&byte, 1) == 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (byte == 'x') ++served;
        }
        sent = false;
        client.join();
        server.stop();
    }
    EXPECT_EQ(served, 15);
}

}  // namespace
