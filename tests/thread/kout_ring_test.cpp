// Reported values as the audio thread writes them: the same "_getkouts" replies
// as any other thread would leave, whole values while others drain, and no lock.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_thread_locks.h"
#include "objects/core/kout_ring.h"
#include "platform/thread.h"

namespace {

// One drain may carry only part of what is pending, so this repeats until a drain leaves an empty
// string. It relies on drain ending the buffer with a terminator even when nothing is pending.
std::vector<std::string> drainAll(KoutRing& ring) {
    std::vector<std::string> replies;
    char reply[4096];
    for (ring.drain(reply, sizeof reply); reply[0]; ring.drain(reply, sizeof reply)) replies.push_back(reply);
    return replies;
}

// For 'd' and 'x' the id and value are ignored. fromAudio counts only when run is told to honour
// threads.
struct Step {
    char op;  // 'w' write, 'a' append, 'd' drain, 'x' discard
    int id;
    float value;
    bool fromAudio;
};

// The ids are distinct, so no write in one batch can merge with another of the same batch. With a
// count of 3 and a value of 9 it gives 9, 10 and 11 for ids 0, 1 and 2.
std::vector<Step> writes(int count, bool fromAudio, float value = 1.0f) {
    std::vector<Step> steps;
    for (int id = 0; id < count; ++id) steps.push_back({'w', id, value + float(id), fromAudio});
    return steps;
}

// The left operand is taken by value, so extending it leaves the caller's steps untouched.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every reply of every drain, in order, plus those left at the end.
std::vector<std::string> run(KoutRing& ring, const std::vector<Step>& steps, bool honourThreads) {
    std::vector<std::string> replies;
    auto apply = [&](const Step& s) {
        switch (s.op) {
        case 'w': ring.write(s.id, s.value); break;
        case 'a': ring.append(s.id, s.value); break;
        case 'x': ring.discardPending(); break;
        case 'd':
            for (const std::string& r : drainAll(ring)) replies.push_back(r);
            // Marks where one drain request ended, even if it found nothing. Without it, the same
            // replies spread differently over the drains would compare equal.
            replies.push_back("|");
            break;
        }
    };
    // Consecutive steps for the same thread are run as one batch, and the batches follow each
    // other in order. The case with threads in turn splits its nine steps into seven batches.
    for (size_t i = 0; i < steps.size();) {
        // Without honourThreads this is false for every step, so the whole list becomes a single
        // batch on the calling thread.
        const bool fromAudio = honourThreads && steps[i].fromAudio;
        size_t end = i;
        while (end < steps.size() && (honourThreads && steps[end].fromAudio) == fromAudio) ++end;
        // The batch bounds are captured by value; the steps, ring and replies are shared by
        // reference. The replies vector has no lock, so a batch has to be over before the next one
        // starts.
        auto some = [&, i, end] {
            for (size_t k = i; k < end; ++k) apply(steps[k]);
        };
        if (fromAudio) onAudioThread(some);
        else some();
        i = end;
    }
    for (const std::string& r : drainAll(ring)) replies.push_back(r);
    return replies;
}

// Plays each list of steps twice, once wholly on the calling thread as the reference and once with
// the audio steps on an audio thread. The replies must match in content, order and division.
TEST(KoutRingFromTheAudioThread, LeavesWhatWritesFromAnyOtherThreadLeave) {
    const bool A = true, O = false;
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"one pending entry per object",
         {{'w', 3, 1, A}, {'w', 7, 2, A}, {'w', 3, -1, A}, {'w', 3, 4, A}, {'w', 9, 5, A}}},
        {"appends never merge, a write finds the first entry",
         {{'a', 5, 0.5f, A}, {'a', 5, 1, A}, {'w', 5, 2, A}, {'w', 5, 3, A}}},
        {"a write from audio merges into an entry pending from elsewhere",
         {{'w', 5, 1, O}, {'a', 5, 2, A}, {'w', 5, 3, A}, {'w', 6, 4, A}, {'w', 5, 7, O}}},
        {"threads in turn with drains between",
         {{'w', 1, 1, A}, {'w', 2, 2, O}, {'d', 0, 0, O}, {'w', 1, 3, A}, {'a', 2, 4, A}, {'w', 2, 5, O},
          {'w', 1, 6, A}, {'d', 0, 0, O}, {'w', 1, 7, A}}},
        {"the drain stops near a thousand characters", writes(300, A)},
        {"values pending on both sides, then drained in pieces", writes(150, O) + writes(300, A, 2.0f)},
        {"more than the ring holds: the oldest give way", writes(900, A)},
        {"more than the staging holds", writes(1500, A) + writes(3, O, 9.0f)},
        {"a discard drops what audio wrote before it",
         {{'w', 1, 1, A}, {'a', 2, 2, A}, {'w', 3, 3, O}, {'x', 0, 0, O}, {'w', 1, 4, A}, {'w', 4, 5, O}}},
    };
    for (const auto& [name, steps] : cases) {
        // New rings for each case, so nothing pending or overflowed carries over from the one
        // before.
        auto reference = std::make_unique<KoutRing>();
        auto ring = std::make_unique<KoutRing>();
        const std::vector<std::string> expected = run(*reference, steps, false);
        const std::vector<std::string> replies = run(*ring, steps, true);
        EXPECT_EQ(replies, expected) << name;
        // An entry such as 3,1065353216, takes 13 characters, so a reply that stops soon after
        // passing 1000 stays under this bound.
        for (const std::string& r : replies) EXPECT_LT(r.size(), 1000u + 30u) << name;
    }
}

