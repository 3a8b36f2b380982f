// An engine inside the test process, for what only the engine's own records
// show (schedule order, buffers, lists). Requests go through the dispatcher.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_objects.h"

class InProcessEngine : public ::testing::Test {
protected:
    InProcessEngine() {
        setenv("QEL_NO_REALTIME", "1", 1);
        registerTestObjects();
        engine_ = std::make_unique<Engine>();
        DeliveryLog::instance().take();
    }

    std::string ask(const std::string& request) {
        std::vector<char> buffer(8192, '\0');
        request.copy(buffer.data(), 2047);
        engine_->Qelxtra(buffer.data());
        return buffer.data();
    }

    int make(const std::string& type) {
        const std::string reply = ask("_newobj=" + type);
        EXPECT_EQ(reply.rfind("ok:", 0), 0u) << type << ": " << reply;
        return std::stoi(reply.substr(3));
    }

    // A relay or recorder learns its tag from its first "_kin=".
    int make(const std::string& type, int tag) {
        const int id = make(type);
        EXPECT_EQ(ask("_kin=" + std::to_string(id) + "," + bits(float(tag))), "ok");
        settle();
        DeliveryLog::instance().take();
        return id;
    }

    void wire(int from, int fromPort, int to, int toPort) {
        EXPECT_EQ(ask("_newwire=" + std::to_string(from) + "," + std::to_string(fromPort) + "," + std::to_string(to) +
                      "," + std::to_string(toPort)),
                  "ok");
    }

    // Runs the audio until `cycles` more blocks have been computed, then stops it.
    void runBlocks(int cycles) {
        ASSERT_EQ(ask("_open"), "ok");
        const uint64_t target = engine_->cyclesRun() + uint64_t(cycles);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine_->cyclesRun() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(ask("_close"), "ok");
        ASSERT_GE(engine_->cyclesRun(), target);
    }

    // Waits until the control thread has delivered what is queued.
    void settle() { engine_->quiesce(); }

    // A new engine whose blocks run back to back, unpaced.
    void makeUnpacedEngine() {
        setenv("QEL_TIMESCALE", "0", 1);
        engine_ = std::make_unique<Engine>();
        unsetenv("QEL_TIMESCALE");
    }

    // Every pending "_geterror" text, oldest first.
    std::vector<std::string> takeErrors() {
        std::vector<std::string> texts;
        for (std::string text = ask("_geterror"); !text.empty(); text = ask("_geterror")) texts.push_back(text);
        return texts;
    }

    std::unique_ptr<Engine> engine_;
};
