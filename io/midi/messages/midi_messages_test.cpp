// midiMessage's three shapes and voiceAllocator's allocation and stealing.
#include <chrono>
#include <mutex>
#include <thread>

#include "io/midi/common/packed_message.h"
#include "objects/core/disk_thread.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/stalled_disk.h"
#include "objects/core/testing/thread_heap.h"

void qelRegisterFamily_midimessages();

namespace {

std::unique_ptr<PatchObject> make(const char* type) {
    qelRegisterFamily_midimessages();
    return harness::makeOrThrow(type);
}

// The outputs an object answers after an input fired: index -> value.
std::map<int, float> outputs(PatchObject& o) {
    std::map<int, float> out;
    for (int i = 0; i < o.kouts; ++i) {
        float v = 0;
        if (o.kout(&v, i)) out[i] = v;
    }
    return out;
}

}  // namespace

TEST(MidiMessage, ComposeAndDecompose) {
    auto m = make("midiMessage");
    EXPECT_EQ(harness::portsOf(*m), (harness::Ports{0, 0, 4, 1}));
    EXPECT_FALSE(m->kin(0x90, 0));
    EXPECT_FALSE(m->kin(60, 1));
    EXPECT_FALSE(m->kin(356, 2));  // lowest 8 bits: 100
    ASSERT_TRUE(m->kin(0, 3));
    auto out = outputs(*m);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(midi::bitsOf(out[0]), 0x643C90u);

    harness::say(*m, "_DWN");  // nothing below compose
    EXPECT_EQ(m->kins, 4);
    harness::say(*m, "_UP");
    EXPECT_EQ(harness::portsOf(*m), (harness::Ports{0, 0, 1, 4}));
    struct Case {
        uint32_t message;
        std::map<int, float> expected;
    };
    const Case cases[] = {
        {0x0AC5, {{0, 197.0f}, {1, 10.0f}, {3, 0.0f}}},
        {0x7F3C90, {{0, 144.0f}, {1, 60.0f}, {2, 127.0f}, {3, 0.0f}}},
        {0xF8, {{0, 248.0f}, {3, 0.0f}}},
        {0x0102F2, {{0, 242.0f}, {1, 2.0f}, {2, 1.0f}, {3, 0.0f}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m->kin(TableRegistry::floatOf(c.message), 0)) << std::hex << c.message;
        EXPECT_EQ(outputs(*m), c.expected) << std::hex << c.message;
    }
    for (uint32_t bad : {0xF0u, 0xF4u, 0xF7u, 0xFDu, 0x3Cu, 0u}) {
        EXPECT_EQ(harness::thrownText([&] { m->kin(TableRegistry::floatOf(bad), 0); }),
                  "midiMessage:: 1st input: this input is not a valid midi Message.")
            << std::hex << bad;
    }
    harness::Table sysex({0xF0, 0x7E, 0xF7});
    EXPECT_FALSE(m->kin(sysex.handle(), 0));
}

TEST(MidiMessage, TableShape) {
    auto m = make("midiMessage");
    harness::say(*m, "_UP");
    harness::say(*m, "_UP");
    harness::say(*m, "_UP");
    EXPECT_EQ(harness::portsOf(*m), (harness::Ports{0, 0, 3, 2}));
    harness::Table received({0xF0, 0x41, 0x10, 0xF7});
    harness::Table target({1, 2});
    harness::Table other({3});
    EXPECT_FALSE(m->kin(received.handle(), 0));  // nothing connected
    EXPECT_FALSE(m->kin(0, 2));
    EXPECT_EQ(harness::thrownText([&] { m->kin(5.0f, 1); }), "midiMessage: this input is for tables only.");
    EXPECT_FALSE(m->kin(other.handle(), 1));
    EXPECT_EQ(harness::thrownText([&] { m->kin(target.handle(), 1); }),
              "midiMessage ::1st input: WARNING: you have connected 2 or more tables to here. The last table is used; after any disconnect, none is used.");
    ASSERT_TRUE(m->kin(received.handle(), 0));
    EXPECT_EQ(outputs(*m), (std::map<int, float>{{1, 1.0f}}));
    EXPECT_EQ(target.data(), received.data());
    EXPECT_EQ(other.data(), std::vector<float>{3});
    ASSERT_TRUE(m->kin(0, 2));
    EXPECT_EQ(outputs(*m), (std::map<int, float>{{0, target.handle()}}));
    EXPECT_FALSE(m->kin(0, 1));  // disconnect
    EXPECT_FALSE(m->kin(0, 2));
    // Leaving the table shape forgets the table.
    EXPECT_FALSE(m->kin(target.handle(), 1));
    harness::say(*m, "_DWN");
    harness::say(*m, "_UP");
    EXPECT_FALSE(m->kin(0, 2));
}

namespace {

// A midiMessage in the table shape with `target` connected.
std::unique_ptr<PatchObject> copier(harness::Table& target) {
    auto m = make("midiMessage");
    harness::say(*m, "_UP");
    harness::say(*m, "_UP");
    EXPECT_FALSE(m->kin(target.handle(), 1));
    return m;
}

std::vector<float> ramp(size_t length, float from) {
    std::vector<float> values(length);
    for (size_t i = 0; i < length; ++i) values[i] = from + float(i);
    return values;
}

std::vector<float> dataOf(harness::Table& table) {
    std::lock_guard<std::recursive_mutex> hold(table.record.lock);
    return table.record.data;
}

// Copies made inside a block, one after another; the heap calls each made there.
struct CopiedInBlocks {
    std::vector<size_t> heapCalls;
    std::vector<bool> fired;
};
CopiedInBlocks copyInBlocks(PatchObject& m, std::initializer_list<harness::Table*> sources) {
    const harness::AsAudioThread audio;
    CopiedInBlocks copied;
    for (harness::Table* source : sources) {
        const size_t before = harness::heapCallsOnThisThread();
        const bool fired = m.kin(source->handle(), 0);
        const size_t heapCalls = harness::heapCallsOnThisThread() - before;
        copied.fired.push_back(fired);
        copied.heapCalls.push_back(heapCalls);
    }
    return copied;
}

struct Pacing {
    explicit Pacing(bool unpaced) : was(disk::unpaced()) { disk::setUnpaced(unpaced); }
    ~Pacing() { disk::setUnpaced(was); }
    bool was;
};

}  // namespace

// Offline a copy inside a block that needs more room than the target has is
// made on the disk thread and waited for: the target holds the source when the
// delivery returns, and the audio thread made no heap call for it.
TEST(MidiMessage, TableCopiesInsideABlockAllocateNothingThereAndAreInPlaceWhenTheyReturn) {
    const Pacing offline(true);
    harness::Table target({1, 2});
    harness::Table small(ramp(2, 10)), large(ramp(300, 20)), larger(ramp(5000, 30)), mid(ramp(40, 40));
    auto m = copier(target);
    for (harness::Table* source : {&small, &large, &larger, &mid, &larger, &small}) {
        const CopiedInBlocks copied = copyInBlocks(*m, {source});
        EXPECT_TRUE(copied.fired[0]);
        EXPECT_EQ(copied.heapCalls[0], 0u) << "source of " << source->data().size();
        EXPECT_EQ(dataOf(target), source->data());
        EXPECT_EQ(outputs(*m), (std::map<int, float>{{1, 1.0f}}));
    }
    // The copy into itself stays a no-op.
    EXPECT_TRUE(m->kin(target.handle(), 0));
    EXPECT_EQ(dataOf(target), small.data());
}

// Paced, the target keeps its content until the disk thread has made room,
// and a copy that comes meanwhile, even a small one, lands after it.
TEST(MidiMessage, PacedTableCopiesThatNeedRoomLeaveTheOldContentUntilTheyAreIn) {
    const Pacing paced(false);
    harness::Table target({1, 2});
    harness::Table large(ramp(300, 20)), small(ramp(2, 5));
    auto m = copier(target);
    {
        harness::StalledDisk stalled;
        ASSERT_TRUE(stalled.holding());
        const CopiedInBlocks copied = copyInBlocks(*m, {&large, &small});
        EXPECT_EQ(copied.heapCalls, (std::vector<size_t>{0, 0}));
        EXPECT_EQ(copied.fired, (std::vector<bool>{true, true})) << "answered at once";
        EXPECT_EQ(dataOf(target), (std::vector<float>{1, 2})) << "the old content stays";
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dataOf(target) != small.data() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_EQ(dataOf(target), small.data()) << "the last copy wins";
    EXPECT_TRUE(m->kin(large.handle(), 0));
    EXPECT_EQ(dataOf(target), large.data()) << "at command time, directly";
}

TEST(VoiceAllocator, AllocatesStealsTheOldestAndReleases) {
    auto va = make("voiceAllocator");
    EXPECT_EQ(harness::portsOf(*va), (harness::Ports{0, 0, 2, 4}));
    auto on = [](int key, int velocity) { return midi::pack(0x90, key, velocity); };
    for (float bad : {0.0f, 33.0f, -1.0f}) {
        EXPECT_EQ(harness::thrownText([&] { va->kin(bad, 1); }),
                  "voiceAllocator:: 2nd controlinput: voiceAllocator can allocate 1 to 32 voices.");
    }
    va->kin(2.7f, 1);
    ASSERT_TRUE(va->kin(on(60, 100), 0));
    EXPECT_EQ(outputs(*va), (std::map<int, float>{{0, 0.0f}, {1, 60.0f}, {2, 100.0f}}));
    ASSERT_TRUE(va->kin(on(62, 90), 0));
    EXPECT_EQ(outputs(*va)[0], 1.0f);
    ASSERT_TRUE(va->kin(on(64, 80), 0));  // steals note 60's voice, the oldest
    EXPECT_EQ(outputs(*va), (std::map<int, float>{{0, 0.0f}, {1, 64.0f}, {2, 80.0f}}));
    ASSERT_TRUE(va->kin(on(65, 80), 0));  // now 62 is the oldest
    EXPECT_EQ(outputs(*va)[0], 1.0f);
    ASSERT_TRUE(va->kin(on(64, 0), 0));   // velocity 0 releases
    EXPECT_EQ(outputs(*va), (std::map<int, float>{{0, 0.0f}, {3, 0.0f}}));
    EXPECT_FALSE(va->kin(midi::pack(0x80, 99, 0), 0));  // nobody holds 99
    EXPECT_FALSE(va->kin(midi::pack(0xB0, 1, 1), 0));
    EXPECT_FALSE(va->kin(midi::pack(0x7F, 1, 1), 0));

    // After voice 0 was taken free, the next search starts at voice 1.
    auto fresh = make("voiceAllocator");
    fresh->kin(3, 1);
    ASSERT_TRUE(fresh->kin(on(60, 1), 0));
    EXPECT_EQ(outputs(*fresh)[0], 0.0f);
    ASSERT_TRUE(fresh->kin(midi::pack(0x81, 60, 0), 0));
    ASSERT_TRUE(fresh->kin(on(61, 1), 0));
    EXPECT_EQ(outputs(*fresh)[0], 1.0f);
    ASSERT_TRUE(fresh->kin(on(62, 1), 0));
    EXPECT_EQ(outputs(*fresh)[0], 2.0f);
    ASSERT_TRUE(fresh->kin(on(63, 1), 0));  // wraps to the free voice 0
    EXPECT_EQ(outputs(*fresh)[0], 0.0f);
}
