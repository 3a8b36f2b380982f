// OSCparam, HTTParam and mailQel made as the engine makes them, against
// sockets and a small HTTP server of the test on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>

#include "io/net/osc_param.h"
#include "io/net/socket.h"
#include "io/net/tests/net_test_support.h"
#include "io/net/web_objects.h"
#include "objects/core/disk_thread.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/recording_services.h"
#include "platform/thread.h"

// Drives the network objects by text commands, control inputs (kin) and output polling (kout). The
// last control input of OSCparam and HTTParam is a trigger: values put into the others wait until
// it is touched, and only the changed ones go out. The peers are real sockets on loopback, so
// arriving values are polled for, and raised texts are compared word for word. The tests about
// audio time mark their own thread as the audio thread and check that a counter of its socket I/O
// does not move.
void qelRegisterFamily_net();

namespace {

// The comma expression runs the registration while this file's statics are set up, before any test
// body asks for an object by its name.
const bool kRegistered = (qelRegisterFamily_net(), true);

using namespace nettest;

// The untyped form: the input number and the value follow the address directly, so a receiver has
// to infer from the bits which word is an integer and which a float.
Bytes param(int input, float value) { return element(padded("/qel/param") + word(uint32_t(input)) + floatWord(value)); }
// The same message with the standard type tag ",if", which states that an integer and a float
// follow.
Bytes typedParam(int input, float value) {
    return element(padded("/qel/param") + padded(",if") + word(uint32_t(input)) + floatWord(value));
}

// Gives the text a command raises and drops its reply; tests that need the reply call harness::ask
// themselves.
std::string say(PatchObject& object, const std::string& command) {
    return harness::thrownText([&] { harness::ask(object, command); }, "(nothing thrown)");
}

// A cast to a reference throws std::bad_cast for an object of another type, so a mix-up fails the
// test at once.
net::OscParam& asOsc(PatchObject& object) { return dynamic_cast<net::OscParam&>(object); }

// Asks every output, as the control thread's polling does, until `want`
// values were offered or two seconds pass (sorted by output). Texts raised
// meanwhile are collected, and the first one ends the wait.
harness::Sent pollUntilSent(PatchObject& object, std::vector<std::string>* raised = nullptr, size_t want = 1) {
    harness::Sent sent;
    for (int i = 0; i < 400; ++i) {
        for (int f = 0; f < object.kouts; ++f) {
            float value = 0;
            try {
                if (object.kout(&value, f)) sent.emplace_back(f, value);
            } catch (const QelError& e) {
                // Without a list the text is dropped and polling goes on until values come or the
                // time is over.
                if (raised) raised->push_back(e.text());
            }
        }
        // Tested after a full pass over the outputs, so values that one packet brought for several
        // outputs are collected together even when want is 1.
        if (sent.size() >= want || (raised && !raised->empty())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(sent.begin(), sent.end());
    return sent;
}

// The settings come before "_go" because a running link does not take up a new protocol. The
// checks here are EXPECT, as ASSERT cannot be used in a function that returns a value.
std::unique_ptr<PatchObject> udpClientTo(uint16_t port) {
    auto osc = harness::makeOrThrow("OSCparam");
    say(*osc, "_prot UDP");
    say(*osc, "_host 127.0.0.1");
    say(*osc, "_port " + std::to_string(port));
    say(*osc, "_mode Client");
    EXPECT_EQ(say(*osc, "_go"), "UDP: successfully created a client.");
    return osc;
}

// A TCP server OSCparam on a free port, and a peer connected to it.
std::unique_ptr<PatchObject> tcpServerWithPeer(net::Socket& peer) {
    auto osc = harness::makeOrThrow("OSCparam");
    harness::ask(*osc, "_mode Server");
    // The real port exists only after "_go", so the peer asks the link for it below.
    harness::ask(*osc, "_port 0");
    EXPECT_EQ(say(*osc, "_go"), "TCP:: successfully started the server waiting for a connection...");
    peer.client(asOsc(*osc).link().localPort(), "127.0.0.1");
    return osc;
}

std::unique_ptr<PatchObject> udpServer() {
    auto osc = harness::makeOrThrow("OSCparam");
    say(*osc, "_prot UDP");
    say(*osc, "_port 0");
    say(*osc, "_mode Server");
    EXPECT_EQ(say(*osc, "_go"), "UDP: successfully created a server.");
    return osc;
}

// Sets an environment variable for one scope. Tests declare it ahead of the object that reads it.
// The destructor removes the variable and does not bring back an earlier value, and the name is
// kept as a pointer, so it must outlive the guard, as a string literal does.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnvironment() { unsetenv(name_); }

private:
    const char* name_;
};

}  // namespace

TEST(OSCparam, PortsCommandsAndTextsBeforeGo) {
    auto osc = harness::makeOrThrow("OSCparam");
    EXPECT_TRUE(osc->isPolled());
    // Two control inputs and one output: input 0 carries a value and input 1 is the trigger, so
    // there is one input more than outputs.
    EXPECT_EQ(harness::portsOf(*osc), (harness::Ports{0, 0, 2, 1}));
    for (int i = 0; i < 9; ++i) harness::ask(*osc, "_UP");
    // Nine steps up from one output would give ten, but the count stops at eight outputs and nine
    // inputs.
    EXPECT_EQ(harness::portsOf(*osc), (harness::Ports{0, 0, 9, 8}));
    for (int i = 0; i < 9; ++i) harness::ask(*osc, "_DWN");
    // Nine steps down from eight stop at zero outputs, which leaves the trigger as the only input.
    EXPECT_EQ(harness::portsOf(*osc), (harness::Ports{0, 0, 1, 0}));
    // Back to one value input, so that input 1 is the trigger in the checks below.
    harness::ask(*osc, "_UP");

    net::NetworkLink& link = asOsc(*osc).link();
    EXPECT_STREQ(link.host(), "localhost");
    EXPECT_EQ(link.port(), 55555);
    EXPECT_TRUE(link.isClient());
    EXPECT_EQ(link.protocol(), net::Protocol::Tcp);

    EXPECT_EQ(harness::ask(*osc, "_sets 12"), "_sets 12");
    // "_sets" sets the length for sending, while "_gets" answers the length last received, which
    // is still 0.
    EXPECT_EQ(harness::ask(*osc, "_gets"), "0");
    EXPECT_EQ(say(*osc, "_what"), "Network:: command not found.");
    EXPECT_EQ(say(*osc, "_mode client"), "(nothing thrown)");
    EXPECT_FALSE(link.isClient());  // only the exact "_mode Client" selects a client
    harness::ask(*osc, "_mode Client");
    EXPECT_TRUE(link.isClient());
    harness::ask(*osc, "_host " + std::string(100, 'h'));
    // A longer host name is cut to 63 characters without an error.
    EXPECT_EQ(std::strlen(link.host()), 63u);
    harness::ask(*osc, "_port 7000");
    EXPECT_EQ(link.port(), 7000);

    EXPECT_EQ(harness::kinError(*osc, 0.5f, 0), "");
    // Storing a value in input 0 raised nothing; the missing connection shows when the trigger
    // tries to send it.
    EXPECT_EQ(harness::kinError(*osc, 0.0f, 1), "TCP (sending):: socket not started yet.");
    EXPECT_EQ(say(*osc, "_get"), "TCP (receiving):: socket not started yet.");
    EXPECT_EQ(say(*osc, "raw"), "TCP (sending):: socket not started yet.");
    harness::ask(*osc, "_prot UDP");
    EXPECT_EQ(link.protocol(), net::Protocol::Udp);
    // A trigger without a changed input sends nothing and so raises nothing, which is why a value
    // is put in before each attempt.
    osc->kin(0.5f, 0);
    EXPECT_EQ(harness::kinError(*osc, 0.0f, 1), "UDP (sending):: first press 'go' to start the connection.");
    EXPECT_EQ(say(*osc, "_get"), "UDP (receiving): first press 'go' to start the connection.");
    float value;
    EXPECT_FALSE(osc->kout(&value, 0));  // no socket: nothing to read, nothing raised
    harness::ask(*osc, "_port 0");
    harness::ask(*osc, "_mode Server");
    EXPECT_EQ(say(*osc, "_go"), "UDP: successfully created a server.");
    osc->kin(0.5f, 0);
    EXPECT_EQ(harness::kinError(*osc, 0.0f, 1),
              "UDP (sending): as server, you must first receive something before you can send something.");
    // A UDP server counts as connected once it is bound, even though it has heard from nobody and
    // cannot send yet.
    EXPECT_TRUE(link.connected());
    harness::ask(*osc, "_stop");
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(say(*osc, "_get"), "UDP (receiving): first press 'go' to start the connection.");
    harness::ask(*osc, "_prot TCP");
    EXPECT_EQ(link.protocol(), net::Protocol::Tcp);
}

TEST(OSCparam, SendsChangedInputsAsOneBundleByteForByte) {
    UdpPeer capture;
    auto osc = udpClientTo(capture.port());
    harness::ask(*osc, "_UP");  // inputs 0, 1 and the trigger 2
    osc->kin(0.5f, 0);
    // The trigger fires on being touched, whatever its value: 1 here and 0 further down. It
    // returns false because a send leaves nothing for the outputs to pass on.
    EXPECT_FALSE(osc->kin(1.0f, 2));
    EXPECT_EQ(capture.receive(), kBundleHead + param(0, 0.5f));
    osc->kin(0.0f, 2);  // nothing changed since: nothing is sent
    // Input 1 is set before input 0 on purpose: the expected bundle lists input 0 first, so the
    // order comes from the input number and not from the time of the change.
    osc->kin(2.0f, 1);
    osc->kin(0.25f, 0);
    osc->kin(0.0f, 2);
    // The very next datagram carries both new values, in input order.
    EXPECT_EQ(capture.receive(), kBundleHead + param(0, 0.25f) + param(1, 2.0f));

    // Raw text: at most the send length, and never beyond the text.
    EXPECT_EQ(harness::ask(*osc, "_sets 3"), "_sets 3");
    harness::ask(*osc, "hello");
    EXPECT_EQ(capture.receive(), "hel");
    harness::ask(*osc, "_sets 2000");
    harness::ask(*osc, "hi");
    EXPECT_EQ(capture.receive(), "hi");
}

// Sends made inside a block (the thread marked as the audio thread) go out
// from the sender thread: the same datagrams in the order sent, before any
// later send, and no socket call on the audio thread. Their texts are recorded
// under the object's id.
TEST(OSCparam, SendsAtAudioTimeLeaveTheAudioThreadWithoutSocketIo) {
    RecordingServices engine;
    UdpPeer capture;
    net::OscParam osc(&engine, 33);
    say(osc, "_prot UDP");
    say(osc, "_host 127.0.0.1");
    say(osc, "_port " + std::to_string(capture.port()));
    ASSERT_EQ(say(osc, "_go"), "UDP: successfully created a client.");
    harness::ask(osc, "_UP");
    // Read before the first send, so that the comparisons below cover the whole test.
    const unsigned long before = platform::audioThreadChannelIos();
    // The mark belongs to the calling thread, so the test thread itself plays the audio thread
    // until the mark is taken off.
    platform::markAudioThread(true);
    osc.kin(0.5f, 0);
    osc.kin(1.0f, 2);
    osc.kin(2.0f, 1);
    osc.kin(0.25f, 0);
    osc.kin(0.0f, 2);
    // Each round stores a value that differs from the one before, starting with 0 after the 2
    // above, so each trigger has something to send and a hundred datagrams are queued.
    for (int i = 0; i < 100; ++i) {
        osc.kin(float(i), 1);
        osc.kin(0.0f, 2);
    }
    // Taken off before the next commands, which then count as coming from an ordinary thread and
    // may do their socket work directly.
    platform::markAudioThread(false);
    harness::ask(osc, "_sets 2000");
    harness::ask(osc, "after");
    EXPECT_EQ(capture.receive(), kBundleHead + param(0, 0.5f));
    EXPECT_EQ(capture.receive(), kBundleHead + param(0, 0.25f) + param(1, 2.0f));
    // ASSERT stops at the first difference, since one missing datagram would shift all that follow
    // and fail each later comparison.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(capture.receive(), kBundleHead + param(1, float(i))) << i;
    EXPECT_EQ(capture.receive(), "after") << "a later send waits for the queued ones";
    EXPECT_EQ(platform::audioThreadChannelIos(), before) << "socket I/O on the audio thread";
    EXPECT_TRUE(engine.errors.empty());

    // A UDP server that has heard from nobody cannot send: the text reaches the error list.
    net::OscParam server(&engine, 34);
    say(server, "_prot UDP");
    say(server, "_port 0");
    say(server, "_mode Server");
    ASSERT_EQ(say(server, "_go"), "UDP: successfully created a server.");
    platform::markAudioThread(true);
    // Nothing can be thrown back to the audio thread here: both calls return false, and the
    // failure turns up later in the recorded errors.
    EXPECT_FALSE(server.kin(1.0f, 0));
    EXPECT_FALSE(server.kin(0.0f, 1));
    platform::markAudioThread(false);
    say(server, "_UP");  // sends what is queued first
    ASSERT_EQ(engine.errors.size(), 1u);
    EXPECT_EQ(engine.errors[0].text,
              "UDP (sending): as server, you must first receive something before you can send something.");
    EXPECT_EQ(engine.errors[0].id, 34);
    EXPECT_EQ(platform::audioThreadChannelIos(), before);
}

TEST(OSCparam, StandardFormatWritesTypeTags) {
    ScopedEnvironment standard("QEL_OSC_STANDARD", "1");
    UdpPeer capture;
    auto osc = udpClientTo(capture.port());
    EXPECT_TRUE(asOsc(*osc).standardFormat());
    // Still one value input, so input 1 is the trigger.
    osc->kin(-3.0f, 0);
    osc->kin(0.0f, 1);
    EXPECT_EQ(capture.receive(), kBundleHead + typedParam(0, -3.0f));
}

TEST(OSCparam, ReceivedValuesReachTheirOutputsOnce) {
    auto osc = udpServer();
    for (int i = 0; i < 3; ++i) harness::ask(*osc, "_UP");  // outputs 0 ... 3
    const uint16_t port = asOsc(*osc).link().localPort();
    UdpPeer peer;
    // 0.0 is read as an integer and ignored; output 9 does not exist; a nested bundle is not used.
    peer.sendTo(port, kBundleHead + param(3, 1.5f) + param(2, 0.0f) + param(9, 1.0f) +
                          element(kBundleHead + param(1, 4.0f)) + typedParam(0, 0.0f));
    // Two values are wanted. The untyped 0.0 for output 2 is lost because its bits are those of
    // the integer 0, while the same value for output 0 arrives because its type tag says float.
    EXPECT_EQ(pollUntilSent(*osc, nullptr, 2), (harness::Sent{{0, 0.0f}, {3, 1.5f}}));
    // A second pass over the outputs finds nothing, as a received value is offered only once.
    EXPECT_EQ(harness::outputs(*osc), harness::Sent{});

    // A lone typed message, as liblo's tools send them.
    peer.sendTo(port, padded("/x") + padded(",if") + word(1) + floatWord(-2.5f));
    // The message has the address /x and no bundle around it; the integer 1 alone chooses the
    // output.
    EXPECT_EQ(pollUntilSent(*osc), (harness::Sent{{1, -2.5f}}));

    // The server answers its last sender.
    harness::ask(*osc, "_sets 100");
    harness::ask(*osc, "back");
    EXPECT_EQ(peer.receive(), "back");

    // Raw receiving: "_get" answers the datagram's text, "_gets" its length.
    harness::ask(*osc, "_noautopull");
    peer.sendTo(port, "some text");
    std::string got;
    // "_get" answers an empty text while nothing has arrived, so it is repeated for up to about
    // two seconds.
    for (int i = 0; i < 400 && got.empty(); ++i) {
        got = harness::ask(*osc, "_get");
        if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, "some text");
    EXPECT_EQ(harness::ask(*osc, "_gets"), "9");
    peer.sendTo(port, kBundleHead + param(0, 1.0f));
    // Gives the datagram time to arrive, so that the empty result below means that it was not
    // pulled and not that it was still on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(harness::outputs(*osc), harness::Sent{});  // auto-pull is off
}

TEST(OSCparam, BadPacketsAreReportedAndDropped) {
    auto osc = udpServer();
    const uint16_t port = asOsc(*osc).link().localPort();
    UdpPeer peer;
    // The packets are Bytes with explicit lengths because they contain zero bytes, which would end
    // a C string early.
    struct Case {
        const char* name;
        Bytes packet;
        const char* text;
    };
    const Case cases[] = {
        {"six bytes", Bytes("/abcd\0", 6), "SynthControl packet size (6) not a multiple of 4 bytes: dropping"},
        {"single integer", kBundleHead + element(padded("/qel/param") + word(2)) + param(0, 0.75f),
         "NiceParser:: getArgumentType(): this argument number is too high."},
        {"no arguments", kBundleHead + element(padded("/qel/param")),
         "NiceParser:: getArgumentType(): this argument number is too high."},
        {"element past the end", kBundleHead + word(400) + padded("/x"),
         "Bad size count 400 in bundle (only 4 bytes left in entire bundle)"},
        {"too large", kBundleHead + Bytes(12000, '\0'), "OSCparam:: a packet larger than 10000 bytes was dropped."},
    };
    // One object takes all the packets in turn, so each case also shows that the bad packet before
    // it left nothing behind that spoils the next.
    for (const Case& c : cases) {
        peer.sendTo(port, c.packet);
        std::vector<std::string> raised;
        const harness::Sent sent = pollUntilSent(*osc, &raised);
        // Must be exactly one text, and raised[0] may be read only once that is known.
        ASSERT_EQ(raised.size(), 1u) << c.name;
        EXPECT_EQ(raised[0], c.text) << c.name;
        // The good message beside a bad one still arrives.
        if (std::string(c.name) == "single integer") {
            EXPECT_EQ(harness::outputs(*osc), (harness::Sent{{0, 0.75f}}));
        }
    }
}

TEST(OSCparam, TcpServerLinkFramedByStandardSizes) {
    ScopedEnvironment standard("QEL_OSC_STANDARD", "1");
    net::Socket peer;
    auto osc = tcpServerWithPeer(peer);

    // One packet in two pieces: nothing until it is whole.
    const Bytes packet = kBundleHead + typedParam(0, 6.5f);
    // On a TCP stream packets have no borders of their own, so a four-byte size goes in front of
    // each one.
    const Bytes framed = word(uint32_t(packet.size())) + packet;
    // Ten bytes are the size word and the first six bytes of the packet, so the receiver knows the
    // length but has to keep the piece and wait.
    ASSERT_EQ(peer.send(framed.data(), 10), 10);
    // Polls repeatedly, because a receiver that forgot its partial packet between two polls would
    // fail only at a later one.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(harness::outputs(*osc), harness::Sent{});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The rest completes the same packet; the size word is not sent again.
    ASSERT_EQ(peer.send(framed.data() + 10, framed.size() - 10), long(framed.size() - 10));
    EXPECT_EQ(pollUntilSent(*osc), (harness::Sent{{0, 6.5f}}));

    // Our packets go out framed the same way.
    osc->kin(0.125f, 0);
    // Input 1 is the trigger and sends the 0.125 stored in input 0.
    osc->kin(0.0f, 1);
    char reply[256];
    long got = 0;
    // MSG_DONTWAIT makes an early receive return -1 instead of blocking, so the loop keeps its
    // limit of about two seconds.
    for (int i = 0; i < 400 && got <= 0; ++i) {
        got = peer.receive(reply, sizeof reply, MSG_DONTWAIT);
        if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Bytes expected = kBundleHead + typedParam(0, 0.125f);
    // After a time-out got may be -1, which as a size_t would be a huge length; max turns it into
    // an empty string that simply fails the comparison.
    EXPECT_EQ(Bytes(reply, size_t(std::max(got, 0L))), word(uint32_t(expected.size())) + expected);

    // A size of 2^31 cannot be followed: the connection is closed and said so.
    ASSERT_EQ(peer.send(word(0x80000000u).data(), 4), 4);
    std::vector<std::string> raised;
    pollUntilSent(*osc, &raised);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "OSCparam:: a TCP packet of 2147483648 bytes is larger than 10000 bytes: the connection is closed.");
    // Without a usable size the start of the next packet cannot be found in the stream, so the
    // connection does not go on.
    EXPECT_FALSE(asOsc(*osc).link().connected());
}

TEST(OSCparam, AnIncompleteTcpPacketIsGivenUpAfterTwoSeconds) {
    ScopedEnvironment standard("QEL_OSC_STANDARD", "1");
    net::Socket peer;
    auto osc = tcpServerWithPeer(peer);
    // Announces 100 bytes and delivers 8, so the packet stays 92 bytes short.
    const Bytes start = word(100) + Bytes(8, 'x');
    ASSERT_EQ(peer.send(start.data(), start.size()), long(start.size()));
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::string> raised;
    // Has its own loop because pollUntilSent gives up after about two seconds, the very time at
    // which the text is due; ten seconds is the limit here.
    while (raised.empty() && std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) {
        float value;
        try {
            osc->kout(&value, 0);
        } catch (const QelError& e) {
            raised.push_back(e.text());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "OSCparam:: a TCP packet stayed incomplete for 2 s: the connection is closed.");
    // Allows 100 ms below the two seconds, and so still catches a connection that is given up much
    // too early.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1900));
}

TEST(OSCparam, UntypedTcpPeerAndAClosedPeer) {
    net::Socket peer;
    auto osc = tcpServerWithPeer(peer);
    // Without the standard format no size word goes in front: the bundle is sent over TCP just as
    // it would be over UDP.
    const Bytes packet = kBundleHead + param(0, 3.25f);
    ASSERT_EQ(peer.send(packet.data(), packet.size()), long(packet.size()));
    EXPECT_EQ(pollUntilSent(*osc), (harness::Sent{{0, 3.25f}}));
    // A new protocol waits for the next "_go": the running link stays TCP.
    harness::ask(*osc, "_prot UDP");
    harness::ask(*osc, "_sets 100");
    harness::ask(*osc, "raw");
    // Filled with zeros, so the three received bytes form a terminated string for the comparison
    // below.
    char received[16] = {};
    // The peer's receive blocks, so the wait with a limit comes first; otherwise a missing send
    // would hang the test.
    ASSERT_EQ(peer.waitReadable(2000), 1);
    EXPECT_EQ(peer.receive(received, sizeof received), 3);
    EXPECT_STREQ(received, "raw");
    peer.close();
    std::vector<std::string> raised;
    // The closed connection is noticed while polling, so no command is needed to bring up the
    // text.
    pollUntilSent(*osc, &raised);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "TCP (receiving):: socket not started yet.");
    // The list still holds the first text, so this poll makes one pass over the outputs and stops;
    // a repeated report would raise the count to two.
    EXPECT_EQ(pollUntilSent(*osc, &raised), harness::Sent{});  // reported once
    EXPECT_EQ(raised.size(), 1u);
}

namespace {

// The fixed end of each HTTParam and mailQel request. Tests append it to the expected request line
// and compare the whole request, so a changed header or line ending fails them.
const char kTail[] =
    " HTTP/1.1\nUser-Agent: Mozilla/3.0 (compatible; QEL)\nHost: unknown\nAccept: text/html,*/*\n"
    "Accept-Encoding: identity\n\n";

}  // namespace

TEST(HTTParam, SendsChangedInputsAndReadsTheAnswer) {
    // The answer counts from the greeting "Hi there QEL" up to "end". Of the lines between, only
    // o2 and o0 are usable: o12 names no existing output, o3 has no value, and "ox" and "zz" have
    // no output form. The o1 after "end" is ignored.
    TinyHttpServer server(
        "HTTP/1.1 200 OK\nContent-Type: text/plain\n\nintro\nHi there QEL\nox\no2=0.75\no0=-4\no12=1\no3=\nzz\nend\no1=9\n");
    ScopedEnvironment host("QEL_HTTPARAM_HOST", server.host());
    auto object = harness::makeOrThrow("HTTParam");
    EXPECT_EQ(harness::portsOf(*object), (harness::Ports{0, 0, 2, 1}));
    // Three steps up from one output give outputs 0 to 3 and make input 4 the trigger.
    for (int i = 0; i < 3; ++i) harness::ask(*object, "_UP");
    object->kin(1.0f, 0);
    object->kin(2.5f, 2);
    // True means that new values are waiting: the exchange is complete when kin returns, and the
    // outputs can be read at once.
    EXPECT_TRUE(object->kin(0.0f, 4));
    // Input 1 was not touched, so it does not appear in the request.
    EXPECT_EQ(server.request(), std::string("GET /qel/HTTParam.php?i0=1.000000&i2=2.500000&") + kTail);
    EXPECT_EQ(harness::outputs(*object), (harness::Sent{{0, -4.0f}, {2, 0.75f}}));
    EXPECT_EQ(harness::outputs(*object), harness::Sent{});  // once

    for (int i = 0; i < 9; ++i) harness::ask(*object, "_DWN");
    // The lower limit is one output and two inputs, where OSCparam goes down to none and one.
    EXPECT_EQ(harness::portsOf(*object), (harness::Ports{0, 0, 2, 1}));
}

// An exchange asked for from inside a block runs on the exchange thread. An
// offline render waits for it and the values come out at once, as before; a
// paced cycle goes on and the control thread propagates them once they are in.
TEST(HTTParam, ExchangesAskedForAtAudioTimeLeaveTheAudioThreadWithoutSocketIo) {
    const std::string answer = "HTTP/1.1 200 OK\n\nHi there QEL\no0=3.5\nend\n";
    // Read once for all three parts below and compared after the last of them.
    const unsigned long before = platform::audioThreadChannelIos();
    {
        TinyHttpServer server(answer);
        ScopedEnvironment host("QEL_HTTPARAM_HOST", server.host());
        RecordingServices engine;
        net::HttParam object(&engine, 12);
        // Stored before the thread is marked; only the trigger has to come at audio time.
        object.kin(0.5f, 0);
        platform::markAudioThread(true);
        EXPECT_TRUE(object.kin(0.0f, 1)) << "unpaced: the answer is in when kin returns";
        platform::markAudioThread(false);
        EXPECT_EQ(server.request(), std::string("GET /qel/HTTParam.php?i0=0.500000&") + kTail);
        EXPECT_EQ(harness::outputs(object), (harness::Sent{{0, 3.5f}}));
        EXPECT_TRUE(engine.pushed.empty()) << "the audio thread propagates the answer itself";
    }
    {
        TinyHttpServer server(answer);
        ScopedEnvironment host("QEL_HTTPARAM_HOST", server.host());
        RecordingServices engine;
        {
            // The inner scope ends the object, and with it the exchange thread, before the
            // recorded lists are read, so nothing can still be added to them.
            net::HttParam object(&engine, 12);
            // Switches to paced running, in which kin may not wait for the network. The setting is
            // not part of the object, so it is put back below.
            disk::setUnpaced(false);
            platform::markAudioThread(true);
            EXPECT_FALSE(object.kin(0.0f, 1)) << "paced: nothing to propagate yet";
            platform::markAudioThread(false);
            disk::setUnpaced(true);
            // No input was changed, so the request has no question mark and no values.
            EXPECT_EQ(server.request(), std::string("GET /qel/HTTParam.php") + kTail);
            harness::Sent sent;
            // The answer comes in on another thread at an unknown moment, so the outputs are asked
            // for up to about two seconds.
            for (int i = 0; i < 400 && sent.empty(); ++i) {
                for (auto& value : harness::outputs(object)) sent.push_back(value);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(sent, (harness::Sent{{0, 3.5f}}));
        }  // the exchange thread has ended
        EXPECT_EQ(engine.pushed, std::vector<int>{12}) << "the control thread propagates the answer";
        EXPECT_TRUE(engine.errors.empty());
    }
    {
        ScopedEnvironment host("QEL_HTTPARAM_HOST", "");
        RecordingServices engine;
        {
            net::HttParam object(&engine, 12);
            EXPECT_EQ(harness::thrownText([&] {
                          platform::markAudioThread(true);
                          // The mark has to come off before the exception leaves: the code that
                          // catches it runs on this same thread, which would otherwise stay marked
                          // as the audio thread.
                          try {
                              object.kin(0.0f, 1);
                          } catch (...) {
                              platform::markAudioThread(false);
                              throw;
                          }
                          platform::markAudioThread(false);
                      }),
                      "HTTParam:: could not communicate with the server.");
            disk::setUnpaced(false);
            platform::markAudioThread(true);
            // The same failure when paced: kin has already returned by the time it is known, so it
            // cannot be thrown and goes to the error list instead.
            EXPECT_FALSE(object.kin(0.0f, 1));
            platform::markAudioThread(false);
            disk::setUnpaced(true);
        }
        ASSERT_EQ(engine.errors.size(), 1u) << "a paced failure reaches the error list";
        EXPECT_EQ(engine.errors[0].text, "HTTParam:: could not communicate with the server.");
        EXPECT_EQ(engine.errors[0].id, 12);
        // A failed exchange brings no values, so no propagation is asked for.
        EXPECT_TRUE(engine.pushed.empty());
    }
    EXPECT_EQ(platform::audioThreadChannelIos(), before) << "socket I/O on the audio thread";
}

TEST(HTTParam, AddressesAndFailures) {
    // An answer that has given its greeting is also complete when the connection closes, so o1
    // must still arrive.
    TinyHttpServer server("HTTP/1.1 200 OK\n\nHi there QEL\no1=2\n");  // closes without "end"
    auto object = harness::makeOrThrow("HTTParam");
    harness::ask(*object, "_UP");
    // No host set: the object's own network text.
    EXPECT_EQ(harness::kinError(*object, 0.0f, 2), "HTTParam:: could not communicate with the server.");
    // One fault each: no path after the host, a blank in the host, a semicolon in the host, a
    // scheme other than http, and a port above 65535.
    const char* refused[] = {"http://nothing", "http://ev il/x", "http://a;b/x", "https://h/x",
                             "http://host:99999/x"};
    for (const char* address : refused)
        EXPECT_EQ(say(*object, address), "HTTParam:: this is not a valid address.") << address;
    // A blank is refused in the host but allowed in the path.
    EXPECT_EQ(say(*object, "http://" + server.host() + "/my script.php"), "(nothing thrown)");
    const net::HttParam& http = dynamic_cast<const net::HttParam&>(*object);
    EXPECT_EQ(http.server().host, "127.0.0.1");
    EXPECT_EQ(http.server().port, server.port());
    // The path is kept as it was typed; the encoding happens when the request is built.
    EXPECT_EQ(http.path(), "/my script.php");
    EXPECT_TRUE(object->kin(0.0f, 2));
    EXPECT_EQ(server.request(), std::string("GET /my%20script.php") + kTail);  // the blank is encoded
    EXPECT_EQ(harness::outputs(*object), (harness::Sent{{1, 2.0f}}));

    // A server that never says "Hi there QEL": given up after the time-out.
    TinyHttpServer silent("", true);
    say(*object, "http://" + silent.host() + "/x");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(harness::kinError(*object, 0.0f, 2), "HTTParam:: could not communicate with the server.");
    const auto waited = std::chrono::steady_clock::now() - began;
    // The lower limit shows that the object did wait, the upper one that a silent server cannot
    // hold the caller for long.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(5));

    // An answer without the greeting that ends with the connection.
    TinyHttpServer rude("HTTP/1.1 200 OK\n\no1=5\nend\n");
    say(*object, "http://" + rude.host() + "/x");
    EXPECT_EQ(harness::kinError(*object, 0.0f, 2), "HTTParam:: could not communicate with the server.");
    // The line o1=5 is well formed, but without the greeting before it no value is taken over.
    EXPECT_EQ(harness::outputs(*object), harness::Sent{});
}

TEST(HostSettings, RefusedUnlessPlain) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"example.org", true, "example.org", 80},
        {"example.org:8080", true, "example.org", 8080},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"[::1]:9000", true, "::1", 9000},
        {"[::1]", true, "::1", 80},
        {"::1", true, "::1", 80},
        {"", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:", false, "", 0},
        {":80", false, "", 0},
        {"a b", false, "", 0},
        {"a/b", false, "", 0},
        {"host\r\nX: 1", false, "", 0},
        {"user@host", false, "", 0},
        {"[::1]x", false, "", 0},
        {"a[b]", false, "", 0},
    };
    for (const Case& c : cases) {
        // A fresh result for each case, so a host or port left from the case before cannot make a
        // check pass.
        net::HostSetting parsed;
        // The 80 is the port used when the text names none: "example.org" gives 80 and
        // "example.org:8080" gives 8080. A bare "::1" is read as a host, not as a host with port
        // 1; an IPv6 address with a port needs brackets.
        EXPECT_EQ(net::parseHostSetting(c.text, 80, parsed), c.valid) << c.text;
        // For refused texts only the return value counts; the contents of the result are not
        // checked.
        if (c.valid) {
            EXPECT_EQ(parsed.host, c.host) << c.text;
            EXPECT_EQ(parsed.port, c.port) << c.text;
        }
    }
    // Each encoded character becomes a percent sign and its two-digit hexadecimal code: the line
    // feed, 10, becomes %0A and the percent sign itself, 37, becomes %25.
    EXPECT_EQ(net::percentEncode("a b\n'%", "-"), "a%20b%0A%27%25");
}