// Parses "id,value," entries; false on anything torn.
bool parseEntries(const char* reply, std::vector<std::pair<int, int32_t>>& entries) {
    // An empty reply never enters the loop and counts as well formed.
    for (const char* at = reply; *at;) {
        char* end;
        const long id = std::strtol(at, &end, 10);
        if (*end != ',') return false;
        // The value travels as the float's 32 bits printed as a signed decimal: 1.0f is
        // 1065353216, and negative floats print as negative numbers.
        const long bits = std::strtol(end + 1, &end, 10);
        if (*end != ',') return false;
        entries.push_back({int(id), int32_t(bits)});
        at = end + 1;
    }
    return true;
}

TEST(KoutRingFromTheAudioThread, OthersDrainWholeValuesInOrderWhileItWrites) {
    auto ring = std::make_unique<KoutRing>();
    // Values stay below 2 to the 24th, so every float(k) is exact and can be turned back into k.
    // The pair ids lie outside the kObjects range and so cannot be mistaken for a written object.
    constexpr int kValues = 200000, kObjects = 40, kPairId = 1000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        platform::markAudioThread(true);
        for (int k = 0; k < kValues; ++k) {
            ring->write(k % kObjects, float(k));
            if (k % 16 == 0) {
                ring->append(kPairId, float(k));
                ring->append(kPairId + 1, float(k));
            }
        }
        done = true;
    });
    std::thread other([&] {  // another thread writing now and then takes the locked path
        for (int k = 0; !done.load(); ++k) {
            ring->write(2000, float(k));
            std::this_thread::yield();
        }
    });
    // Indexed by id up to kPairId + 1. Starting at -1 lets the very first value, 0, pass the
    // strictly greater check.
    std::vector<int> last(kPairId + 2, -1);
    int lastOther = -1;
    long entries = 0;
    char reply[4096];
    for (;;) {
        // Read before the drain, not after. If audio was already done and the drain still comes up
        // empty, none of its values can be left; read afterwards, values written between the two
        // could be missed.
        const bool finished = done.load();
        ring->drain(reply, sizeof reply);
        if (!reply[0]) {
            if (finished) break;
            std::this_thread::yield();
            continue;
        }
        std::vector<std::pair<int, int32_t>> parsed;
        ASSERT_TRUE(parseEntries(reply, parsed)) << reply;
        for (const auto& [id, bits] : parsed) {
            float value;
            std::memcpy(&value, &bits, sizeof value);
            const int k = int(value);
            // Only whole numbers were written, so a fraction here means the bits are not those of
            // one written value.
            ASSERT_EQ(float(k), value) << reply;
            // Handled before the lookup in last, which has only 1002 elements.
            if (id == 2000) {
                ASSERT_GT(k, lastOther);
                lastOther = k;
                continue;
            }
            ASSERT_TRUE(id < kObjects || id == kPairId || id == kPairId + 1) << reply;
            // The value itself tells which object it belongs to: 85 can only arrive under id 5, as
            // 85 % 40 is 5. Appended values are multiples of 16.
            if (id < kObjects) ASSERT_EQ(k % kObjects, id) << reply;
            else ASSERT_EQ(k % 16, 0) << reply;
            // Merging and overflow may skip values, but an object's values must neither repeat nor
            // go back.
            ASSERT_GT(k, last[id]) << reply;
            last[id] = k;
            ++entries;
        }
    }
    audio.join();
    other.join();
    drainAll(*ring);  // what the other thread wrote after the last drain
    EXPECT_GT(entries, 0);
    // A drain that falls behind loses the oldest pending entries, as it always
    // did; once it keeps up, every object's last value arrives.
    onAudioThread([&] {
        // The ring was emptied above and each object is written once, so the entries are expected
        // in id order.
        for (int id = 0; id < kObjects; ++id) ring->write(id, float(kValues + id));
    });
    std::string expected;
    for (int id = 0; id < kObjects; ++id) {
        const float value = float(kValues + id);
        int32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        expected += std::to_string(id) + "," + std::to_string(bits) + ",";
    }
    std::string all;
    // Joined together, so the comparison does not depend on where one reply ends and the next
    // begins.
    for (const std::string& r : drainAll(*ring)) all += r;
    EXPECT_EQ(all, expected);
}

TEST(KoutRingFromTheAudioThread, TakesNoLock) {
    if (!audio_thread_locks::counted()) GTEST_SKIP() << "needs the counting pthread_mutex_lock";
    auto ring = std::make_unique<KoutRing>();
    ring->write(1, 1.0f);  // pending from elsewhere
    // Reset after the write above, so a lock taken by that write is not counted.
    audio_thread_locks::reset();
    onAudioThread([&] {
        // Counting is switched on and off inside the callback, which leaves out locks used to
        // start the audio thread or wait for it.
        audio_thread_locks::count(true);
        for (int k = 0; k < 2000; ++k) {
            ring->write(k % 50, float(k));
            ring->append(100, float(k));
        }
        audio_thread_locks::count(false);
    });
    EXPECT_EQ(audio_thread_locks::taken(), 0);
    long entries = 0;
    // Each entry has two commas, so 682 entries give 1364. The appends alone offer 2000 entries,
    // far more than the ring keeps.
    for (const std::string& r : drainAll(*ring))
        for (char c : r) entries += c == ',';
    EXPECT_EQ(entries / 2, 682);  // the ring holds its most; what audio wrote arrived
}

}  // namespace
