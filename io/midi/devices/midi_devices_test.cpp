// midiIn and midiOut against a real peer: a JACK MIDI client of the test on
// a dummy JACK server, and without any server (the sequencer is absent here,
// so that is the failure path).
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "io/midi/common/packed_message.h"
#include "io/midi/devices/midi_in.h"
#include "io/midi/devices/midi_out.h"
#include "objects/core/disk_thread.h"
#include "objects/core/refusal.h"
#include "objects/core/testing/object_harness.h"
#include "platform/midi/midi_ports.h"
#include "platform/thread.h"
#include "tests/rig/jack_midi_peer.h"
#include "tests/rig/rig.h"

void qelRegisterFamily_mididevices();

namespace {

std::unique_ptr<PatchObject> make(const char* type, RecordingServices* services) {
    qelRegisterFamily_mididevices();
    return harness::create(type, services, 3);
}

template <class Device>
int portNamed(Device& device, const std::string& name) {
    char text[256];
    for (int port = 0; port < device.portCount(); ++port) {
        device.portName(port, text);
        if (name == text) return port;
    }
    return -1;
}

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(MidiWithoutServer, FailuresCarryRtMidisText) {
    setenv("JACK_DEFAULT_SERVER", "qel-no-such-server", 1);
    RecordingServices services;
    auto in = make("midiIn", &services);
    auto& input = static_cast<mididevices::MidiIn&>(*in);
    EXPECT_EQ(input.portCount(), 0);
    EXPECT_EQ(harness::portsOf(*in), (harness::Ports{0, 0, 3, 2}));
    EXPECT_EQ(harness::thrownText([&] { in->kin(0, 0); }), "midiIn: that devicenumber does not exist on this system.");
    const std::string failure = harness::thrownText([&] { in->kin(1, 1); });
    EXPECT_EQ(failure.rfind("midiIn:: ", 0), 0u) << failure;
    EXPECT_GT(failure.size(), 12u) << failure;
    EXPECT_FALSE(input.started());
    EXPECT_EQ(harness::ask(*in, "getport"), "0");
    EXPECT_EQ(harness::ask(*in, "get"), "");
    EXPECT_EQ(harness::ask(*in, "getname 0"), "");

    auto out = make("midiOut", &services);
    auto& output = static_cast<mididevices::MidiOut&>(*out);
    EXPECT_EQ(harness::ask(*out, "getport"), "-1");
    EXPECT_EQ(harness::ask(*out, "getname -1"), "");
    EXPECT_EQ(harness::thrownText([&] { out->kin(0, 0); }), "midiOut: 1st control input: sorry, that device number does not exist.");
    EXPECT_EQ(harness::thrownText([&] { out->kin(-2, 0); }), "midiOut: 1st control input: sorry, that device number does not exist.");
    const char* blockedText = "midiOut:: 3rd input: this midiport is already in use, or there are no midi devices. Playback is unblocked by a reset (2nd input) or selecting another port.";
    EXPECT_EQ(harness::thrownText([&] { out->kin(midi::pack(0x90, 60, 64), 2); }), blockedText);
    EXPECT_TRUE(output.blocked());
    EXPECT_EQ(harness::thrownText([&] { harness::say(*out, "#903c40"); }), "");  // blocked: ignored
    out->kin(0, 1);  // a reset unblocks
    EXPECT_FALSE(output.blocked());
    EXPECT_EQ(harness::thrownText([&] { harness::say(*out, "#903c40"); }), blockedText);
}

class MidiOverJack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new rig::JackServer();
        if (server_->ok()) setenv("JACK_DEFAULT_SERVER", server_->name().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok()) << server_->error();
        peer = std::make_unique<rig::JackMidiPeer>(server_->name(), "qelpeer");
        ASSERT_TRUE(peer->ok()) << peer->error();
    }

    // Polls output 0 (and 1) until `count` events came or ten seconds passed.
    std::vector<std::pair<float, float>> poll(PatchObject& in, size_t count, double seconds = 10.0) {
        std::vector<std::pair<float, float>> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            float v = 0, t = -1;
            if (in.kout(&v, 0)) {
                in.kout(&t, 1);
                got.emplace_back(v, t);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return got;
    }

    // Sends a poly pressure until one arrives, so what follows meets an open port.
    std::vector<std::pair<float, float>> firstThrough(PatchObject& in) {
        std::vector<std::pair<float, float>> first;
        for (int attempt = 0; attempt < 200 && first.empty(); ++attempt) {
            peer->send({0xA0, 1, 1});
            peer->awaitSent();
            first = poll(in, 1, 0.05);
        }
        return first;
    }

    // A midiOut whose port is the peer's input.
    std::unique_ptr<PatchObject> outputToPeer() {
        auto out = make("midiOut", &services);
        const int port = portNamed(static_cast<mididevices::MidiOut&>(*out), peer->portName("in"));
        EXPECT_GE(port, 0);
        out->kin(static_cast<float>(port), 0);
        return out;
    }

    static rig::JackServer* server_;
    std::unique_ptr<rig::JackMidiPeer> peer;
    RecordingServices services;
};

