// The engine in this process when a device callback drives the cycle: the
// hold that keeps graph changes apart from a running callback, the cycle
// body over the stream's buffers, the real stream through JACK, the block
// size kept while it runs, and the fall-back to the AudioThread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "io/audio/audio_device_manager.h"
#include "io/audio/rig_session.h"
#include "objects/core/object_registry.h"
#include "tests/engine/engine_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// An audio source that can be made to stay inside its `process`.
std::atomic<bool> gateOpen{true};
std::atomic<bool> gateInside{false};

class TestGate final : public PatchObject {
public:
    TestGate() { aouts = 1; }
    bool isAudioSource() override { return true; }
    void process(float**, float** outs) override {
        gateInside = true;
        while (!gateOpen) std::this_thread::yield();
        for (int i = 0; i < buffersize; ++i) outs[0][i] = 0.25f;
        gateInside = false;
    }
};

const ObjectType kGateTypes[] = {{"testGate", makeObject<TestGate>}};

class CallbackCycle : public InProcessEngine {
protected:
    CallbackCycle() {
        ObjectRegistry::add(kGateTypes);
        gateOpen = true;
    }
    ~CallbackCycle() override { gateOpen = true; }

    // One block as the device callback would run it; the interleaved stereo output.
    std::vector<float> block(int frames = 512) {
        std::vector<float> output(size_t(frames) * 2, 7.0f);
        engine_->runCallbackCycle(nullptr, 0, output.data(), 2, frames);
        return output;
    }
    static bool allFrames(const std::vector<float>& output, float left, float right) {
        for (size_t i = 0; i < output.size(); i += 2)
            if (output[i] != left || output[i + 1] != right) return false;
        return true;
    }
};

TEST_F(CallbackCycle, RunsTheBodyOverTheStreamBuffersAndSkipsWhileHeld) {
    // audioOutExtra without audioOut fills the stream from channel 0.
    const int gate = make("testGate");
    const int extra = make("audioOutExtra");
    wire(gate, 30, extra, 10);
    const uint64_t cycles = engine_->cyclesRun();
    EXPECT_TRUE(allFrames(block(), 0.25f, 0.0f)) << "the first block builds and computes";
    EXPECT_TRUE(allFrames(block(), 0.25f, 0.0f)) << "then the schedule is replayed";
    EXPECT_EQ(engine_->cyclesRun(), cycles + 2);

    ASSERT_EQ(ask("_loadon"), "_loadon");
    const uint64_t skipped = engine_->callbackBlocksSkipped();
    const Clock::time_point began = Clock::now();
    EXPECT_TRUE(allFrames(block(), 0.0f, 0.0f)) << "a held callback gives its block up as silence";
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(100)) << "and does not wait for the release";
    EXPECT_EQ(engine_->callbackBlocksSkipped(), skipped + 1);
    ASSERT_EQ(ask("_loadoff"), "_loadoff");
    EXPECT_TRUE(allFrames(block(), 0.25f, 0.0f));

    // A frame count other than the block size cannot be run on this thread.
    EXPECT_TRUE(allFrames(block(256), 0.0f, 0.0f));
    EXPECT_EQ(engine_->callbackBlocksSkipped(), skipped + 2);
}

TEST_F(CallbackCycle, AGraphChangeWaitsUntilTheRunningCallbackHasLeftTheGraph) {
    const int gate = make("testGate");
    const int extra = make("audioOutExtra");
    wire(gate, 30, extra, 10);
    block();
    gateOpen = false;
    std::thread callback([this] { block(); });
    while (!gateInside) std::this_thread::yield();
    std::atomic<bool> changed{false};
    std::thread command([&] {
        ask("_newobj=upsamp");
        changed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(changed) << "the change went ahead while the callback was inside an object";
    gateOpen = true;
    callback.join();
    command.join();
    EXPECT_TRUE(changed);
}

std::vector<std::pair<float, float>> withoutSilentEnds(std::vector<std::pair<float, float>> frames) {
    const std::pair<float, float> silence{0.0f, 0.0f};
    auto first = std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f != silence; });
    frames.erase(frames.begin(), first);
    while (!frames.empty() && frames.back() == silence) frames.pop_back();
    return frames;
}

// The real stream: audioOut on the sink probe, a patch of constants.
class StreamEngine : public InProcessEngine {
protected:
    void SetUp() override { REQUIRE_RIG(); }
    ~StreamEngine() override { ask("_close"); }

