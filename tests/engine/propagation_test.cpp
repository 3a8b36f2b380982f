// Control values: delivery order, loop detection, the audio-time path, errors.
#include <vector>

#include "engine/error_ring.h"
#include "tests/engine/engine_fixture.h"

namespace {

class Propagation : public InProcessEngine {
protected:
    // A relay or recorder learns its tag from its first "_kin=".
    int make(const std::string& type, int tag) {
        const int id = InProcessEngine::make(type);
        EXPECT_EQ(ask("_kin=" + std::to_string(id) + "," + bits(float(tag))), "ok");
        settle();
        DeliveryLog::instance().take();
        return id;
    }
    void send(int id, float value, int input) {
        EXPECT_EQ(ask("_kon=" + std::to_string(id) + "," + bits(value) + "," + std::to_string(input)), "ok");
    }
};

TEST_F(Propagation, NewestWireFirstThenAscendingInputsOfOneTarget) {
    const int source = make("testRelay", 100);
    const int first = make("testRecorder", 1);
    const int second = make("testRecorder", 2);
    wire(source, 40, first, 20);
    wire(source, 40, first, 21);
    wire(source, 40, second, 20);
    send(source, 7.0f, 0);
    settle();
    const auto log = DeliveryLog::instance().take();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].object, 100);
    EXPECT_EQ(log[1].object, 2);
    EXPECT_EQ(log[2].object, 1);
    EXPECT_EQ(log[2].input, 0);
    EXPECT_EQ(log[3].object, 1);
    EXPECT_EQ(log[3].input, 1);
    for (const Delivery& d : log) EXPECT_EQ(d.value, 7.0f);
}

TEST_F(Propagation, InputsWiredInAnyOrderArriveAscending) {
    const int source = make("testRelay", 100);
    const int target = make("testRecorder", 1);
    wire(source, 40, target, 22);
    wire(source, 40, target, 20);
    wire(source, 40, target, 21);
    const ConnectionBlock& block = engine_->entry(source)->controlBlocks[0];
    ASSERT_EQ(block.count, 3);
    EXPECT_EQ(block.pairs[0].input, 2);
    EXPECT_EQ(block.pairs[1].input, 1);
    EXPECT_EQ(block.pairs[2].input, 0);
    send(source, 1.0f, 0);
    settle();
    const auto log = DeliveryLog::instance().take();
    ASSERT_EQ(log.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log[1 + i].input, i);
}

TEST_F(Propagation, AFeedbackLoopRunsTwiceAndIsReportedOnce) {
    const int a = make("testRelay", 1);
    const int b = make("testRelay", 2);
    wire(a, 40, b, 20);
    wire(b, 40, a, 20);
    send(a, 5.0f, 0);
    settle();
    const auto log = DeliveryLog::instance().take();
    int atA = 0, atB = 0;
    for (const Delivery& d : log) (d.object == 1 ? atA : atB)++;
    EXPECT_EQ(atA, 2 + 0);  // "_kon=" and once more through the loop
    EXPECT_EQ(atB, 2);
    EXPECT_EQ(ask("_geterror"), "Error: infinite loop detected in control flow.," + std::to_string(a));
    EXPECT_EQ(ask("_geterror"), "");
}

// Depth grows with the chain: a ring of 50,000 objects goes round twice, 100,000
// deliveries deep, before the loop is found; the walk must neither run out of
// stack nor lose its order.
TEST_F(Propagation, ALoopThroughFiftyThousandObjectsGoesRoundTwiceAndIsReported) {
    constexpr int kRing = 50000;
    EXPECT_EQ(ask("_loadon"), "_loadon");
    std::vector<int> ring;
    for (int i = 0; i < kRing; ++i) ring.push_back(InProcessEngine::make("testRelay"));
    for (int i = 0; i < kRing; ++i) wire(ring[i], 40, ring[(i + 1) % kRing], 20);
    EXPECT_EQ(ask("_loadoff"), "_loadoff");
    settle();
    DeliveryLog::instance().take();
    send(ring[0], 9.0f, 0);
    settle();
    const auto log = DeliveryLog::instance().take();
    ASSERT_EQ(log.size(), size_t(2 * kRing));
    for (const Delivery& d : log) {
        ASSERT_EQ(d.input, 0);
        ASSERT_EQ(d.value, 9.0f);
    }
    EXPECT_EQ(ask("_geterror"), "Error: infinite loop detected in control flow.," + std::to_string(ring[0]));
    EXPECT_EQ(ask("_geterror"), "");
}