rig::JackServer* MidiOverJack::server_ = nullptr;

TEST_F(MidiOverJack, InputDeliversMessagesInOrderAndSysexAsTable) {
    auto in = make("midiIn", &services);
    auto& input = static_cast<mididevices::MidiIn&>(*in);
    const int port = portNamed(input, peer->portName("out"));
    ASSERT_GE(port, 0);
    EXPECT_EQ(harness::ask(*in, "getname " + std::to_string(port)), peer->portName("out"));
    in->kin(static_cast<float>(port), 0);
    EXPECT_EQ(harness::ask(*in, "getport"), std::to_string(port));
    in->kin(1, 1);
    ASSERT_TRUE(input.started());
    // Active sensing never arrives; the note after it, sent once the port
    // took a first message, does.
    std::vector<std::pair<float, float>> first;
    for (int attempt = 0; attempt < 200 && first.empty(); ++attempt) {
        peer->send({0xFE});
        peer->send({0xA0, 1, 1});
        peer->awaitSent();
        first = poll(*in, 1, 0.05);
    }
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(midi::bitsOf(first[0].first), 0x0101A0u);
    float drain;
    while (in->kout(&drain, 0)) {}
    peer->send({0x90, 0x3C, 0x40});
    peer->send({0xF8});  // clock: dropped while the flag is on
    peer->send({0xF0, 0x7E, 0x01, 0x02, 0xF7});
    peer->send({0xB3, 0x07, 0x55});
    peer->send({0xC1, 0x09});
    auto got = poll(*in, 4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(midi::bitsOf(got[0].first), 0x403C90u);
    EXPECT_GE(got[0].second, 0.0f);
    EXPECT_EQ(got[1].first, input.sysexTable());
    EXPECT_EQ(got[1].second, 0.0f);
    {
        TableRecord* table = TableRegistry::lookup(input.sysexTable());
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->data, (std::vector<float>{0xF0, 0x7E, 0x01, 0x02, 0xF7}));
    }
    EXPECT_EQ(midi::bitsOf(got[2].first), 0x5507B3u);
    EXPECT_EQ(midi::bitsOf(got[3].first), 0x09C1u);
    float v;
    EXPECT_FALSE(in->kout(&v, 0));

    in->kin(0, 2);  // clocks through now
    peer->send({0xF8});
    peer->send({0x80, 0x3C, 0x00});
    got = poll(*in, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(midi::bitsOf(got[0].first), 0xF8u);
    EXPECT_EQ(harness::ask(*in, "get"), "");
    peer->send({0x90, 0x3C, 0x40});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string reply;
    while (reply.empty() && std::chrono::steady_clock::now() < until) {
        reply = harness::ask(*in, "get");
        if (reply.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(reply, "#903c40");
    in->kin(0, 1);
    EXPECT_FALSE(input.started());
}

// A burst beyond the ring: the first 256 stay, in order; the rest are counted
// and reported once.
TEST_F(MidiOverJack, AFullRingKeepsWhatItHoldsAndReportsTheDropsOnce) {
    auto in = make("midiIn", &services);
    auto& input = static_cast<mididevices::MidiIn&>(*in);
    const int port = portNamed(input, peer->portName("out"));
    ASSERT_GE(port, 0);
    in->kin(static_cast<float>(port), 0);
    in->kin(1, 1);
    // Wait until a message gets through, so the burst meets an open port.
    const std::vector<std::pair<float, float>> first = firstThrough(*in);
    ASSERT_EQ(first.size(), 1u);
    float v;
    while (in->kout(&v, 0)) {}
    for (int i = 0; i < 400; ++i) peer->send({0x90, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128 + 1)});
    ASSERT_TRUE(peer->awaitSent());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (input.dropped() < 144 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(input.dropped(), 144u);
    std::vector<uint32_t> got;
    while (in->kout(&v, 0)) got.push_back(midi::bitsOf(v));
    ASSERT_EQ(got.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], midi::bitsOf(midi::pack(0x90, i % 128, i / 128 + 1))) << i;
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text,
              "midiIn:: MIDI came in faster than the patch read it: 144 message(s) were dropped (further drops are counted without a report).");
    in->kout(&v, 0);
    EXPECT_EQ(services.errors.size(), 1u);
}

TEST_F(MidiOverJack, OutputToAPeerAndThroughItsOwnPort) {
    auto out = outputToPeer();
    auto& output = static_cast<mididevices::MidiOut&>(*out);
    // The first message right after the port opens arrives.
    harness::say(*out, "#903c40");
    EXPECT_TRUE(output.started());
    harness::Table sysex({0xF0, 0x7E, 0x101, 0xF7});  // elements to bytes: lowest 8 bits
    out->kin(sysex.handle(), 2);
    out->kin(midi::pack(0xC2, 7, 99), 2);
    auto got = peer->awaitReceived(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Bytes{0x90, 0x3C, 0x40}));
    EXPECT_EQ(got[1], (Bytes{0xF0, 0x7E, 0x01, 0xF7}));
    EXPECT_EQ(got[2], (Bytes{0xC2, 0x07}));
    EXPECT_EQ(harness::thrownText([&] { out->kin(midi::pack(0xF4, 0, 0), 2); }), "midiOut:: 3rd input: this is not a MIDI message.");

    // Port -1: our own port, which the peer connects to.
    out->kin(-1, 0);
    EXPECT_TRUE(output.started());  // reopened at once
    ASSERT_TRUE(peer->connect(std::string(platform::kMidiOutClient) + ":" + platform::kMidiOutPort, peer->portName("in")));
    // The connection is made by the peer: wait until a message gets through.
    for (int attempt = 0; attempt < 100 && peer->received().size() < 4; ++attempt) {
        out->kin(midi::pack(0xFE, 0, 0), 2);
        peer->awaitReceived(4, 0.1);
    }
    const size_t before = peer->received().size();
    ASSERT_GE(before, 4u);
    out->kin(midi::pack(0x80, 0x3C, 0), 2);
    got = peer->awaitReceived(before + 1);
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got[3], (Bytes{0xFE}));
    EXPECT_EQ(got.back(), (Bytes{0x80, 0x3C, 0x00}));
    out->kin(0, 1);
    EXPECT_FALSE(output.started());
    EXPECT_EQ(harness::thrownText([&] { static_cast<mididevices::MidiOut&>(*out).portCount(); }), "");
}

