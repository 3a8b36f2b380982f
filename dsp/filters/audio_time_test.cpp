#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dsp/filters/filter_test_support.h"
#include "dsp/filters/firt_fast.h"
#include "dsp/filters/table_filters.h"
#include "objects/core/disk_thread.h"
#include "objects/core/qel_error.h"
#include "objects/core/testing/stalled_disk.h"
#include "objects/core/testing/thread_heap.h"

namespace filters {
namespace {

using namespace filters::testing;
using harness::AsAudioThread;
using harness::heapCallsOnThisThread;
using harness::StalledDisk;

// A signal cut into blocks, and the output an object makes of it, block by
// block, with the buffers made up front.
struct Blocks {
    Blocks(int block, size_t count) : block(block), input(whiteNoise(size_t(block) * count, 9)), output(input.size()) {}
    // Block k through the object; the heap calls this thread made meanwhile.
    size_t run(PatchObject& object, size_t k) {
        float* ins[1] = {input.data() + k * size_t(block)};
        float* outs[1] = {output.data() + k * size_t(block)};
        const size_t before = heapCallsOnThisThread();
        object.process(ins, outs);
        return heapCallsOnThisThread() - before;
    }
    int block;
    std::vector<float> input, output;
};

// The text a table sent to the object raises, and the heap calls it made.
struct Sent {
    std::string error;
    size_t heapCalls = 0;
};
Sent send(PatchObject& object, float value, int index = 0) {
    Sent sent;
    const size_t before = heapCallsOnThisThread();
    try {
        object.kin(value, index);
    } catch (const QelError& e) {
        sent.heapCalls = heapCallsOnThisThread() - before;
        sent.error = e.text();
        return sent;
    }
    sent.heapCalls = heapCallsOnThisThread() - before;
    return sent;
}

struct UnpacedFor {
    explicit UnpacedFor(bool unpaced) : before(disk::unpaced()) { disk::setUnpaced(unpaced); }
    ~UnpacedFor() { disk::setUnpaced(before); }
    bool before;
};

// Tables sent from inside a block of an offline render: the buffers are made
// and freed on the disk thread while the audio thread waits, and every sample
// is the one a table sent from the command thread gives. Covers growing,
// tables within the buffers, forgetting the table and a refused size.
TEST(FirtFast, TablesSentAtAudioTimeMakeNoHeapCallsThereAndKeepTheSamples) {
    UnpacedFor offline(true);
    WiredTable a(whiteNoise(4, 1)), b(whiteNoise(300, 2)), c(whiteNoise(1000, 3));
    WiredTable huge(std::vector<float>(300000, 0.5f));  // beyond ten minutes at 1000 Hz
    const char* const kNoMemory = "firtFast:: sorry, not enough memory available.";
    struct Step {
        float value;
        const char* error;
    };
    const std::vector<Step> steps = {{a.handle(), ""}, {b.handle(), ""},        {a.handle(), ""},
                                     {0.0f, ""},       {c.handle(), ""},        {b.handle(), ""},
                                     {huge.handle(), kNoMemory}, {b.handle(), ""}, {c.handle(), ""}};
    const size_t perStep = 40;
    FirtFast reference, atAudioTime;
    Blocks expected(64, perStep * steps.size()), got(64, perStep * steps.size());
    for (FirtFast* object : {&reference, &atAudioTime}) {
        object->setbuffersize(64);
        object->setsamplerate(1000);
    }
    size_t k = 0, heapCalls = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        EXPECT_EQ(send(reference, step.value).error, step.error);
        for (size_t i = 0; i < perStep; ++i) expected.run(reference, k + i);
        Sent sent;
        {
            AsAudioThread audio;
            sent = send(atAudioTime, step.value);
            heapCalls += sent.heapCalls;
            for (size_t i = 0; i < perStep; ++i) heapCalls += got.run(atAudioTime, k + i);
        }
        EXPECT_EQ(sent.error, step.error);
        EXPECT_EQ(atAudioTime.blockLength(), reference.blockLength());
        EXPECT_FALSE(atAudioTime.awaitingBuffers());
        k += perStep;
    }
    EXPECT_EQ(heapCalls, 0u);
    EXPECT_EQ(got.output, expected.output);
    EXPECT_NE(got.output, std::vector<float>(got.output.size(), 0.0f));
}

// A paced cycle never waits: the previous table goes on until the buffers
// are there, then the new one takes over at a block start exactly as if it
// had been sent from the command thread before that block.
TEST(FirtFast, APacedCycleFiltersWithThePreviousTableUntilTheNewBuffersAreReady) {
    UnpacedFor paced(false);
    WiredTable small(whiteNoise(4, 1)), large(whiteNoise(300, 2));
    const size_t blocks = 200, stalled = 20;
    FirtFast reference, atAudioTime;
    Blocks expected(64, blocks), got(64, blocks);
    for (FirtFast* object : {&reference, &atAudioTime}) {
        object->setbuffersize(64);
        object->kin(small.handle(), 0);
    }
    size_t k = 0, heapCalls = 0, swappedAt = 0;
    {
        StalledDisk disk;
        ASSERT_TRUE(disk.holding());
        AsAudioThread audio;
        const Sent sent = send(atAudioTime, large.handle());
        heapCalls += sent.heapCalls;
        EXPECT_EQ(sent.error, "");
        EXPECT_TRUE(atAudioTime.awaitingBuffers());
        for (; k < stalled; ++k) heapCalls += got.run(atAudioTime, k);
        EXPECT_EQ(atAudioTime.blockLength(), 4);
        EXPECT_TRUE(atAudioTime.awaitingBuffers());
    }
    {
        AsAudioThread audio;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (; k < blocks && swappedAt == 0; ++k) {
            heapCalls += got.run(atAudioTime, k);
            if (!atAudioTime.awaitingBuffers()) swappedAt = k;
            else if (std::chrono::steady_clock::now() > limit) break;
            else std::this_thread::yield();
        }
        for (; k < blocks; ++k) heapCalls += got.run(atAudioTime, k);
    }
    ASSERT_GE(swappedAt, stalled);
    ASSERT_LT(swappedAt, blocks - 20);  // enough blocks with the new table to compare
    EXPECT_EQ(atAudioTime.blockLength(), 300);
    EXPECT_EQ(heapCalls, 0u);
    for (k = 0; k < swappedAt; ++k) expected.run(reference, k);
    reference.kin(large.handle(), 0);
    for (; k < blocks; ++k) expected.run(reference, k);
    EXPECT_EQ(got.output, expected.output);
}

// Small coefficients keep `iirt` stable for any length.
std::vector<float> gentle(size_t size, unsigned seed) {
    std::vector<float> values = whiteNoise(size, seed);
    for (float& v : values) v *= 0.5f / float(size);
    return values;
}

struct TableFilterCase {
    const char* name;
    std::unique_ptr<TableFilter> (*make)();
};
const TableFilterCase kTableFilters[] = {
    {"firt", [] { return std::unique_ptr<TableFilter>(new Firt); }},
    {"iirt", [] { return std::unique_ptr<TableFilter>(new Iirt); }},
};

// Tables and orders sent from inside a block of an offline render grow the
// history on the disk thread; the samples are those of values sent from the
// command thread.
TEST(TableFilters, ValuesSentAtAudioTimeMakeNoHeapCallsThereAndKeepTheSamples) {
    UnpacedFor offline(true);
    WiredTable a(gentle(4, 1)), b(gentle(300, 2)), c(gentle(1000, 3));
    struct Step {
        int input;
        float value;
    };
    const std::vector<Step> steps = {{1, 8.0f},    {0, a.handle()}, {0, b.handle()}, {1, 300.0f},
                                     {0, c.handle()}, {1, 2000.0f}, {0, 0.0f},       {0, b.handle()}};
    const size_t perStep = 20;
    for (const TableFilterCase& type : kTableFilters) {
        SCOPED_TRACE(type.name);
        const std::unique_ptr<TableFilter> reference = type.make(), atAudioTime = type.make();
        Blocks expected(64, perStep * steps.size()), got(64, perStep * steps.size());
        reference->setbuffersize(64);
        atAudioTime->setbuffersize(64);
        size_t k = 0, heapCalls = 0;
        for (const Step& step : steps) {
            // A second table raises the warning and is used, on either thread.
            const std::string error = send(*reference, step.value, step.input).error;
            for (size_t i = 0; i < perStep; ++i) expected.run(*reference, k + i);
            Sent sent;
            {
                AsAudioThread audio;
                sent = send(*atAudioTime, step.value, step.input);
                heapCalls += sent.heapCalls;
                for (size_t i = 0; i < perStep; ++i) heapCalls += got.run(*atAudioTime, k + i);
            }
            EXPECT_EQ(sent.error, error);
            EXPECT_EQ(atAudioTime->historyLength(), reference->historyLength()) << step.value;
            k += perStep;
        }
        EXPECT_EQ(atAudioTime->historyLength(), 2000);
        EXPECT_EQ(heapCalls, 0u);
        EXPECT_EQ(got.output, expected.output);
        EXPECT_NE(got.output, std::vector<float>(got.output.size(), 0.0f));
    }
}

// A paced cycle goes on with the history there is and takes the longer one
// at a block start, as if the value had come from the command thread then.
TEST(TableFilters, APacedCycleKeepsTheHistoryThereIsUntilTheLongerOneIsReady) {
    UnpacedFor paced(false);
    WiredTable table(gentle(300, 2));
    const size_t blocks = 120, stalled = 20;
    for (const TableFilterCase& type : kTableFilters) {
        SCOPED_TRACE(type.name);
        const std::unique_ptr<TableFilter> reference = type.make(), atAudioTime = type.make();
        Blocks expected(64, blocks), got(64, blocks);
        for (TableFilter* object : {reference.get(), atAudioTime.get()}) {
            object->setbuffersize(64);
            EXPECT_EQ(send(*object, 300.0f, 1).error, "");
            EXPECT_EQ(send(*object, table.handle(), 0).error, "");
        }
        size_t k = 0, heapCalls = 0, swappedAt = 0;
        {
            StalledDisk disk;
            ASSERT_TRUE(disk.holding());
            AsAudioThread audio;
            heapCalls += send(*atAudioTime, 1000.0f, 1).heapCalls;
            for (; k < stalled; ++k) heapCalls += got.run(*atAudioTime, k);
            EXPECT_TRUE(atAudioTime->awaitingHistory());
            EXPECT_EQ(atAudioTime->historyLength(), 300);
        }
        {
            AsAudioThread audio;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (; k < blocks && swappedAt == 0; ++k) {
                heapCalls += got.run(*atAudioTime, k);
                if (!atAudioTime->awaitingHistory()) swappedAt = k;
                else if (std::chrono::steady_clock::now() > limit) break;
                else std::this_thread::yield();
            }
            for (; k < blocks; ++k) heapCalls += got.run(*atAudioTime, k);
        }
        ASSERT_GE(swappedAt, stalled);
        ASSERT_LT(swappedAt, blocks - 20);
        EXPECT_EQ(atAudioTime->historyLength(), 1000);
        EXPECT_EQ(heapCalls, 0u);
        for (k = 0; k < swappedAt; ++k) expected.run(*reference, k);
        reference->kin(1000.0f, 1);
        for (; k < blocks; ++k) expected.run(*reference, k);
        EXPECT_EQ(got.output, expected.output);
    }
}

}  // namespace
}  // namespace filters
