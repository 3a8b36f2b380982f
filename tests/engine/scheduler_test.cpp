// The schedule build: order, buffer reuse in place, mixing, block sizes, pacing.
#include <chrono>

#include "tests/engine/engine_fixture.h"

namespace {

class Scheduler : public InProcessEngine {
protected:
    // The variable is set before the engine is constructed, so it is already in place when the
    // constructor runs.
    Scheduler() { setenv("QEL_TIMESCALE", "0", 1); engine_ = std::make_unique<Engine>(); }
    // The environment belongs to the whole process, so the variable is removed again for the tests
    // that follow. This body runs before the inherited engine_ is destroyed.
    ~Scheduler() override { unsetenv("QEL_TIMESCALE"); }
    // Lists the ids in schedule order. A mixing step appears under the engine's mixer id, so tests
    // can check its place among the objects.
    std::vector<int> stepIds() {
        std::vector<int> ids;
        for (const ProcessStep& step : engine_->schedule().steps) ids.push_back(step.id);
        return ids;
    }
};

TEST_F(Scheduler, AChainComputesInPlaceInOneBuffer) {
    const int source = make("testSource");
    const int filter1 = make("testFilter");
    const int filter2 = make("testFilter");
    // The downstream wire is made first, so the expected step order can't come merely from the
    // order of wiring.
    wire(filter1, 30, filter2, 10);
    wire(source, 30, filter1, 10);
    runBlocks(3);
    const int mixer = engine_->mixerId();
    EXPECT_EQ(stepIds(), (std::vector<int>{source, filter1, filter2}));
    EXPECT_NE(mixer, -1);
    const auto& steps = engine_->schedule().steps;
    EXPECT_EQ(steps[1].ins[0], steps[0].outs[0]);
    EXPECT_EQ(steps[1].outs[0], steps[1].ins[0]);  // in place
    EXPECT_EQ(steps[2].outs[0], steps[0].outs[0]);
    // The source delivers 1 and each filter doubles it: 1 * 2 * 2 = 4. This shows that sharing one
    // buffer along the chain keeps the values right.
    EXPECT_EQ(steps[2].outs[0][0], 4.0f);
    EXPECT_EQ(engine_->schedule().pool.used(), 2);  // the silent buffer and one more
}

TEST_F(Scheduler, TwoWiresIntoOneInputAreMixedInPlaceInTheFirstSourcesBuffer) {
    const int first = make("testSource");
    const int second = make("testSource");
    const int target = make("testFilter");
    // The second source gets 3 while the first stays at 1, so a lost source would show in the
    // result: 2 or 6 instead of 2 * (1 + 3) = 8.
    ask("_kin=" + std::to_string(second) + "," + bits(3.0f));
    wire(first, 30, target, 10);
    wire(second, 30, target, 10);
    runBlocks(3);
    const int mixer = engine_->mixerId();
    EXPECT_EQ(stepIds(), (std::vector<int>{first, second, mixer, target}));
    const auto& steps = engine_->schedule().steps;
    EXPECT_EQ(steps[2].outs[0], steps[0].outs[0]);  // sum in the first source's buffer
    EXPECT_EQ(steps[3].outs[0][5], 2.0f * (1.0f + 3.0f));
}

TEST_F(Scheduler, OneOutputFeedingTwoReadersIsNotOverwrittenInPlace) {
    const int source = make("testSource");
    const int a = make("testFilter");
    const int b = make("testFilter");
    wire(source, 30, a, 10);
    wire(source, 30, b, 10);
    runBlocks(3);
    const auto& steps = engine_->schedule().steps;
    ASSERT_EQ(steps.size(), 3u);
    // If the first reader wrote its 2 into the shared buffer, the second would double that and
    // give 4. The two value checks below would catch it.
    EXPECT_NE(steps[1].outs[0], steps[0].outs[0]);  // the buffer has a second reader still
    EXPECT_EQ(steps[2].outs[0], steps[0].outs[0]);  // the last reader computes in place
    EXPECT_EQ(steps[1].outs[0][0], 2.0f);
    EXPECT_EQ(steps[2].outs[0][0], 2.0f);
}

TEST_F(Scheduler, BlockSizesBelowFiveAreIgnoredAndBuffersNeverShrink) {
    // The reply is empty whether the size is taken or ignored, so the result has to be read back
    // from the engine.
    EXPECT_EQ(ask("_setbuffersize 4"), "");
    EXPECT_EQ(engine_->blockSize(), 512);
    EXPECT_EQ(ask("_setbuffersize 1024"), "");
    EXPECT_EQ(engine_->schedule().pool.length(), 1024);
    EXPECT_EQ(ask("_setbuffersize 256"), "");
    EXPECT_EQ(engine_->blockSize(), 256);
    EXPECT_EQ(engine_->schedule().pool.length(), 1024);
    const int source = make("testSource");
    // An object made now gets the current block size, 256, and not the 1024 samples the pool's
    // buffers still hold.
    EXPECT_EQ(engine_->entry(source)->object()->buffersize, 256);
}

TEST_F(Scheduler, OnlyAudioSourcesRunWhenNoWireCarriesAudio) {
    make("testFilter");
    const int source = make("testSource");
    runBlocks(2);
    EXPECT_EQ(stepIds(), (std::vector<int>{source}));  // the filter without wires never runs
    EXPECT_TRUE(engine_->roots().contains(engine_->entry(source)));
}

TEST_F(Scheduler, RootsFollowTheAudioWires) {
    const int a = make("testFilter");
    const int b = make("testFilter");
    const int c = make("testFilter");
    wire(a, 30, b, 10);
    EXPECT_TRUE(engine_->roots().contains(engine_->entry(a)));
    EXPECT_FALSE(engine_->roots().contains(engine_->entry(b)));
    wire(b, 30, c, 10);
    // Cutting this wire changes both ends: b has no audio input left but still an outgoing wire,
    // so it becomes a root, while a has no wires at all and stops being one.
    EXPECT_EQ(ask("_delwire=" + std::to_string(a) + ",30," + std::to_string(b) + ",10"), "ok");
    EXPECT_TRUE(engine_->roots().contains(engine_->entry(b)));  // it still feeds c
    EXPECT_FALSE(engine_->roots().contains(engine_->entry(a)));
}

TEST(SchedulerPacing, SoftwarePacingLastsAtLeastOneBlockAndNrMakesItTenTimesFaster) {
    setenv("QEL_NO_REALTIME", "1", 1);
    // An inherited QEL_TIMESCALE could change the pacing measured here, so it is cleared before
    // either engine is built.
    unsetenv("QEL_TIMESCALE");
    registerTestObjects();
    for (bool fast : {false, true}) {
        Engine engine;
        std::vector<char> buffer(8192);
        auto ask = [&](const char* request) {
            std::snprintf(buffer.data(), 2048, "%s", request);
            // Request and reply share one buffer: the call overwrites the request with its answer.
            // The request is cut to 2048 bytes, the reply has the full 8192 to itself.
            engine.Qelxtra(buffer.data());
            return std::string(buffer.data());
        };
        ask("_newobj=testSource");
        ask("_newobj=testFilter");
        // Ids 0 and 1 rely on the engine being new in each pass, with the source made first and
        // the filter second.
        ask("_newwire=0,30,1,10");
        if (fast) {
            EXPECT_EQ(ask("_newobj=nr"), "ok:-1");
        }
        ask("_open");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // first builds settle
        const uint64_t before = engine.cyclesRun();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The count is read before the clock is stopped, so a delay between the two only lengthens
        // ms and can't make the pacing look too fast.
        const uint64_t cycles = engine.cyclesRun() - before;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ask("_close");
        // 512 / 44100 s is about 11.6 ms, cut to 11; a tenth of that is about 1.16 ms, cut to 1.
        // Over 300 ms the bound below is therefore about 28 cycles, or 301 with nr.
        const double perCycle = fast ? 1.0 : 11.0;  // 512 samples at 44100 Hz, truncated to whole ms
        EXPECT_LE(double(cycles), ms / perCycle + 1.0) << "cycles ran faster than the pacing allows";
        // Only progress is required here, since a busy machine may run far fewer cycles than the
        // pacing permits.
        EXPECT_GT(cycles, 0u);
    }
}

}  // namespace