// Values a patch sends at audio time: a thread marked as the audio thread
// delivers them, each in a delivery scope as the engine does, and collects
// the refusals the scope keeps or the object throws.
class AudioTimeDeliveries {
public:
    explicit AudioTimeDeliveries(PatchObject& object) : object_(object) {}
    void operator()(float value, int input) { steps_.push_back({value, input}); }
    // Runs the steps queued so far on the audio thread; the refusals.
    std::vector<std::string> run() {
        std::vector<std::string> refusals;
        std::thread audio([&] {
            platform::markAudioThread(true);
            refusal::Slot slot;
            for (const auto& [value, input] : steps_) {
                refusal::DeliveryScope scope(slot);
                slot.clear();
                try {
                    object_.kin(value, input);
                } catch (const QelError& error) {  // the engine records these as refusals too
                    refusals.emplace_back(error.text());
                }
                if (slot.pending) refusals.emplace_back(slot.text);
            }
            platform::markAudioThread(false);
        });
        audio.join();
        steps_.clear();
        return refusals;
    }

private:
    PatchObject& object_;
    std::vector<std::pair<float, int>> steps_;
};

// Selecting, opening and closing the port inside a block wait for the server
// elsewhere; what the block sends meanwhile arrives after them, in order.
TEST_F(MidiOverJack, APortSelectedAndUsedInsideABlockOpensOffTheAudioThreadAndKeepsTheOrder) {
    auto out = make("midiOut", &services);
    auto& output = static_cast<mididevices::MidiOut&>(*out);
    const int port = portNamed(output, peer->portName("in"));
    ASSERT_GE(port, 0);
    harness::Table sysex({0xF0, 0x7E, 0x101, 0xF7});
    std::vector<Bytes> expected;
    AudioTimeDeliveries block(*out);
    block(static_cast<float>(port), 0);
    for (int i = 0; i < 200; ++i) {
        block(midi::pack(0x90, i % 128, i / 128), 2);
        expected.push_back({0x90, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128)});
    }
    block(sysex.handle(), 2);
    expected.push_back({0xF0, 0x7E, 0x01, 0xF7});
    block(0, 1);  // a reset closes the port; the next send opens it again
    block(midi::pack(0xC2, 7, 99), 2);
    expected.push_back({0xC2, 0x07});
    block(9999, 0);  // no such port: reported, and the port stays as it is
    block(midi::pack(0x80, 0x3C, 0), 2);
    expected.push_back({0x80, 0x3C, 0x00});

    const unsigned long opensBefore = platform::audioThreadChannelIos();
    EXPECT_EQ(block.run(), std::vector<std::string>{});
    EXPECT_EQ(platform::audioThreadChannelIos() - opensBefore, 0u);
    EXPECT_EQ(peer->awaitReceived(expected.size()), expected);
    EXPECT_EQ(harness::ask(*out, "getport"), std::to_string(port));  // waits for what is queued
    EXPECT_TRUE(output.started());
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, "midiOut: 1st control input: sorry, that device number does not exist.");
    EXPECT_EQ(services.errors[0].id, 3);

    // Once open, sends go straight out.
    block(midi::pack(0x90, 1, 2), 2);
    EXPECT_EQ(block.run(), std::vector<std::string>{});
    expected.push_back({0x90, 0x01, 0x02});
    EXPECT_EQ(peer->awaitReceived(expected.size()), expected);
}