TEST_F(Propagation, ATextRaisedByKinIsChargedToTheTargetAndDeliveryGoesOn) {
    const int source = make("testRelay", 100);
    const int thrower = InProcessEngine::make("testThrower");
    const int recorder = make("testRecorder", 1);
    wire(source, 40, recorder, 20);
    wire(source, 40, thrower, 20);
    send(source, 3.0f, 0);
    settle();
    EXPECT_EQ(ask("_geterror"), "testThrower:: refused," + std::to_string(thrower));
    const auto log = DeliveryLog::instance().take();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].object, 1);
}

TEST_F(Propagation, PolledObjectsSendEveryCycle) {
    const int polled = InProcessEngine::make("testPolled");
    const int recorder = make("testRecorder", 1);
    wire(polled, 40, recorder, 20);
    for (int cycle = 0; cycle < 10; ++cycle) settle();  // every cycle polls once
    const auto log = DeliveryLog::instance().take();
    EXPECT_GE(log.size(), 10u);
    for (size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].value, log[i - 1].value + 1.0f);
}

TEST_F(Propagation, ValuesSentFromInsideProcessArriveOnTheAudioThread) {
    setenv("QEL_TIMESCALE", "0", 1);
    engine_ = std::make_unique<Engine>();
    unsetenv("QEL_TIMESCALE");
    const int sender = InProcessEngine::make("testSender");
    const int relay = make("testRelay", 1);
    const int recorder = make("testRecorder", 2);
    wire(relay, 40, recorder, 21);
    wire(sender, 40, relay, 20);
    runBlocks(5);
    const auto log = DeliveryLog::instance().take();
    ASSERT_GE(log.size(), 10u);
    // Each block's count reaches the relay and, through it, the recorder.
    for (size_t i = 0; i + 1 < log.size(); i += 2) {
        EXPECT_EQ(log[i].object, 1);
        EXPECT_EQ(log[i + 1].object, 2);
        EXPECT_EQ(log[i + 1].input, 1);
        EXPECT_EQ(log[i].value, log[i + 1].value);
    }
}

TEST_F(Propagation, ARemovedTableWireSendsZero) {
    const int table = InProcessEngine::make("table");
    const int recorder = make("testRecorder", 1);
    wire(table, 40, recorder, 22);
    settle();
    auto log = DeliveryLog::instance().take();
    ASSERT_EQ(log.size(), 1u);  // a new wire from a table delivers its handle
    EXPECT_NE(log[0].value, 0.0f);
    EXPECT_EQ(ask("_delwire=" + std::to_string(table) + ",40," + std::to_string(recorder) + ",22"), "ok");
    log = DeliveryLog::instance().take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].input, 2);
    EXPECT_EQ(log[0].value, 0.0f);
}

TEST(ErrorRingRules, OnePendingPerObjectLongTextsCutAndAFullRingOverwritesItsNewest) {
    ErrorRing ring;
    char reply[2048];
    ring.append("first", 3);
    ring.append("second", 3);
    ring.take(reply, sizeof reply);
    EXPECT_STREQ(reply, "first,3");
    ring.take(reply, sizeof reply);
    EXPECT_STREQ(reply, "");

    const std::string longText(300, 'x');
    ring.append(longText.c_str(), 4);
    ring.take(reply, sizeof reply);
    EXPECT_EQ(std::string(reply),
              std::string(133, 'x') +
                  "-Plugin Error: error message longer than 255 characters!! QEL will probably crash at exit; please "
                  "fix and restart QEL!!,4");

    for (int id = 0; id < 20; ++id) ring.append(("e" + std::to_string(id)).c_str(), id);
    std::vector<std::string> taken;
    for (ring.take(reply, sizeof reply); reply[0]; ring.take(reply, sizeof reply)) taken.push_back(reply);
    ASSERT_EQ(taken.size(), 15u);
    EXPECT_EQ(taken.front(), "e0,0");
    EXPECT_EQ(taken[13], "e13,13");
    EXPECT_EQ(taken.back(), "e19,19");  // each newer error replaced the newest slot

    ring.append("line one\nline two", 9);
    ring.take(reply, sizeof reply);
    EXPECT_STREQ(reply, "line one line two,9");
}

}  // namespace
