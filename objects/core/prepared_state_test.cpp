#include "objects/core/prepared_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "objects/core/testing/stalled_disk.h"

namespace {

// Counts where states are made and freed.
std::atomic<int> made{0}, freed{0}, freedOnCaller{0};
std::thread::id caller;

struct Probe {
    explicit Probe(int64_t size) : size(size) { ++made; }
    ~Probe() {
        ++freed;
        if (std::this_thread::get_id() == caller) ++freedOnCaller;
    }
    int64_t size;
};

std::unique_ptr<Probe> makeProbe(int64_t size) {
    if (size == 7) throw std::bad_alloc();
    return std::make_unique<Probe>(size);
}

bool waitUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        disk::wake();
        std::this_thread::yield();
    }
    return true;
}

struct PreparedStateTest : ::testing::Test {
    PreparedStateTest() {
        made = freed = freedOnCaller = 0;
        caller = std::this_thread::get_id();
    }
};

// The latest ask is the one made and collected; everything else, and what the
// owner hands back, is freed by the disk thread.
TEST_F(PreparedStateTest, TheLatestAskIsMadeAndEverythingElseIsFreedOnTheDiskThread) {
    {
        PreparedState<Probe> states(makeProbe);
        {
            harness::StalledDisk stalled;
            ASSERT_TRUE(stalled.holding());
            states.ask(100);
            states.ask(200);  // before the disk thread saw the first
            EXPECT_EQ(states.collect(false), nullptr);
            EXPECT_TRUE(states.asked());
        }
        auto* ready = states.collect(true);
        ASSERT_NE(ready, nullptr);
        ASSERT_NE(ready->state, nullptr);
        EXPECT_EQ(ready->state->size, 200);
        EXPECT_FALSE(states.asked());
        EXPECT_EQ(made.load(), 1);
        states.retire(ready);
        EXPECT_TRUE(waitUntil([] { return freed.load() == 1; }));

        // A state made for an ask that was dropped is freed when it comes.
        states.ask(300);
        EXPECT_TRUE(waitUntil([] { return made.load() == 2; }));
        states.drop();
        EXPECT_EQ(states.collect(true), nullptr);  // nothing asked: no wait
        EXPECT_TRUE(waitUntil([] { return freed.load() == 2; }));

        // Running out of memory comes back as a record without a state.
        states.ask(7);
        auto* failed = states.collect(true);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->state, nullptr);
        states.retire(failed);

        // One left ready at the end is freed with the owner.
        states.ask(400);
        EXPECT_TRUE(waitUntil([] { return made.load() == 3; }));
    }
    EXPECT_EQ(freed.load(), 3);
    EXPECT_EQ(freedOnCaller.load(), 1);  // only the one still waiting when the owner went
}

}  // namespace
