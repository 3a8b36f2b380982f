// NetworkLink in its four roles on 127.0.0.1, with real peers: reports,
// the UDP rules, the TCP server's one client, closed peers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "io/net/network_link.h"
#include "io/net/socket.h"
#include "io/net/tests/net_test_support.h"
#include "objects/core/qel_error.h"

namespace {

using nettest::thrownText;
using nettest::UdpPeer;

// Drives NetworkLink over loopback and checks what it delivers and the exact texts it throws. The
// result of a start is thrown as a text too, success included, so startReport turns a start into a
// string to compare. Links receive without blocking and a server takes its client in the
// background, so the helpers poll 400 times at 5 ms, about two seconds, before they give up.
// Servers that ask for port 0 get a free port, which their peers read from localPort().
std::string startReport(net::NetworkLink& link) {
    return thrownText([&] { link.start(nullptr, 2000); });
}

// Receives from a non-blocking link until something comes or two seconds pass.
size_t awaitReceive(net::NetworkLink& link, char* buffer, size_t size) {
    for (int i = 0; i < 400; ++i) {
        const size_t got = link.receive(buffer, size);
        if (got > 0) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Zero stands for the time-out, so callers compare with the exact length they expect.
    return 0;
}

// Needed because a client's start can return before the server's own thread has taken the
// connection.
bool awaitConnected(net::NetworkLink& link) {
    for (int i = 0; i < 400; ++i) {
        if (link.connected()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Port 0 lets the system choose a free port. The holder keeps it occupied until it is closed or
// destroyed, so it has to outlive the starts that should fail.
uint16_t portInUse(net::Socket& holder) {
    holder.server(0);
    return holder.localPort();
}

}  // namespace

TEST(NetworkLinkRoles, StartReports) {
    net::Socket holder;
    const uint16_t taken = portInUse(holder);
    // Bound for the whole test, so its port is taken for UDP just as the holder's is for TCP.
    UdpPeer udpTaken;
    struct Case {
        net::Protocol protocol;
        bool client;
        const char* host;
        uint16_t port;
        const char* report;
    };
    const Case cases[] = {
        {net::Protocol::Udp, true, "127.0.0.1", 9, "UDP: successfully created a client."},
        {net::Protocol::Udp, true, "localhost", 9, "UDP: successfully created a client."},
        {net::Protocol::Udp, false, "", 0, "UDP: successfully created a server."},
        {net::Protocol::Tcp, false, "", 0, "TCP:: successfully started the server waiting for a connection..."},
        {net::Protocol::Udp, true, "no-such-host.invalid", 9, "UDP: Unknown host"},
        {net::Protocol::Udp, true, "", 9, "UDP: Unknown host"},
        {net::Protocol::Udp, false, "", udpTaken.port(), "UDP: could not bind to the socket (as server)"},
        {net::Protocol::Tcp, false, "", taken,
         "TCP:: could not create a server TCP socket, this port is probably still in use."},
        {net::Protocol::Tcp, true, "no-such-host.invalid", 9, "TCP:: could not start a client; first start the server."},
    };
    // Each case gets a fresh link, so no setting or open socket carries over from the case before.
    for (const Case& c : cases) {
        net::NetworkLink link;
        link.setProtocol(c.protocol);
        link.setClient(c.client);
        link.setHost(c.host);
        link.setPort(c.port);
        EXPECT_EQ(startReport(link), c.report) << c.host << ":" << c.port;
        // The expected text itself says whether the start succeeded; udpInUse() must be true for
        // the successful UDP cases and false for failed UDP and for TCP.
        const bool started = std::strstr(c.report, "successfully") != nullptr;
        EXPECT_EQ(link.udpInUse(), started && c.protocol == net::Protocol::Udp) << c.report;
    }

    // A link that was never started, in each protocol.
    net::NetworkLink tcp;
    char buffer[16];
    EXPECT_EQ(thrownText([&] { tcp.receive(buffer, sizeof buffer); }), "TCP (receiving):: socket not started yet.");
    EXPECT_EQ(thrownText([&] { tcp.send("x", 1); }), "TCP (sending):: socket not started yet.");
    net::NetworkLink udp;
    udp.setProtocol(net::Protocol::Udp);
    EXPECT_EQ(thrownText([&] { udp.receive(buffer, sizeof buffer); }),
              "UDP (receiving): first press 'go' to start the connection.");
    EXPECT_EQ(thrownText([&] { udp.send("x", 1); }), "UDP (sending):: first press 'go' to start the connection.");
    EXPECT_EQ(thrownText([&] { udp.peek(buffer, sizeof buffer); }), "Warning: I can only peak in TCP messages!");
    EXPECT_EQ(thrownText([&] { udp.readLine(buffer, sizeof buffer); }),
              "Warning: I can only read lines in TCP messages!");
}

TEST(NetworkLinkRoles, TcpServerServesExactlyOneClient) {
    net::NetworkLink server;
    server.setClient(false);
    server.setPort(0);
    ASSERT_EQ(startReport(server), net::kTcpServerStarted);
    const uint16_t port = server.localPort();
    ASSERT_NE(port, 0);
    char buffer[64];
    // Until its client comes, the server has no connection to use.
    EXPECT_EQ(thrownText([&] { server.receive(buffer, sizeof buffer); }), "TCP (receiving):: socket not started yet.");
    EXPECT_EQ(thrownText([&] { server.send("x", 1); }), "TCP (sending):: socket not started yet.");

    net::NetworkLink client;
    client.setTcpClient("127.0.0.1", port);
    ASSERT_EQ(startReport(client), net::kTcpClientStarted);
    // The handshake completes in the kernel before the server link has accepted, so the server
    // cannot send or receive until this wait is over.
    ASSERT_TRUE(awaitConnected(server));

    net::NetworkLink second;
    second.setTcpClient("127.0.0.1", port);
    // Accepting the first client closed the listening socket, so this connection is refused rather
    // than queued.
    EXPECT_EQ(startReport(second), "TCP:: could not start a client; first start the server.");

    client.send("hello", 5);
    ASSERT_EQ(awaitReceive(server, buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    server.send("back", 4);
    ASSERT_EQ(awaitReceive(client, buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "back");
    EXPECT_EQ(client.peek(buffer, sizeof buffer), 0u);  // nothing waiting, nothing thrown

    // The client goes away: the server reports it and holds no connection.
    client.stop();
    std::string report;
    // The server notices the closed peer when it receives. Quiet rounds give the text "(nothing
    // thrown)", which is cleared so that the loop goes on until a real text comes or the 400
    // rounds are over.
    for (int i = 0; i < 400 && report.empty(); ++i) {
        report = thrownText([&] { server.receive(buffer, sizeof buffer); });
        if (report == "(nothing thrown)") report.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(report, "TCP (receiving):: socket not started yet.");
    EXPECT_FALSE(server.connected());
    EXPECT_EQ(thrownText([&] { server.send("x", 1); }), "TCP (sending):: socket not started yet.");
}

TEST(NetworkLinkRoles, StoppingAWaitingServerEndsItsAcceptThreadAtOnce) {
    net::NetworkLink server;
    server.setClient(false);
    server.setPort(0);
    ASSERT_EQ(startReport(server), net::kTcpServerStarted);
    const uint16_t port = server.localPort();
    const auto started = std::chrono::steady_clock::now();
    server.stop();
    // The accept thread is still waiting for a client here; stop() has to wake it instead of
    // sitting out a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    net::NetworkLink late;
    late.setTcpClient("127.0.0.1", port);
    EXPECT_EQ(startReport(late), "TCP:: could not start a client; first start the server.");

    // Restarting frees the port for the next start.
    server.setPort(port);
    EXPECT_EQ(startReport(server), net::kTcpServerStarted);
    // Started again while still listening on this port: the old socket has to go before the new
    // one is bound.
    EXPECT_EQ(startReport(server), net::kTcpServerStarted);
}

TEST(NetworkLinkRoles, UdpRules) {
    net::NetworkLink server;
    server.setProtocol(net::Protocol::Udp);
    server.setClient(false);
    server.setPort(0);
    ASSERT_EQ(startReport(server), net::kUdpServerStarted);
    EXPECT_EQ(thrownText([&] { server.send("x", 1); }),
              "UDP (sending): as server, you must first receive something before you can send something.");

    net::NetworkLink client;
    client.setProtocol(net::Protocol::Udp);
    client.setHost("127.0.0.1");
    client.setPort(server.localPort());
    ASSERT_EQ(startReport(client), net::kUdpClientStarted);
    char buffer[8];
    EXPECT_EQ(client.receive(buffer, sizeof buffer), 0u);  // nothing sent yet: no receiving

    client.send("ping", 4);
    ASSERT_EQ(awaitReceive(server, buffer, sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "ping");
    // A datagram larger than the buffer is cut, and the terminator stays inside.
    std::memset(buffer, 'x', sizeof buffer);
    client.send("0123456789", 10);
    // Size 6 leaves room for five bytes and the terminator: "01234" fills 0 to 4, the zero goes to
    // index 5, and index 6 must keep its 'x'.
    ASSERT_EQ(awaitReceive(server, buffer, 6), 5u);
    EXPECT_STREQ(buffer, "01234");
    EXPECT_TRUE(server.lastDatagramTruncated());
    EXPECT_EQ(buffer[6], 'x');

    server.send("pong", 4);
    ASSERT_EQ(awaitReceive(client, buffer, sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "pong");

    // The client hears only its server.
    UdpPeer stranger;
    UdpPeer listener;
    // Sent before the server's "ok", so if strangers were heard, these seven bytes would be the
    // first thing received.
    stranger.sendTo(client.localPort(), "intrude");
    server.send("ok", 2);
    ASSERT_EQ(awaitReceive(client, buffer, sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "ok");
    EXPECT_EQ(client.receive(buffer, sizeof buffer), 0u);

    // The server answers whoever sent last.
    listener.sendTo(server.localPort(), "me");
    ASSERT_EQ(awaitReceive(server, buffer, sizeof buffer), 2u);
    server.send("you", 3);
    EXPECT_EQ(listener.receive(), "you");

    // Sending to a port where nobody listens is reported once the refusal comes back.
    net::NetworkLink lonely;
    lonely.setProtocol(net::Protocol::Udp);
    lonely.setHost("127.0.0.1");
    {
        // Binding and releasing a socket gives a port number that was free a moment ago and has no
        // listener.
        UdpPeer gone;
        lonely.setPort(gone.port());
    }
    ASSERT_EQ(startReport(lonely), net::kUdpClientStarted);
    std::string report;
    // The refusal arrives after the send that caused it, so an early send may pass and a later one
    // throws.
    for (int i = 0; i < 200 && report.empty(); ++i) {
        report = thrownText([&] { lonely.send("x", 1); });
        if (report == "(nothing thrown)") report.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(report, "UDP: was not able to send");
}

TEST(NetworkLinkRoles, ATcpSendToAPeerThatNeverReadsGivesUpAfterItsTimeOut) {
    net::Socket listener;
    listener.server(0);
    net::NetworkLink client;
    client.setTcpClient("127.0.0.1", listener.localPort());
    ASSERT_EQ(startReport(client), net::kTcpClientStarted);
    // The connection already waits in the backlog, since the client's start has returned; from
    // here on nobody reads from it.
    ASSERT_TRUE(listener.accept());
    // One MiB a round, up to 64 MiB in all, has to outgrow the socket buffers of both sides.
    const std::string block(1 << 20, 'x');
    const auto started = std::chrono::steady_clock::now();
    std::string report;
    for (int i = 0; i < 64 && report.empty(); ++i) {
        report = thrownText([&] { client.send(block.data(), block.size(), 200); });
        if (report == "(nothing thrown)") report.clear();
    }
    EXPECT_EQ(report, "TCP (sending):: socket not started yet.");
    // Even 64 sends that each used their full 200 ms would take 12.8 s, below this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // A timed-out send ends the connection, so a caller has to start the link again before it can
    // send.
    EXPECT_FALSE(client.connected());
}
