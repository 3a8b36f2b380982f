// Values delivered from inside `process`: a refusal drops the rest of its
// delivery, is charged to the refusing object, and costs the audio thread no
// allocation and no exception.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "objects/core/refusal.h"
#include "objects/core/testing/object_harness.h"
#include "platform/thread.h"
#include "tests/engine/engine_fixture.h"

// Heap blocks and exceptions made on a marked audio thread while counting.
// (Left out under AddressSanitizer, which keeps its own operator new.)
#if !defined(__SANITIZE_ADDRESS__)
namespace {
std::atomic<bool> countingAudioThread{false};
std::atomic<long> audioAllocations{0};
std::atomic<long> audioExceptions{0};

using AllocateException = void* (*)(size_t) noexcept;
const AllocateException realAllocateException =
    reinterpret_cast<AllocateException>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));

void countOnAudioThread(std::atomic<long>& counter) {
    if (countingAudioThread.load(std::memory_order_relaxed) && platform::onAudioThread())
        counter.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

__attribute__((noinline)) void* operator new(size_t size) {
    countOnAudioThread(audioAllocations);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, size_t) noexcept { std::free(block); }

// Every throw allocates its exception object here first.
extern "C" void* __cxa_allocate_exception(size_t size) noexcept {
    countOnAudioThread(audioExceptions);
    return realAllocateException(size);
}
#define QEL_COUNTS_AUDIO_THREAD 1
#endif

namespace {

class AudioTimeRefusal : public InProcessEngine {
protected:
    AudioTimeRefusal() { makeUnpacedEngine(); }

    // While the patch is open: waits until `cycles` more blocks have run.
    void runFor(uint64_t cycles) {
        const uint64_t target = engine_->cyclesRun() + cycles;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine_->cyclesRun() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(engine_->cyclesRun(), target);
    }
};

class RefusingTypes : public AudioTimeRefusal, public ::testing::WithParamInterface<const char*> {};

// The refusal path must do to a delivery exactly what a thrown refusal does.
TEST_P(RefusingTypes, ARefusalDropsTheRestOfItsDeliveryAndTheSourceGoesOn) {
    const std::string type = GetParam();
    const int sender = make("testSender");
    const int lastRecorder = make("testRecorder", 3);
    const int relay = make("testRelay", 1);
    const int skippedRecorder = make("testRecorder", 2);
    const int refuser = make(type);
    wire(sender, 40, lastRecorder, 20);
    wire(sender, 40, relay, 20);          // newer: delivered first
    wire(relay, 40, skippedRecorder, 20);
    wire(relay, 40, refuser, 20);         // newer: refuses before the recorder is reached
    runBlocks(5);
    const auto log = DeliveryLog::instance().take();
    ASSERT_GE(log.size(), 10u);
    for (size_t i = 0; i + 1 < log.size(); i += 2) {
        EXPECT_EQ(log[i].object, 1);
        EXPECT_EQ(log[i + 1].object, 3);
        EXPECT_EQ(log[i].value, log[i + 1].value);
    }
    EXPECT_EQ(takeErrors(), std::vector<std::string>{type + ":: refused," + std::to_string(refuser)});
}

// audioControl delivers a block sample by sample: a refusal drops the rest of the block.
TEST_P(RefusingTypes, ARefusedSampleDropsTheRestOfTheBlock) {
    const std::string type = GetParam();
    const int source = make("testSource");
    const int toControl = make("audioControl");
    const int relay = make("testRelay", 1);
    const int refuser = make(type);
    wire(source, 30, toControl, 10);
    wire(toControl, 40, relay, 20);
    wire(relay, 40, refuser, 20);
    const uint64_t before = engine_->cyclesRun();
    runBlocks(4);
    const uint64_t blocks = engine_->cyclesRun() - before;
    const auto log = DeliveryLog::instance().take();
    // One sample per block reached the relay, not the block's 512.
    EXPECT_GE(log.size(), 4u);
    EXPECT_LE(log.size(), blocks);
    EXPECT_EQ(takeErrors(), std::vector<std::string>{type + ":: refused," + std::to_string(refuser)});
}

INSTANTIATE_TEST_SUITE_P(ThrownOrKept, RefusingTypes, ::testing::Values("testThrower", "testRefuser"));

TEST_F(AudioTimeRefusal, ALoopAtAudioTimeIsChargedToTheObjectItReturnsTo) {
    const int sender = make("testSender");
    const int a = make("testRelay", 1);
    const int b = make("testRelay", 2);
    wire(a, 40, b, 20);
    wire(b, 40, a, 20);
    wire(sender, 40, a, 20);
    runBlocks(3);
    EXPECT_EQ(takeErrors(), std::vector<std::string>{"Error: infinite loop detected in control flow while using "
                                                     "AudioControl!!!," +
                                                     std::to_string(a)});
    // Each block: a, b, a again, b again, then the loop is cut.
    const auto log = DeliveryLog::instance().take();
    ASSERT_GE(log.size(), 8u);
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].object, i % 4 == 0 || i % 4 == 2 ? 1 : 2) << i;
}

