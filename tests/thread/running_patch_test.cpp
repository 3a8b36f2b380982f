// Editing a patch while audio and control run: thousands of graph changes,
// the audio cycle keeps going and nothing is torn (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_objects.h"

namespace {

class RunningPatch : public ::testing::Test {
protected:
    // The variables must be set before the Engine is built. QEL_TIMESCALE is removed right after,
    // so engines built later do not inherit it, while QEL_NO_REALTIME stays set.
    RunningPatch() {
        setenv("QEL_NO_REALTIME", "1", 1);
        setenv("QEL_TIMESCALE", "0", 1);
        registerTestObjects();
        engine_ = std::make_unique<Engine>();
        unsetenv("QEL_TIMESCALE");
    }
    // Request and reply share one buffer. The copy adds no terminator, so the zero fill provides
    // it, and a request is cut at 2047 characters.
    std::string ask(const std::string& request) {
        std::vector<char> buffer(8192, '\0');
        request.copy(buffer.data(), 2047);
        engine_->Qelxtra(buffer.data());
        return buffer.data();
    }
    std::unique_ptr<Engine> engine_;
};

TEST_F(RunningPatch, ThousandsOfEditsWhileAudioAndControlRun) {
    // A standing patch that keeps audio and control flowing throughout.
    ask("_newobj=testSource");        // 0
    ask("_newobj=testFilter");        // 1
    // Wires name objects by the ids a new engine hands out from 0, so changing the order of
    // creation would change the patch.
    ask("_newwire=0,30,1,10");
    ask("_newobj=testPolled");        // 2
    ask("_newobj=testRelay");         // 3
    ask("_newwire=2,40,3,20");
    ask("_newobj=testSender");        // 4
    ask("_newwire=4,40,3,21");
    ASSERT_EQ(ask("_open"), "ok");

    // The fixed seed repeats the same choices in every run, though not their timing against the
    // audio thread.
    std::mt19937 random(12345);
    const char* types[] = {"testSource", "testFilter", "testRelay", "testRecorder", "testSplitter", "+", "table"};
    // Holds only live objects made by the loop. The standing patch is not in it, so its objects
    // are never deleted.
    std::vector<int> made;
    uint64_t lastCycles = engine_->cyclesRun();
    int stalls = 0;
    for (int step = 0; step < 3000; ++step) {
        const int action = int(random() % 6);
        // Creating whenever fewer than four exist keeps the modulo by made.size() below from
        // dividing by zero. Two actions in six create and one deletes, so the graph tends to grow.
        if (action <= 1 || made.size() < 4) {
            const std::string reply = ask(std::string("_newobj=") + types[random() % 7]);
            ASSERT_EQ(reply.rfind("ok:", 0), 0u) << reply;
            made.push_back(std::stoi(reply.substr(3)));
        } else if (action == 2) {
            // The reply is not checked, since a random pair may name one object twice or repeat an
            // existing wire.
            const int from = made[random() % made.size()], to = made[random() % made.size()];
            ask("_newwire=" + std::to_string(from) + ",30," + std::to_string(to) + ",1" +
                std::to_string(random() % 2));
        } else if (action == 3) {
            const int from = made[random() % made.size()], to = made[random() % made.size()];
            ask("_newwire=" + std::to_string(from) + ",40," + std::to_string(to) + ",2" +
                std::to_string(random() % 2));
        } else if (action == 4) {
            // The wire often does not exist, so removing nothing is exercised as well.
            const int from = made[random() % made.size()], to = made[random() % made.size()];
            ask("_delwire=" + std::to_string(from) + ",30," + std::to_string(to) + ",10");
            ask("_kin=" + std::to_string(from) + "," + bits(float(step)));
        } else {
            const size_t which = random() % made.size();
            // This must succeed, because made lists only objects that still exist; wires may still
            // be attached.
            ASSERT_EQ(ask("_delobj=" + std::to_string(made[which])), "ok");
            made.erase(made.begin() + long(which));
        }
        // Runs at steps 499, 999 and so on up to 2999. A stall means no cycle was completed since
        // the previous check.
        if (step % 500 == 499) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const uint64_t now = engine_->cyclesRun();
            if (now == lastCycles) ++stalls;
            lastCycles = now;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // lastCycles dates from step 2999, so at least one more cycle must have run since then.
    EXPECT_GT(engine_->cyclesRun(), lastCycles) << "the audio cycle stopped";
    EXPECT_EQ(stalls, 0);
    EXPECT_EQ(ask("_close"), "ok");
    EXPECT_EQ(ask("_cleanAll"), "_cleanAll");
}

}  // namespace