// A paced cycle never waits for the helper: what does not fit behind a
// pending open is dropped and reported, and what fits arrives in order.
TEST_F(MidiOverJack, APacedBlockDropsWhatDoesNotFitBehindAPendingOpen) {
    auto out = make("midiOut", &services);
    const int port = portNamed(static_cast<mididevices::MidiOut&>(*out), peer->portName("in"));
    ASSERT_GE(port, 0);
    AudioTimeDeliveries block(*out);
    block(static_cast<float>(port), 0);
    const int sent = 3 * static_cast<int>(mididevices::MidiOut::kQueuedOperations);
    for (int i = 0; i < sent; ++i) block(midi::pack(0x90, i % 128, (i / 128) % 128), 2);
    disk::setUnpaced(false);
    const auto refusals = block.run();
    disk::setUnpaced(true);
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals.front(), "midiOut:: 3rd input: too much MIDI waits for the port to open, so messages are dropped (reported once).");
    harness::ask(*out, "getport");  // waits for what is queued
    peer->awaitReceived(sent, 2.0);
    const auto got = peer->received();
    EXPECT_GE(got.size(), 1u);  // under heavy load JACK itself may lose some
    EXPECT_LT(got.size(), static_cast<size_t>(sent));
    int last = -1;
    for (const auto& message : got) {
        ASSERT_EQ(message.size(), 3u);
        const int number = message[1] + 128 * message[2];
        EXPECT_GT(number, last);
        last = number;
    }
}

// An input port selected, started and stopped inside a block: the server is
// waited for elsewhere, in order, and a bad port is reported under the id.
TEST_F(MidiOverJack, InputSelectedAndStartedInsideABlockOpensOffTheAudioThread) {
    auto in = make("midiIn", &services);
    auto& input = static_cast<mididevices::MidiIn&>(*in);
    const int port = portNamed(input, peer->portName("out"));
    ASSERT_GE(port, 0);
    AudioTimeDeliveries block(*in);
    block(static_cast<float>(port), 0);
    block(1, 1);
    block(9999, 0);  // no such port: reported, and the port stays as it is

    const unsigned long before = platform::audioThreadChannelIos();
    EXPECT_EQ(block.run(), std::vector<std::string>{});
    EXPECT_EQ(platform::audioThreadChannelIos() - before, 0u);
    EXPECT_EQ(harness::ask(*in, "getport"), std::to_string(port));  // waits for what is queued
    EXPECT_TRUE(input.started());
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, "midiIn: that devicenumber does not exist on this system.");
    EXPECT_EQ(services.errors[0].id, 3);
    const std::vector<std::pair<float, float>> first = firstThrough(*in);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(midi::bitsOf(first[0].first), 0x0101A0u);

    block(0, 1);
    EXPECT_EQ(block.run(), std::vector<std::string>{});
    harness::ask(*in, "getport");
    EXPECT_FALSE(input.started());
    EXPECT_EQ(platform::audioThreadChannelIos() - before, 0u);
}

