// The claim words: two threads are never inside one object at once, whatever
// the interleaving, and threads working on different objects never wait.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/claims.h"
#include "platform/clock.h"

namespace {

TEST(Claims, NoTwoThreadsAreEverInsideOneObject) {
    Claims claims;
    constexpr int kObjects = 3;
    std::atomic<int> inside[kObjects] = {};
    std::atomic<int> violations{0};
    std::atomic<bool> go{false};
    int sharedCounter[kObjects] = {};  // plain data: a race here is a ThreadSanitizer report

    auto worker = [&](ClaimThread thread, int seed) {
        while (!go.load()) std::this_thread::yield();
        unsigned state = unsigned(seed);
        for (int i = 0; i < 20000; ++i) {
            state = state * 1103515245u + 12345u;
            const int object = int((state >> 16) % kObjects);
            claims.claim(thread, uint32_t(object));
            if (inside[object].fetch_add(1) != 0) violations.fetch_add(1);
            ++sharedCounter[object];
            inside[object].fetch_sub(1);
            if (i % 7 == 0) claims.release(thread);
        }
        claims.release(thread);
    };
    std::thread audio(worker, ClaimThread::Audio, 1);
    std::thread control(worker, ClaimThread::Control, 2);
    std::thread command(worker, ClaimThread::Command, 3);
    go.store(true);
    audio.join();
    control.join();
    command.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(sharedCounter[0] + sharedCounter[1] + sharedCounter[2], 60000);
}

TEST(Claims, TheOuterClaimOfTheAudioThreadKeepsItsObjectTaken) {
    Claims claims;
    claims.claim(ClaimThread::Audio, 5);
    claims.holdOuter(5);
    claims.claim(ClaimThread::Audio, 9);  // delivering to another object
    std::atomic<bool> entered{false};
    std::thread control([&] {
        claims.claim(ClaimThread::Control, 5);
        entered.store(true);
        claims.release(ClaimThread::Control);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    claims.claim(ClaimThread::Audio, 5);
    claims.releaseOuter();
    claims.release(ClaimThread::Audio);
    control.join();
    EXPECT_TRUE(entered.load());
}

// The command thread keeps an object for 30 ms while a higher thread claims
// it: the audio thread waits without a single sleep call (spins and yields),
// the control thread may sleep (which shows the count sees the sleeps).
TEST(Claims, TheAudioThreadNeverSleepsOnAConflict) {
    const struct {
        ClaimThread thread;
        bool maySleep;
    } cases[] = {{ClaimThread::Audio, false}, {ClaimThread::Control, true}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.maySleep ? "control" : "audio");
        Claims claims;
        std::atomic<bool> commandOut{false};
        std::atomic<bool> enteredAfterRelease{false};
        unsigned long sleeps = 0;
        claims.claim(ClaimThread::Command, 5);
        std::thread higher([&] {
            const unsigned long before = platform::sleepsOnThisThread();
            claims.claim(each.thread, 5);
            enteredAfterRelease.store(commandOut.load());
            sleeps = platform::sleepsOnThisThread() - before;
            claims.release(each.thread);
        });
        // Keep it until the other thread is waiting for it, then 30 ms longer.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (claims.word(each.thread) != 5 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        commandOut.store(true);
        claims.release(ClaimThread::Command);
        higher.join();
        EXPECT_TRUE(enteredAfterRelease.load());
        if (each.maySleep)
            EXPECT_GT(sleeps, 0u);
        else
            EXPECT_EQ(sleeps, 0u);
    }
}

}  // namespace