    int constant(float value) {
        const int id = make("upsamp");
        EXPECT_EQ(ask("_kon=" + std::to_string(id) + "," + bits(value) + ",0"), "ok");
        return id;
    }
    int selectPort(int id, const std::string& name) {
        for (int port = 0; port < 64; ++port)
            if (ask(std::to_string(id) + ",-----getname " + std::to_string(port)) == name) {
                EXPECT_EQ(ask(std::to_string(id) + ",-----setport " + std::to_string(port)), "");
                return port;
            }
        ADD_FAILURE() << "no port " << name;
        return -1;
    }
    // Frames that reached the sink since the last call, leading and trailing silence removed.
    std::vector<std::pair<float, float>> heard() {
        const auto channels = rig::Session::get().sink->take();
        std::vector<std::pair<float, float>> frames;
        for (size_t i = 0; i < channels[0].size(); ++i) frames.emplace_back(channels[0][i], channels[1][i]);
        return withoutSilentEnds(std::move(frames));
    }
    // Every frame equals `frame`, after at most `lead` frames of an object's own
    // glide into it. A period that JACK drops under load arrives as silence.
    // Waits (at most 20 s) until the sink has heard `count` frames equal to `frame`.
    static void waitForHeard(std::pair<float, float> frame, size_t count) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            const auto channels = rig::Session::get().sink->snapshot();
            size_t matching = 0;
            for (size_t i = 0; i < channels[0].size(); ++i)
                matching += channels[0][i] == frame.first && channels[1][i] == frame.second;
            if (matching >= count) return;
            ASSERT_LT(Clock::now(), deadline) << "the sink did not hear " << frame.first << "," << frame.second;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    static void expectAll(std::vector<std::pair<float, float>> frames, std::pair<float, float> frame,
                          size_t lead = 0) {
        const size_t heard = frames.size();
        std::erase(frames, std::pair{0.0f, 0.0f});
        EXPECT_GE(frames.size(), heard * 3 / 4) << "mostly silence";
        ASSERT_GE(frames.size(), size_t(512 * 10));
        size_t first = 0;
        while (first < frames.size() && frames[first] != frame) ++first;
        EXPECT_LE(first, lead);
        size_t wrong = 0;
        for (size_t i = first; i < frames.size(); ++i)
            if (frames[i] != frame && ++wrong < 4)
                ADD_FAILURE() << "frame " << i << " of " << frames.size() << ": " << frames[i].first << ","
                              << frames[i].second;
        EXPECT_EQ(wrong, 0u);
    }
};

TEST_F(StreamEngine, TheCallbackDrivesThePatchAndGraphChangesNeverMeetIt) {
    const int out = make("audioOut");
    selectPort(out, "ASIO: qelsink");
    const int left = constant(0.5f);
    const int right = constant(-0.125f);
    wire(left, 30, out, 10);
    wire(right, 30, out, 11);
    heard();
    ASSERT_EQ(ask("_open"), "ok");
    ASSERT_EQ(ask("_geterror"), "");
    EXPECT_TRUE(engine_->callbackMode());
    EXPECT_FALSE(engine_->audioRunning()) << "no AudioThread in callback mode";
    waitForHeard({0.5f, -0.125f}, 512 * 12);
    // upsamp glides into its first value over one sample.
    expectAll(heard(), {0.5f, -0.125f}, 1);

    // Objects and wires come and go while the stream runs.
    for (int round = 0; round < 60; ++round) {
        const int extra = constant(float(round));
        wire(extra, 30, out, 10);  // mixed with `left` at input 0
        const int chain = make("testFilter");
        wire(extra, 30, chain, 10);
        ask("_delwire=" + std::to_string(extra) + ",30," + std::to_string(out) + ",10");
        ask("_delobj=" + std::to_string(chain));
        ask("_delobj=" + std::to_string(extra));
    }
    ASSERT_EQ(ask("_kon=" + std::to_string(left) + "," + bits(0.75f) + ",0"), "ok");
    waitForHeard({0.75f, -0.125f}, 512);
    heard();  // from here on only the new value
    waitForHeard({0.75f, -0.125f}, 512 * 12);
    // A period JACK repeats under load may still hold the old value.
    expectAll(heard(), {0.75f, -0.125f}, 512);
    EXPECT_EQ(ask("_geterror"), "");

    // The block size of a running stream stays until "_close".
    ASSERT_EQ(ask("_setbuffersize 256"), "");
    EXPECT_EQ(engine_->blockSize(), 512);
    EXPECT_EQ(engine_->pendingBlockSize(), 256);
    ASSERT_EQ(ask("_close"), "ok");
    EXPECT_FALSE(engine_->callbackMode());
    EXPECT_FALSE(audio::AudioDeviceManager::instance().streamRunning());
    EXPECT_EQ(engine_->blockSize(), 256);
    const uint64_t cycles = engine_->cyclesRun();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(engine_->cyclesRun(), cycles) << "no callbacks after the close";
}

TEST_F(StreamEngine, ASelectionTheStreamRefusesIsReportedAndTheAudioThreadRunsThePatch) {
    const int in = make("audioIn");
    selectPort(in, "QEL rig file input");
    const int out = make("audioOut");
    selectPort(out, "ASIO: qelsink");
    const int source = constant(0.5f);
    wire(source, 30, out, 10);
    ASSERT_EQ(ask("_open"), "ok");
    EXPECT_EQ(ask("_geterror"),
              "Warning: ASIO can only be used when as well audioIn as audioOut have selected ASIO. Doubleclick on "
              "audioIn to select an ASIO driver.," + std::to_string(out));
    EXPECT_FALSE(engine_->callbackMode());
    EXPECT_TRUE(engine_->audioRunning());
    const uint64_t cycles = engine_->cyclesRun();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GE(engine_->cyclesRun(), cycles + 5) << "software pacing keeps the patch running";
    ASSERT_EQ(ask("_close"), "ok");
}

}  // namespace