TEST(mailQel, MailsTheTextEncodedIntoTheRequestLine) {
    TinyHttpServer server("HTTP/1.1 200 OK\n\n");
    ScopedEnvironment host("QEL_MAIL_HOST", server.host());
    auto object = harness::makeOrThrow("mailQel");
    EXPECT_EQ(harness::portsOf(*object), (harness::Ports{0, 0, 0, 0}));
    // Blanks become underscores, and the carriage return and the line feed a tilde each, so "\r\n"
    // gives two. What is left of the special characters is percent-encoded. A raw line break would
    // end the request line in the middle of the text.
    EXPECT_EQ(harness::ask(*object, "Hello there\nit's 5 > 4 & ok\r\nHTTP/1.1"), "");
    EXPECT_EQ(server.request(),
              std::string("GET /qel/mailQel.php?ms='Hello_there~it%27s_5_%3E_4_%26_ok~~HTTP%2F1.1'") + kTail);
}

TEST(mailQel, ANetworkProblemNamesTheSupportAddress) {
    ScopedEnvironment support("QEL_SUPPORT_ADDRESS", "help@example.org");
    {
        auto object = harness::makeOrThrow("mailQel");  // no host
        EXPECT_EQ(say(*object, "text"), "mailQel: there is a networkproblem, please mail to help@example.org");
    }
    net::Socket probe;
    probe.server(0);
    // The port has to be read while the probe is open, as a closed socket has none.
    const uint16_t port = probe.localPort();
    probe.close();  // nobody listens there now
    ScopedEnvironment host("QEL_MAIL_HOST", "127.0.0.1:" + std::to_string(port));
    auto object = harness::makeOrThrow("mailQel");
    EXPECT_EQ(say(*object, "text"), "mailQel: there is a networkproblem, please mail to help@example.org");
    // Replaces the value set above. This text holds a blank and a slash, so it is refused as a
    // host, and the user sees the same text as for a missing host or a refused connection.
    ScopedEnvironment bad("QEL_MAIL_HOST", "evil host/x");
    auto refused = harness::makeOrThrow("mailQel");
    EXPECT_EQ(say(*refused, "text"), "mailQel: there is a networkproblem, please mail to help@example.org");
}
