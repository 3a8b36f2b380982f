// midiIn and midiOut through the real engine binary and its text protocol,
// against a JACK MIDI client of the test's own on a private dummy server:
// what the peer plays reaches a wired front-end object ("_getkouts") and,
// through midiOut's own port, comes back to the peer; values the front end
// sends into midiOut reach the peer whole and in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/rig/jack_midi_peer.h"
#include "tests/rig/rig.h"
#include "tests/support/engine_process.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

float packed(const Bytes& message) {
    uint32_t bits32 = 0;
    for (size_t i = 0; i < message.size() && i < 3; ++i) bits32 |= uint32_t{message[i]} << (8 * i);
    float value;
    std::memcpy(&value, &bits32, sizeof value);
    return value;
}

// Every value that reached a qelChat's input, as the front end sees it.
struct Arrival {
    int id;
    std::string value;  // the bit pattern's notation
    std::string input;
};

std::vector<Arrival> parseKouts(const std::string& reply) {
    std::vector<Arrival> entries;
    std::vector<std::string> cells;
    std::stringstream in(reply);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    for (size_t i = 0; i + 3 < cells.size(); i += 4)
        entries.push_back({std::stoi(cells[i]), cells[i + 1], cells[i + 3]});
    return entries;
}

class MidiThroughTheEngine : public ::testing::Test {
protected:
    // One server for the suite, stopped when the program ends.
    static rig::JackServer& server() {
        static rig::JackServer running;
        return running;
    }
    void SetUp() override {
        ASSERT_TRUE(server().ok()) << server().error();
        peer = std::make_unique<rig::JackMidiPeer>(server().name(), "qelpeer");
        ASSERT_TRUE(peer->ok()) << peer->error();
        // Port numbers are positions in the server's list: the ports of an
        // engine that just ended must be gone before they are counted.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!peer->ports("^QEL ").empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(peer->ports("^QEL ").size(), 0u);
        engine = std::make_unique<EngineProcess>(
            Transport::Pipe, std::vector<std::string>{"JACK_DEFAULT_SERVER=" + server().name(), "JACK_NO_START_SERVER=1",
                                                      "QEL_NO_REALTIME=1"});
    }

    int make(const std::string& type) {
        const std::string reply = engine->request("_newobj=" + type);
        EXPECT_EQ(reply.rfind("ok:", 0), 0u) << type << ": " << reply;
        return reply.rfind("ok:", 0) == 0 ? std::stoi(reply.substr(3)) : -1;
    }
    std::string kon(int id, float value, int input) {
        return engine->request("_kon=" + std::to_string(id) + "," + bits(value) + "," + std::to_string(input));
    }
    std::string message(int id, const std::string& text) { return engine->request(std::to_string(id) + ",-----" + text); }
    int portNamed(int id, const std::string& name) {
        for (int port = 0; port < 64; ++port) {
            const std::string listed = message(id, "getname " + std::to_string(port));
            if (listed.empty()) break;
            if (listed == name) return port;
        }
        return -1;
    }
    // Drains "_getkouts" until `count` entries came or ten seconds passed.
    std::vector<Arrival> awaitKouts(size_t count, double seconds = 10.0) {
        std::vector<Arrival> got;
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (got.size() < count && Clock::now() < deadline) {
            const auto more = parseKouts(engine->request("_getkouts"));
            if (more.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }
    // Plays `probe` until a message comes back (ports and connections are in
    // the graph); then clears what came.
    bool awaitPath(const std::function<bool()>& arrived, const Bytes& probe) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            peer->send(probe);
            peer->awaitSent();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (arrived()) return true;
        }
        return false;
    }
    void TearDown() override {
        if (!HasFailure() || !engine) return;
        engine->closeInput();
        engine->waitExit();
        std::fprintf(stderr, "the engine's standard error:\n%s\n", engine->standardError().c_str());
    }
    void expectNoErrors() { EXPECT_EQ(engine->request("_geterror"), ""); }

    std::unique_ptr<rig::JackMidiPeer> peer;
    std::unique_ptr<EngineProcess> engine;
};

