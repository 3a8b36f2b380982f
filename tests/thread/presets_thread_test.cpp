// Presets recalled on the control thread while the command thread rewrites,
// discards and recalls them itself (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/presets/preset_manager.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_objects.h"

namespace {

TEST(PresetThreads, RecallsOnTheControlThreadWhileTheCommandThreadEditsThePresets) {
    setenv("QEL_NO_REALTIME", "1", 1);
    Engine engine;
    auto ask = [&](const std::string& request) {
        std::vector<char> buffer(8192, '\0');
        request.copy(buffer.data(), 2047);
        engine.Qelxtra(buffer.data());
        return std::string(buffer.data());
    };
    auto make = [&](const std::string& type) {
        const std::string reply = ask("_newobj=" + type);
        EXPECT_EQ(reply.rfind("ok:", 0), 0u) << reply;
        return std::stoi(reply.substr(3));
    };
    const int selector = make("numberField");
    std::vector<int> fields, managers;
    for (int i = 0; i < 4; ++i) fields.push_back(make("numberField"));
    for (int i = 0; i < 24; ++i) {
        const int manager = make("presetManager");
        managers.push_back(manager);
        ask("_newwire=" + std::to_string(selector) + ",40," + std::to_string(manager) + ",20");
    }
    auto fill = [&](int manager, int number, int step) {
        ask(std::to_string(manager) + ",-----N " + std::to_string(number) + " 4");
        for (int field : fields) {
            ask(std::to_string(manager) + ",-----A " + std::to_string(number) + " " + std::to_string(field) + " _ " +
                bits(float(step)));
        }
    };
    for (int manager : managers) fill(manager, 1, 0);

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int step = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++step;
        const int manager = managers[size_t(step) % managers.size()];
        ASSERT_EQ(ask("_kin=" + std::to_string(selector) + "," + bits(1.0f)), "ok");
        switch (step % 4) {
        case 0: fill(manager, 1, step); break;
        case 1: ask(std::to_string(manager) + ",-----D 1"); break;
        case 2: ask(std::to_string(manager) + ",-----I 1"); break;
        default: fill(manager, 1, -step); ask(std::to_string(manager) + ",-----T"); fill(manager, 1, step); break;
        }
    }
    engine.quiesce();
    // Still whole: a last recall applies what preset 1 of the first manager now holds.
    fill(managers[0], 2, 77);
    std::this_thread::sleep_for(std::chrono::milliseconds(PresetManager::kRecallGapMs + 50));
    EXPECT_EQ(ask(std::to_string(managers[0]) + ",-----I 2"), "");
    for (int field : fields) EXPECT_EQ(ask(std::to_string(field) + ",-----D"), "77.000000");
    EXPECT_GT(step, 100);
}

// A value sent from inside a block recalls a preset: the control thread sends
// the entries, and in an unpaced render it does so between that block and the
// next, so the result does not depend on timing.
TEST(PresetThreads, ARecallAtAudioTimeIsAppliedOnTheControlThreadBeforeTheNextBlock) {
    setenv("QEL_NO_REALTIME", "1", 1);
    setenv("QEL_TIMESCALE", "0", 1);
    Engine engine;
    unsetenv("QEL_TIMESCALE");
    registerTestObjects();
    auto ask = [&](const std::string& request) {
        std::vector<char> buffer(8192, '\0');
        request.copy(buffer.data(), 2047);
        engine.Qelxtra(buffer.data());
        return std::string(buffer.data());
    };
    ASSERT_EQ(ask("_newobj=testMessageLog"), "ok:0");
    ASSERT_EQ(ask("_newobj=presetManager"), "ok:1");
    ASSERT_EQ(ask("_newobj=testSender"), "ok:2");  // sends 1, 2, 3 ... one a block
    ask("1,-----N 1 2");
    ask("1,-----A 1 0 first");
    ask("1,-----A 1 0 second");
    ASSERT_EQ(ask("_newwire=2,40,1,20"), "ok");
    ASSERT_EQ(ask("_newobj=testFilter"), "ok:3");  // an audio wire makes the patch flow
    ASSERT_EQ(ask("_newwire=0,30,3,10"), "ok");
    MessageLog::instance().take();

    ASSERT_EQ(ask("_open"), "ok");
    const uint64_t cycles = engine.cyclesRun();
    while (engine.cyclesRun() < cycles + 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ask("_close"), "ok");

    // The sender's 1 came in the first block; later values fall in the recall gap or name no preset.
    const std::vector<LoggedMessage> messages = MessageLog::instance().take();
    ASSERT_EQ(messages.size(), 2u);
    for (const LoggedMessage& message : messages) {
        EXPECT_FALSE(message.onAudioThread) << "the preset was applied on the audio thread";
        EXPECT_EQ(message.blocksBefore, 1) << "applied after the block that recalled it, before the next";
    }
    EXPECT_NE(ask("_getkouts").find("1," + bits(1.0f) + ","), std::string::npos) << "the recalled number is shown";
}

}  // namespace
