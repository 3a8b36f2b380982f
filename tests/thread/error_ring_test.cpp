// The error list as the audio thread fills it: the same texts as any other
// thread would leave, whole texts while others take them, and no lock.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio_thread_locks.h"
#include "engine/error_ring.h"
#include "platform/thread.h"

namespace {

std::vector<std::string> takeAll(ErrorRing& ring) {
    std::vector<std::string> taken;
    char reply[2048];
    // An empty reply means that nothing is left, which ends the loop.
    for (ring.take(reply, sizeof reply); reply[0]; ring.take(reply, sizeof reply)) taken.push_back(reply);
    return taken;
}

struct Append {
    std::string text;
    int id;
    bool fromAudio;
};

std::vector<Append> distinct(int count, bool fromAudio) {
    std::vector<Append> appends;
    // Each text gets its own id, because a second error of an object that already has one pending
    // would not test how many the ring holds.
    for (int id = 0; id < count; ++id) appends.push_back({"e" + std::to_string(id), id, fromAudio});
    return appends;
}

TEST(ErrorRingFromTheAudioThread, LeavesWhatAppendsFromAnyOtherThreadLeave) {
    const std::string longText(300, 'x');
    std::vector<std::pair<const char*, std::vector<Append>>> cases = {
        {"one pending per object", {{"first", 3, true}, {"second", 3, true}, {"other", 4, true}, {"third", 3, true}}},
        {"a long text cut", {{longText, 4, true}, {"line one\nline two", 9, true}}},
        {"a full ring", distinct(15, true)},
        {"more than the ring holds", distinct(20, true)},
        {"more than twice the ring", distinct(40, true)},
        {"threads in turn",
         {{"a", 1, true}, {"b", 2, false}, {"c", 3, true}, {"a again", 1, false}, {"d", 4, false}, {"b again", 2, true}}},
    };
    // Pending on the ring already, then many from the audio thread.
    std::vector<Append> mixed = distinct(10, false);
    // Ids 0 to 9 are already pending from the other thread, so the first ten of these 30 meet an
    // entry of the same object, and the rest meet a filling ring.
    for (Append& a : distinct(30, true)) mixed.push_back(a);
    cases.push_back({"pending ones first", mixed});

    for (const auto& [name, appends] : cases) {
        ErrorRing reference;
        // The reference is filled entirely from this unmarked thread, whatever fromAudio says;
        // only the order of the appends is the same.
        for (const Append& a : appends) reference.append(a.text.c_str(), a.id);
        const std::vector<std::string> expected = takeAll(reference);

        ErrorRing ring;
        // Splits the appends into runs of one thread. "threads in turn" gives five: a, then b,
        // then c, then "a again" with d, then "b again". Each audio run is joined before the next
        // starts, so the order matches the reference.
        for (size_t i = 0; i < appends.size();) {
            const bool fromAudio = appends[i].fromAudio;
            size_t end = i;
            while (end < appends.size() && appends[end].fromAudio == fromAudio) ++end;
            auto run = [&, i, end] {
                for (size_t k = i; k < end; ++k) ring.append(appends[k].text.c_str(), appends[k].id);
            };
            if (fromAudio) onAudioThread(run);
            else run();
            i = end;
        }
        EXPECT_EQ(takeAll(ring), expected) << name;
    }
}

TEST(ErrorRingFromTheAudioThread, OthersTakeWholeTextsInOrderWhileItAppends) {
    ErrorRing ring;
    constexpr int kTexts = 20000;
    // The long filler changes its letter with k, so a text mixed from two appends would not equal
    // the one rebuilt from its number.
    auto textOf = [](int k) { return "e" + std::to_string(k) + ":" + std::string(200, char('a' + k % 26)); };
    std::atomic<bool> done{false};
    std::thread audio([&] {
        // Marked by hand, since the onAudioThread helper joins before it returns and the takes
        // below have to run at the same time.
        platform::markAudioThread(true);
        for (int k = 0; k < kTexts; ++k) ring.append(textOf(k).c_str(), k % 1000);
        done = true;
    });
    int last = -1, taken = 0, emptyTakes = 0;
    char reply[2048];
    for (;;) {
        // Read before the take: if appending had already ended and the ring is still empty,
        // nothing can follow. Read after it, the flag could hide texts added in between.
        const bool finished = done.load();
        ring.take(reply, sizeof reply);
        if (!reply[0]) {
            if (finished) break;
            if (++emptyTakes % 256 == 0) ring.clear();  // clearing while it appends drops, never tears
            continue;
        }
        const std::string text = reply;
        const size_t colon = text.find(':');
        ASSERT_NE(colon, std::string::npos) << text;
        const int k = std::stoi(text.substr(1, colon - 1));
        ASSERT_EQ(text, textOf(k) + "," + std::to_string(k % 1000));
        // Numbers may skip, since texts are dropped when the ring is full or cleared, but none may
        // come twice or out of order.
        ASSERT_GT(k, last);
        last = k;
        ++taken;
    }
    audio.join();
    // Without this, a run in which every text was dropped would pass unchecked.
    EXPECT_GT(taken, 0);
}

TEST(ErrorRingFromTheAudioThread, TakesNoLock) {
    // Without the interposer the count would stay 0 and the test would pass without proving
    // anything.
    if (!audio_thread_locks::counted()) GTEST_SKIP() << "needs the counting pthread_mutex_lock";
    ErrorRing ring;
    audio_thread_locks::reset();
    onAudioThread([&] {
        // Switched on inside the thread, so locks taken while it starts or ends are left out.
        audio_thread_locks::count(true);
        for (int id = 0; id < 40; ++id) ring.append("refused", id % 20);
        audio_thread_locks::count(false);
    });
    EXPECT_EQ(audio_thread_locks::taken(), 0);
    // 40 appends over 20 ids are more than the ring keeps, so the lock-free claim covers the full
    // ring and repeated ids too; 15 remain.
    EXPECT_EQ(takeAll(ring).size(), 15u);
    // The count does see a lock taken on a marked thread.
    std::mutex probe;
    audio_thread_locks::reset();
    onAudioThread([&] {
        audio_thread_locks::count(true);
        probe.lock();
        audio_thread_locks::count(false);
        probe.unlock();
    });
    EXPECT_EQ(audio_thread_locks::taken(), 1);
}

}  // namespace