// peer -> midiIn -> qelChat ("_getkouts") and -> midiOut port -1 -> peer,
// with a burst that lands in one JACK period, so many values meet one pass
// of the control thread.
TEST_F(MidiThroughTheEngine, NotesAndSysexReachTheFrontEndAndComeBackThroughOurOwnPort) {
    const int in = make("midiIn");
    const int chat = make("qelChat");
    const int out = make("midiOut");
    ASSERT_EQ(engine->request("_newwire=" + std::to_string(in) + ",40," + std::to_string(chat) + ",20"), "ok");
    ASSERT_EQ(engine->request("_newwire=" + std::to_string(in) + ",40," + std::to_string(out) + ",22"), "ok");
    const int port = portNamed(in, peer->portName("out"));
    ASSERT_GE(port, 0);
    ASSERT_EQ(kon(in, float(port), 0), "ok");
    ASSERT_EQ(kon(in, 1.0f, 1), "ok");
    // midiOut opens its own port with the first value it sends; the peer
    // connects to it once it exists.
    const std::string ours = "QEL midiOut:out";
    bool linked = false;
    ASSERT_TRUE(awaitPath([&] {
        if (!linked) linked = peer->connect(ours, peer->portName("in"));
        return linked && !peer->received().empty();
    }, {0xA0, 1, 1}));
    awaitKouts(1 << 20, 0.2);  // what the probes left

    std::vector<Bytes> played;
    for (int i = 0; i < 60; ++i) {
        played.push_back({0x90, uint8_t(i), uint8_t(1 + i)});
        if (i == 20) played.push_back({0xF0, 0x7E, 0x01, 0x02, 0x03, 0xF7});
        if (i == 40) played.push_back({0xB3, 0x07, 0x55});
    }
    played.push_back({0xC1, 0x09});
    // A late JACK cycle on this loaded machine loses what is in flight in
    // JACK itself (the peer counts the server's xruns): then it is played again.
    std::vector<Arrival> got;
    std::vector<Bytes> echoed;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int xruns = peer->xruns();
        const size_t echoedBefore = peer->received().size();
        for (const Bytes& m : played) peer->send(m);
        ASSERT_TRUE(peer->awaitSent());
        got = awaitKouts(played.size());
        const auto all = peer->awaitReceived(echoedBefore + played.size(), got.size() == played.size() ? 10.0 : 0.5);
        echoed.assign(all.begin() + std::ptrdiff_t(echoedBefore), all.end());
        if ((got.size() == played.size() && echoed.size() == played.size()) || peer->xruns() == xruns) break;
        awaitKouts(1 << 20, 0.2);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(got.size(), played.size());
    std::string sysexTable;
    for (size_t i = 0; i < played.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, chat);
        EXPECT_EQ(got[i].input, bits(0.0f));
        if (played[i][0] == 0xF0) sysexTable = got[i].value;  // the midiIn's table
        else EXPECT_EQ(got[i].value, bits(packed(played[i])));
    }
    EXPECT_FALSE(sysexTable.empty());
    ASSERT_EQ(echoed.size(), played.size());
    for (size_t i = 0; i < played.size(); ++i) EXPECT_EQ(echoed[i], played[i]) << i;
    expectNoErrors();
}

// Values the front end sends: "_kon" into input 2 and "#" messages, to a
// peer's port chosen by number, then through port -1, in order.
TEST_F(MidiThroughTheEngine, ValuesSentIntoMidiOutReachThePeerInOrder) {
    const int out = make("midiOut");
    EXPECT_EQ(message(out, "getport"), "-1");
    const int port = portNamed(out, peer->portName("in"));
    ASSERT_GE(port, 0);
    ASSERT_EQ(kon(out, float(port), 0), "ok");
    EXPECT_EQ(message(out, "getport"), std::to_string(port));
    // The first value after the port opens arrives.
    EXPECT_EQ(kon(out, packed({0x90, 0x3C, 0x40}), 2), "ok");
    EXPECT_EQ(message(out, "#b00755"), "");
    EXPECT_EQ(kon(out, packed({0xC2, 0x07}), 2), "ok");
    EXPECT_EQ(kon(out, packed({0xF4, 0, 0}), 2), "_midiOut:: 3rd input: this is not a MIDI message.");
    auto got = peer->awaitReceived(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Bytes{0x90, 0x3C, 0x40}));
    EXPECT_EQ(got[1], (Bytes{0xB0, 0x07, 0x55}));
    EXPECT_EQ(got[2], (Bytes{0xC2, 0x07}));

    ASSERT_EQ(kon(out, -1.0f, 0), "ok");
    EXPECT_EQ(message(out, "getport"), "-1");
    const std::string ours = "QEL midiOut:out";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool linked = false;
    while (Clock::now() < deadline && peer->received().size() < 4) {
        if (!linked) linked = peer->connect(ours, peer->portName("in"));
        kon(out, packed({0xFE}), 2);
        peer->awaitReceived(4, 0.05);
    }
    ASSERT_GE(peer->received().size(), 4u);
    // Stray probes may still be in flight: the sequence starts after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Bytes> sent;
    for (int i = 0; i < 300; ++i) sent.push_back({uint8_t(0x90 | (i % 16)), uint8_t(i % 128), uint8_t(1 + i / 128)});
    std::vector<Bytes> arrived;
    for (int attempt = 0; attempt < 3; ++attempt) {  // again only after a late JACK cycle
        const int xruns = peer->xruns();
        const size_t before = peer->received().size();
        for (const Bytes& m : sent) ASSERT_EQ(kon(out, packed(m), 2), "ok");
        const auto all = peer->awaitReceived(before + sent.size());
        arrived.assign(all.begin() + std::ptrdiff_t(before), all.end());
        if (arrived.size() == sent.size() || peer->xruns() == xruns) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(arrived.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(arrived[i], sent[i]) << i;
    expectNoErrors();
}

}  // namespace