// Ordinary values a running patch sends that real objects refuse: a filter
// type out of range, a number into a table input, a negative half-time and a
// zero divisor sample by sample. (No test relay: its log allocates.)
TEST_F(AudioTimeRefusal, RefusingOrdinaryValuesAllocatesNothingAndThrowsNothing) {
#if !defined(QEL_COUNTS_AUDIO_THREAD)
    GTEST_SKIP() << "needs the counting operator new";
#else
    const int sender = make("testSender");
    const int filter = make("filt");
    wire(sender, 40, filter, 22);  // the type: 0 to 6; the block count soon leaves that
    const int oscillator = make("oscil");
    wire(sender, 40, oscillator, 20);  // the table input
    const int source = make("testSource");
    ASSERT_EQ(ask("_kin=" + std::to_string(source) + "," + bits(-1.0f)), "ok");
    const int toControl = make("audioControl");
    const int port = make("port");
    wire(source, 30, toControl, 10);
    wire(toControl, 40, port, 21);  // the half-time: -1 in every sample
    const int zero = make("testSource");
    ASSERT_EQ(ask("_kin=" + std::to_string(zero) + "," + bits(0.0f)), "ok");
    const int zeroToControl = make("audioControl");
    const int divide = make("/");
    wire(zero, 30, zeroToControl, 10);
    wire(zeroToControl, 40, divide, 21);  // the divisor
    const int presetsControl = make("audioControl");
    const int presets = make("presetManager");
    wire(source, 30, presetsControl, 10);
    wire(presetsControl, 40, presets, 20);  // a recall of -1 in every sample

    ASSERT_EQ(ask("_open"), "ok");
    runFor(20);  // past block 7, and past what the first blocks prepare
    takeErrors();
    countingAudioThread = true;
    std::vector<std::string> texts;
    for (int round = 0; round < 5; ++round) {
        runFor(10);
        for (const std::string& text : takeErrors()) texts.push_back(text);
    }
    countingAudioThread = false;
    ASSERT_EQ(ask("_close"), "ok");
    EXPECT_EQ(audioAllocations.load(), 0);
    EXPECT_EQ(audioExceptions.load(), 0);

    // Each round refused again in every object, with the texts they throw elsewhere.
    const std::string filterText = "filt:: 3rd input: type must between 0 and 6," + std::to_string(filter);
    const std::string portText = "port:: 2nd input: the half-time can't be negative.," + std::to_string(port);
    const std::string oscilText =
        "oscil:: 1st input: this signal is not a table. Please remove this input-wire.," + std::to_string(oscillator);
    const std::string divideText = "'/':: 2nd argument is zero.," + std::to_string(divide);
    const std::string presetText = "presetManager: there are no negative preset numbers.," + std::to_string(presets);
    std::map<std::string, int> seen;
    for (const std::string& text : texts) ++seen[text];
    for (const std::string& text : {filterText, portText, oscilText, divideText, presetText}) {
        EXPECT_GE(seen[text], 4) << text;
        seen.erase(text);
    }
    EXPECT_TRUE(seen.empty()) << seen.begin()->first;
    // The command thread still gets the thrown refusal as its reply.
    EXPECT_EQ(ask("_kon=" + std::to_string(filter) + "," + bits(9.0f) + ",2"),
              "_filt:: 3rd input: type must between 0 and 6");
#endif
}