// What the port cannot pass on in time is dropped where the object sees it,
// reported on the first drop of a burst, and everything else arrives in order.
TEST_F(MidiOverJack, OutputReportsAFloodOncePerBurstAndPassesOrdinaryTrafficWhole) {
    auto out = outputToPeer();
    auto& output = static_cast<mididevices::MidiOut&>(*out);
    harness::say(*out, "#903c40");
    ASSERT_EQ(peer->awaitReceived(1).size(), 1u);
    size_t expected = 1;
    // Sends notes numbered from `first`, the number in the two data bytes;
    // the texts thrown on the way.
    auto sendNotes = [&](int first, int count) {
        std::vector<std::string> thrown;
        for (int i = first; i < first + count; ++i) {
            const std::string text = harness::thrownText([&] { out->kin(midi::pack(0x90, i % 128, i / 128), 2); });
            if (!text.empty()) thrown.push_back(text);
        }
        return thrown;
    };
    // The notes that arrived after the first `from` events, each later than the one before.
    auto arrivedInOrder = [&](size_t from) {
        const auto got = peer->received();
        int last = -1;
        for (size_t k = from; k < got.size(); ++k) {
            if (got[k].size() != 3 || got[k][0] != 0x90) return false;
            const int number = got[k][1] + 128 * got[k][2];
            if (number <= last) return false;
            last = number;
        }
        return true;
    };
    const char* burstText = "midiOut:: 3rd input: MIDI is sent faster than the port passes it on, so messages are dropped (reported once per burst).";

    // Ordinary traffic: a chord of 300 notes at once, then an 8000-byte sysex.
    EXPECT_EQ(sendNotes(0, 300), std::vector<std::string>{});
    std::vector<float> dump(8000, 0x11);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    harness::Table sysex(dump);
    EXPECT_EQ(harness::thrownText([&] { out->kin(sysex.handle(), 2); }), "");
    expected += 301;
    auto got = peer->awaitReceived(expected);
    ASSERT_EQ(got.size(), expected);
    EXPECT_EQ(got.back().size(), 8000u);
    EXPECT_EQ(output.dropped(), 0u);

    // A flood of 10000 notes in a tight loop: one report, and every note the
    // object did not drop arrives, in order.
    for (int burst = 0; burst < 2; ++burst) {
        if (burst == 1) std::this_thread::sleep_for(mididevices::MidiOut::kBurstGap);  // the quiet that ends a burst
        const size_t from = peer->received().size();
        const uint64_t droppedBefore = output.dropped();
        EXPECT_EQ(sendNotes(0, 10000), std::vector<std::string>{burstText}) << "burst " << burst;
        const uint64_t dropped = output.dropped() - droppedBefore;
        EXPECT_GT(dropped, 0u);
        expected = from + 10000 - dropped;
        EXPECT_EQ(peer->awaitReceived(expected).size(), expected);
        EXPECT_EQ(peer->awaitReceived(expected + 1, 0.2).size(), expected);
        EXPECT_TRUE(arrivedInOrder(from));
    }

    // A message longer than the port's queue is refused each time.
    harness::Table tooLong(std::vector<float>(platform::kMidiLongestJackMessage + 1, 0xF0));
    EXPECT_EQ(harness::thrownText([&] { out->kin(tooLong.handle(), 2); }),
              "midiOut:: 3rd input: this message is too long for the port (16380 bytes, at most 16379); it was not sent.");
    EXPECT_TRUE(output.started());
    harness::say(*out, "#803c00");
    got = peer->awaitReceived(expected + 1);
    ASSERT_EQ(got.size(), expected + 1);
    EXPECT_EQ(got.back(), (Bytes{0x80, 0x3C, 0x00}));
    EXPECT_EQ(peer->xruns(), 0);
}
