// Control values: delivery order, loop detection, the audio-time path, errors.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/error_ring.h"
#include "tests/engine/engine_fixture.h"

namespace {

class Propagation : public InProcessEngine {
protected:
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
    makeUnpacedEngine();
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

// The same patch fired from the front end and from inside a block.
class BothPaths : public Propagation {
protected:
    BothPaths() { makeUnpacedEngine(); }
    struct Run {
        std::vector<Delivery> log;
        std::vector<std::string> errors;
    };
    // One value into input 0 of `head` through "_kon=", walked by the control thread.
    Run fromTheFrontEnd(int head) {
        send(head, 1.0f, 0);
        settle();
        Run run{DeliveryLog::instance().take(), {}};
        run.errors = takeErrors();
        return run;
    }
    // The same from a block sender wired to input 0 of `head`: one walk per block.
    Run fromInsideBlocks(int sender, int head) {
        wire(sender, 40, head, 20);
        runBlocks(2);
        Run run{DeliveryLog::instance().take(), {}};
        run.errors = takeErrors();
        return run;
    }
    // The audio-time log is whole walks, each the front end's walk in the same order.
    static void expectWalksLike(const std::vector<Delivery>& walks, const std::vector<Delivery>& one) {
        ASSERT_FALSE(one.empty());
        ASSERT_GE(walks.size(), 2 * one.size());
        ASSERT_EQ(walks.size() % one.size(), 0u);
        for (size_t i = 0; i < walks.size(); ++i) {
            const Delivery& expected = one[i % one.size()];
            ASSERT_EQ(walks[i].object, expected.object) << i;
            ASSERT_EQ(walks[i].input, expected.input) << i;
            ASSERT_EQ(walks[i].value, walks[i - i % one.size()].value) << i;
        }
    }
};

// Outputs in ascending order, the connections of each from the newest, a
// target that fires followed to the end before the next connection.
TEST_F(BothPaths, DeliveriesComeInTheSameOrder) {
    const int sender = InProcessEngine::make("testSender");
    const int head = make("testRelay", 100);
    const int fan = InProcessEngine::make("order");
    EXPECT_EQ(ask(std::to_string(fan) + ",-----_UP"), "");  // three outputs
    const int first = make("testRelay", 1);
    const int second = make("testRecorder", 2);
    const int third = make("testRelay", 3);
    const int fourth = make("testRecorder", 4);
    wire(head, 40, fan, 20);
    wire(fan, 40, first, 20);
    wire(fan, 40, second, 21);
    wire(first, 40, fourth, 22);
    wire(first, 40, fourth, 20);
    wire(fan, 42, fourth, 21);
    wire(fan, 42, third, 20);
    wire(third, 40, second, 20);
    const Run front = fromTheFrontEnd(head);
    const std::vector<std::pair<int, int>> order = {{100, 0}, {2, 1}, {1, 0}, {4, 0}, {4, 2}, {3, 0}, {2, 0}, {4, 1}};
    ASSERT_EQ(front.log.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(front.log[i].object, order[i].first) << i;
        EXPECT_EQ(front.log[i].input, order[i].second) << i;
    }
    EXPECT_TRUE(front.errors.empty());
    const Run inside = fromInsideBlocks(sender, head);
    expectWalksLike(inside.log, front.log);
    EXPECT_TRUE(inside.errors.empty());
}

// 20 layers of two relays, each wired to both of the next: one value would
// make two million deliveries. Both paths stop at the same delivery, the
// millionth after the first, and charge the same object.
TEST_F(BothPaths, TheDeliveryBudgetStopsAtTheSameDelivery) {
    constexpr int kLayers = 20;
    const int sender = InProcessEngine::make("testSender");
    std::vector<int> relays;
    for (int i = 0; i < 2 * kLayers; ++i) relays.push_back(make("testRelay", i));
    for (int layer = 0; layer + 1 < kLayers; ++layer)
        for (int from = 2 * layer; from < 2 * layer + 2; ++from)
            for (int to = 2 * layer + 2; to < 2 * layer + 4; ++to) wire(relays[from], 40, relays[to], 20);
    const Run front = fromTheFrontEnd(relays[0]);
    ASSERT_EQ(front.log.size(), 1000001u);
    const std::string text = "Error: control flow stopped here after 1000000 deliveries of one value.,";
    ASSERT_EQ(front.errors.size(), 1u);
    ASSERT_EQ(front.errors[0].rfind(text, 0), 0u) << front.errors[0];
    const Run inside = fromInsideBlocks(sender, relays[0]);
    expectWalksLike(inside.log, front.log);
    EXPECT_EQ(inside.errors, front.errors);
}

// A ring of 50,000 relays fired from inside a block goes round twice, 100,000
// deliveries deep, in every block; the loop is charged to the relay it
// returns to, and the next block walks it again.
struct BlockSource {
    const char* name;
    bool samples;  // audioControl, a value per sample, instead of a value per block
};
void PrintTo(const BlockSource& source, std::ostream* out) { *out << source.name; }

class DeepAudioTimeWalk : public BothPaths, public ::testing::WithParamInterface<BlockSource> {};

TEST_P(DeepAudioTimeWalk, ALoopThroughFiftyThousandObjectsGoesRoundTwiceInEveryBlock) {
    constexpr int kRing = 50000;
    EXPECT_EQ(ask("_loadon"), "_loadon");
    int sender;
    if (GetParam().samples) {
        const int source = InProcessEngine::make("testSource");
        ASSERT_EQ(ask("_kin=" + std::to_string(source) + "," + bits(7.0f)), "ok");
        sender = InProcessEngine::make("audioControl");
        wire(source, 30, sender, 10);
    } else {
        sender = InProcessEngine::make("testSender");
    }
    std::vector<int> ring;
    for (int i = 0; i < kRing; ++i) ring.push_back(InProcessEngine::make("testRelay"));
    for (int i = 0; i < kRing; ++i) wire(ring[i], 40, ring[(i + 1) % kRing], 20);
    EXPECT_EQ(ask("_loadoff"), "_loadoff");
    settle();
    DeliveryLog::instance().take();
    const Run inside = fromInsideBlocks(sender, ring[0]);
    ASSERT_GE(inside.log.size(), size_t(2 * 2 * kRing));
    ASSERT_EQ(inside.log.size() % (2 * kRing), 0u);
    for (size_t i = 0; i < inside.log.size(); ++i) {
        ASSERT_EQ(inside.log[i].input, 0) << i;
        ASSERT_EQ(inside.log[i].value, inside.log[i - i % (2 * kRing)].value) << i;
    }
    if (GetParam().samples) {
        EXPECT_EQ(inside.log.front().value, 7.0f);
    }
    EXPECT_EQ(inside.errors, std::vector<std::string>{"Error: infinite loop detected in control flow while using "
                                                      "AudioControl!!!," + std::to_string(ring[0])});
}

INSTANTIATE_TEST_SUITE_P(PerBlockAndPerSample, DeepAudioTimeWalk,
                         ::testing::Values(BlockSource{"sendNow", false}, BlockSource{"sendSamples", true}),
                         [](const auto& info) { return std::string(info.param.name); });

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
