// The network objects in the real engine binary. OSCparam has liblo's
// command-line tools as its peers on 127.0.0.1: oscsend sends typed messages
// to it over UDP and TCP, and oscdump reads what it sends in the standard
// format. HTTParam and mailQel talk to a small HTTP server of the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "io/net/socket.h"
#include "io/net/tests/net_test_support.h"
#include "io/net/udp_endpoint.h"
#include "tests/support/engine_process.h"

// Runs the engine as a child process and talks to it through text requests, while real peers sit
// on the other end of its sockets. The receiving tests wire OSCparam or HTTParam to a watched
// numberField, let a peer supply a value and poll the engine until the numberField reports it; the
// sending test reads oscdump's output instead. OSC ports are picked before the engine or the peer
// uses them, because both sides need the number in advance.
extern char** environ;

namespace {

// An empty reply means that there is nothing to report yet, so it asks again after 5 ms; an empty
// result means that about two seconds passed without a value.
std::string awaitKouts(EngineProcess& engine) {
    for (int i = 0; i < 400; ++i) {
        const std::string reply = engine.request("_getkouts");
        if (!reply.empty()) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
}

// A port nobody uses right now (for peers that need one on their command line).
uint16_t freeTcpPort() {
    // The probe closes when the function returns, after its port has been read, so the real peer
    // can bind that port.
    net::Socket probe;
    probe.server(0);
    return probe.localPort();
}
uint16_t freeUdpPort() {
    // TCP and UDP ports are separate number spaces, so a port that is free for one says nothing
    // about the other.
    net::UdpEndpoint probe;
    probe.server(0);
    return probe.localPort();
}

// oscdump as a child whose output the test reads line by line.
class OscDump {
public:
    explicit OscDump(const std::string& where) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output is redirected; the copy on descriptor 1 survives the exec, while
        // both original pipe ends close there through O_CLOEXEC.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // -L makes oscdump write line by line; into a pipe its output would otherwise stay in a
        // buffer and reach the test late.
        const char* argv[] = {"/usr/bin/oscdump", "-L", where.c_str(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = out[0];
    }
    ~OscDump() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        if (output_ >= 0) ::close(output_);
    }
    // True once its output holds `text`; waits at most `timeoutMs`.
    bool saw(const std::string& text, int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Searches all that was read so far, so text split over two reads is found, and text read
        // by an earlier call counts as well.
        while (printed_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{output_, POLLIN, 0};
            // A time-out or an interrupted poll goes back to the clock test above, which decides
            // when to give up.
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char piece[512];
            const ssize_t got = read(output_, piece, sizeof piece);
            // At end of file oscdump has closed its output and no more text can come.
            if (got <= 0) return false;
            printed_.append(piece, size_t(got));
        }
        return true;
    }
    const std::string& printed() const { return printed_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string printed_;
};

// OSCparam 0 with outputs 0 ... 3, output 3 wired to the numberField 1.
void makeReceiver(EngineProcess& engine, const std::string& protocol, uint16_t port) {
    // ASSERT_EQ needs a function returning void, and on failure it leaves this helper, not the
    // test that called it.
    ASSERT_EQ(engine.request("_newobj=OSCparam"), "ok:0");
    ASSERT_EQ(engine.request("_newobj=numberField"), "ok:1");
    engine.request("1,-----A");  // the front end watches it
    // A new OSCparam has one output; three steps up make it four, and output 3 must exist before
    // the wire is made.
    for (int i = 0; i < 3; ++i) engine.request("0,-----_UP");
    ASSERT_EQ(engine.request("_newwire=0,43,1,20"), "ok");
    engine.request("0,-----_prot " + protocol);
    engine.request("0,-----_mode Server");
    engine.request("0,-----_port " + std::to_string(port));
}

}  // namespace

TEST(OscPeers, OscsendReachesTheEngineOverUdp) {
    EngineProcess engine(Transport::Pipe);
    const uint16_t port = freeUdpPort();
    makeReceiver(engine, "UDP", port);
    ASSERT_EQ(engine.request("0,-----_go"), "_UDP: successfully created a server.");
    // The type string "if" announces an integer and a float: 3 chooses the output and 1.5 is the
    // value it passes on.
    const ProgramResult sent =
        runProgram("/usr/bin/oscsend", {"127.0.0.1", std::to_string(port), "/qel/param", "if", "3", "1.5"}, "");
    ASSERT_EQ(sent.exitStatus, 0) << sent.err;
    EXPECT_EQ(awaitKouts(engine), "1," + bits(1.5f) + ",");
}

TEST(OscPeers, OscsendReachesTheEngineOverTcpInTheStandardFormat) {
    // With this setting the engine expects a size word in front of each TCP packet.
    EngineProcess engine(Transport::Pipe, {"QEL_OSC_STANDARD=1"});
    const uint16_t port = freeTcpPort();
    makeReceiver(engine, "TCP", port);
    ASSERT_EQ(engine.request("0,-----_go"), "_TCP:: successfully started the server waiting for a connection...");
    const ProgramResult sent = runProgram(
        "/usr/bin/oscsend", {"osc.tcp://127.0.0.1:" + std::to_string(port), "/qel/param", "if", "3", "-2.25"}, "");
    ASSERT_EQ(sent.exitStatus, 0) << sent.err;
    EXPECT_EQ(awaitKouts(engine), "1," + bits(-2.25f) + ",");
    // oscsend hung up after its message: the engine says so.
    std::string error;
    for (int i = 0; i < 400 && error.empty(); ++i) {
        error = engine.request("_geterror");
        if (error.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(error, "TCP (receiving):: socket not started yet.,0");
}

TEST(OscPeers, OscdumpReadsTheEngineInTheStandardFormat) {
    for (const std::string protocol : {"UDP", "TCP"}) {
        SCOPED_TRACE(protocol);
        EngineProcess engine(Transport::Pipe, {"QEL_OSC_STANDARD=1"});
        const uint16_t port = protocol == "UDP" ? freeUdpPort() : freeTcpPort();
        OscDump dump(protocol == "UDP" ? std::to_string(port) : "osc.tcp://:" + std::to_string(port));
        ASSERT_EQ(engine.request("_newobj=OSCparam"), "ok:0");
        engine.request("0,-----_prot " + protocol);
        engine.request("0,-----_host 127.0.0.1");
        engine.request("0,-----_port " + std::to_string(port));
        const std::string started =
            protocol == "UDP" ? "_UDP: successfully created a client." : "_TCP:: successfully created a client.";
        // oscdump may still be starting: go again until it listens, then send.
        bool seen = false;
        // Over UDP "_go" succeeds without a listener and the first messages may be lost; over TCP
        // "_go" itself fails until oscdump listens. Repeating the whole exchange covers both.
        for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
            if (engine.request("0,-----_go") != started) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            EXPECT_EQ(engine.request("_kon=0," + bits(0.5f) + ",0"), "ok");
            // Input 1 is the trigger: it sends the value that the line before put into input 0.
            EXPECT_EQ(engine.request("_kon=0,0,1"), "ok");
            seen = dump.saw("/qel/param if 0 0.500000", 300);
        }
        EXPECT_TRUE(seen) << dump.printed();
    }
}

TEST(WebObjects, HttparamExchangesThroughTheEngine) {
    nettest::TinyHttpServer server("HTTP/1.1 200 OK\n\nHi there QEL\no0=0.5\nend\n");
    EngineProcess engine(Transport::Pipe, {"QEL_HTTPARAM_HOST=" + server.host()});
    ASSERT_EQ(engine.request("_newobj=HTTParam"), "ok:0");
    ASSERT_EQ(engine.request("_newobj=numberField"), "ok:1");
    engine.request("1,-----A");
    ASSERT_EQ(engine.request("_newwire=0,40,1,20"), "ok");
    EXPECT_EQ(engine.request("_kon=0," + bits(3.0f) + ",0"), "ok");
    EXPECT_EQ(engine.request("_kon=0,0,1"), "ok");
    // rfind with position 0 tests only the start of the request, so the header lines after it stay
    // unchecked here.
    EXPECT_EQ(server.request().rfind("GET /qel/HTTParam.php?i0=3.000000& HTTP/1.1\n", 0), 0u);
    EXPECT_EQ(awaitKouts(engine), "1," + bits(0.5f) + ",");
    // A server that is gone: the input's failure is the reply.
    EXPECT_EQ(engine.request("0,-----http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/x"), "");
    EXPECT_EQ(engine.request("_kon=0,0,1"), "_HTTParam:: could not communicate with the server.");
}

TEST(WebObjects, MailqelThroughTheEngine) {
    nettest::TinyHttpServer server("HTTP/1.1 200 OK\n\n");
    EngineProcess engine(Transport::Pipe, {"QEL_MAIL_HOST=" + server.host(), "QEL_SUPPORT_ADDRESS=desk@example.org"});
    ASSERT_EQ(engine.request("_newobj=mailQel"), "ok:0");
    ASSERT_EQ(engine.request("_newobj=mailQel"), "ok:1");
    EXPECT_EQ(engine.request("0,-----the show starts"), "");
    EXPECT_EQ(server.request().rfind("GET /qel/mailQel.php?ms='the_show_starts' HTTP/1.1\n", 0), 0u);
    // The server has gone (it serves one request).
    EXPECT_EQ(engine.request("1,-----again"), "_mailQel: there is a networkproblem, please mail to desk@example.org");
}