// Each value below is one a running patch may send. Inside a delivery the
// object keeps the very text it throws anywhere else, and does not throw.
TEST_F(AudioTimeRefusal, ObjectsKeepTheTextTheyThrowElsewhere) {
    struct Case {
        const char* type;
        int input;
        float value;
    };
    const Case cases[] = {
        {"delay", 0, -1.0f},        {"delay", 0, 1e6f},        {"fracdelay", 0, 0.0f},   {"comblpf", 0, 0.0f},
        {"comblpf", 1, 2.0f},       {"allpass", 0, -1.0f},     {"comb", 0, 0.0f},        {"allpassrev", 0, 1e-7f},
        {"compressor", 0, -1.0f},   {"compressor", 3, 0.0f},   {"gain", 1, 0.0f},        {"balance", 0, 0.0f},
        {"rms", 0, 1e6f},           {"port", 1, -1.0f},        {"tline", 2, -1.0f},      {"filt", 2, 9.0f},
        {"oscil", 0, 3.0f},         {"oscil", 1, -5.0f},       {"koscil", 2, -5.0f},     {"buzz", 1, -1.0f},
        {"kphasor", 0, -1.0f},      {"aphasor", 0, -1.0f},     {"loscil", 1, -1.0f},     {"pluck", 3, 0.0f},
        {"pluck", 0, 0.0f},         {"upsamp", 1, 100.0f},     {"/", 1, 0.0f},           {"voiceAllocator", 1, 40.0f},
        {"kexprand", 1, -1.0f},     {"kpoissonrand", 1, -1.0f}, {"settune", 1, 0.0f},    {"cpsmidi", 1, -1.0f},
        {"lopass", 0, -1.0f},       {"bandpass", 1, -1.0f},    {"kgaussrand", 1, 0.0f},
        {"downsamp", 0, 3.0f},      {"sblock", 0, 3.0f},       {"fft", 2, -1.0f},        {"color2ledpar", 0, 300.0f},
        {"presetManager", 0, -1.0f}, {"presetManager", 0, 256.0f}, {"presetManager", 0, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " input " + std::to_string(c.input));
        std::string thrown;
        {
            auto object = harness::makeChecked(c.type);
            if (!object) continue;
            try {
                object->kin(c.value, c.input);
            } catch (const QelError& error) {
                thrown = error.text();
            }
        }
        EXPECT_FALSE(thrown.empty()) << "refused nothing";
        auto object = harness::makeChecked(c.type);
        refusal::Slot slot;
        const refusal::DeliveryScope delivery(slot);
        bool fired = true;
        EXPECT_NO_THROW(fired = object->kin(c.value, c.input));
        EXPECT_FALSE(fired);
        EXPECT_TRUE(slot.pending);
        EXPECT_EQ(std::string(slot.text), thrown);
    }
}

// A running patch that edits a table's size every block: the table is made
// again on the disk thread, and offline it is the size of the last value sent
// once the blocks have run.
TEST_F(AudioTimeRefusal, TableEditsInsideBlocksRemakeTheTableOffTheAudioThread) {
#if !defined(QEL_COUNTS_AUDIO_THREAD)
    GTEST_SKIP() << "needs the counting operator new";
#else
    const int table = make("table");
    ASSERT_EQ(ask(std::to_string(table) + ",-----harm 64 1 0.5"), "");
    const int edit = make("tabledit");
    wire(table, 40, edit, 20);
    const int sender = make("testSender");
    wire(sender, 40, edit, 22);  // pair 1 edits argument 0, the size: 1, 2, 3 ...
    const uint64_t first = engine_->cyclesRun();
    ASSERT_EQ(ask("_open"), "ok");
    runFor(2);
    countingAudioThread = true;
    runFor(10);
    countingAudioThread = false;
    ASSERT_EQ(ask("_close"), "ok");
    EXPECT_EQ(audioAllocations.load(), 0);
    EXPECT_EQ(audioExceptions.load(), 0);
    EXPECT_EQ(takeErrors(), std::vector<std::string>{});
    EXPECT_EQ(ask(std::to_string(table) + ",-----getsize"), std::to_string(engine_->cyclesRun() - first));
#endif
}

}  // namespace
