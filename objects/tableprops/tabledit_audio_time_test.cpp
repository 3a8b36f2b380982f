/*
 * Checks that edits delivered on the audio thread leave the heavy work to the disk thread without
 * changing the outcome. One test runs the same steps through a direct and a deferred object and
 * compares tables and refusals after each. The others stall the disk thread to look at the table
 * while edits wait, or to delete it under them. The last one tests the registry's pin alone, since
 * the edits rely on it to keep a record alive while they use it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "objects/core/disk_thread.h"
#include "objects/core/refusal.h"
#include "objects/core/table_registry.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/recording_services.h"
#include "objects/core/testing/stalled_disk.h"
#include "objects/core/testing/thread_heap.h"
#include "objects/tableprops/table_fixture.h"
#include "objects/tables/sound_test_support.h"
#include "objects/tables/table_definition.h"
#include "platform/thread.h"

void qelRegisterFamily_tableprops();

namespace {

using harness::heapCallsOnThisThread;

using tableprops::testing::Table;

std::unique_ptr<PatchObject> makeEdit(RecordingServices* services = nullptr, int id = 0) {
    // The initialiser of a function-local static runs once, so the family is registered by the
    // first call and not again.
    static const bool registered = (qelRegisterFamily_tableprops(), true);
    (void)registered;
    return harness::create("tabledit", services, id);
}

// What one delivery from inside a block did on the delivering thread.
struct Delivered {
    std::string refusal;
    size_t heapCalls = 0;
    unsigned long fileAccesses = 0;
};
// Plays one delivery as the audio thread would. The refusal lands in `slot` instead of being
// thrown, because a `DeliveryScope` is open around `kin`.
Delivered deliverInBlock(PatchObject& edit, float value, int input) {
    const harness::AsAudioThread audio;
    refusal::Slot slot;
    Delivered d;
    const size_t heap = heapCallsOnThisThread();
    const unsigned long files = platform::audioThreadFileAccesses();
    {
        const refusal::DeliveryScope delivery(slot);
        edit.kin(value, input);
    }
    // Both counts are taken before the refusal is copied into a `std::string`, since that copy may
    // allocate and would be charged to the delivery.
    d.heapCalls = heapCallsOnThisThread() - heap;
    d.fileAccesses = platform::audioThreadFileAccesses() - files;
    if (slot.pending) d.refusal = slot.text;
    return d;
}

struct Step {
    float value;
    int input;
};

// Pacing is a global setting, so the guard puts back the earlier value for the tests that follow.
struct Unpaced {
    Unpaced() : was(disk::unpaced()) { disk::setUnpaced(true); }
    ~Unpaced() { disk::setUnpaced(was); }
    bool was;
};
struct Paced {
    Paced() : was(disk::unpaced()) { disk::setUnpaced(false); }
    ~Paced() { disk::setUnpaced(was); }
    bool was;
};

// Gets the generator's own message by defining a scratch record, so the expected text isn't
// written out here and follows any change of wording.
std::string generatorText(const char* definition) {
    TableRecord scratch;
    return harness::thrownText([&] { tables::define(scratch, definition, {}); });
}

}  // namespace

// Every edit made inside a block leaves the copies, the generator and the file
// reads to the disk thread; offline the table is the one a command-time edit
// makes, at the same moment, with the same refusals.
TEST(TableditInsideABlock, OfflineEditsMakeNoHeapCallsOrFileReadsThereAndChangeTheTableAsBefore) {
    const Unpaced unpaced;
    soundtest::TempFolder folder;
    const std::string wav = folder.file("ramp.wav");
    std::string frames;
    // Each frame holds two 16-bit samples with different slopes, so the channels can't be
    // confused. The largest, 2999 * 7 = 20993, still fits a signed 16-bit value.
    for (int i = 0; i < 3000; ++i) frames += soundtest::le16(i * 7) + soundtest::le16(-i);
    soundtest::writeBytes(wav, soundtest::wavBytes(2, 22050, 16, frames));

    const struct {
        const char* name;
        std::string definition;
        std::vector<const char*> variants;
        // In the harm case, {1, 1} and {0.25, 2} make pair 0 name argument 1 and set it to 0.25.
        // Later {7, 1} names an argument beyond the three that exist, so the values after it are
        // refused. In the lineseg case two "_DWN" give 6 inputs, and input 5 is the trigger.
        std::vector<Step> steps;
    } cases[] = {
        {"sample, automatic", "sample -1 " + wav + " 0 0", {"_UP"},
         {{0, 1}, {1000, 2}, {2, 1}, {100, 2}, {3, 3}, {1, 4}, {0, 1}, {-1, 2}, {7, 1}, {1, 2}, {2, 1}, {2500, 2}}},
        {"harm, automatic", "harm 512 1 0.5", {"_UP"},
         {{1, 1}, {0.25f, 2}, {2, 3}, {0.75f, 4}, {0, 1}, {-5, 2}, {64, 2}, {7, 1}, {0.5f, 2}, {4096, 2}}},
        {"lineseg, manual", "lineseg 256 0 0 128 1 255 0", {"_DWN", "_DWN"},
         {{0, 1}, {1024, 2}, {4, 3}, {-1, 4}, {0, 5}, {9, 3}, {1, 4}, {0, 5}, {0, 1}, {-3, 2}, {0, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table atCommandTime(c.definition), inBlock(c.definition);
        ASSERT_EQ(inBlock.data(), atCommandTime.data());
        auto direct = makeEdit(), deferred = makeEdit();
        for (const char* variant : c.variants) {
            harness::say(*direct, variant);
            harness::say(*deferred, variant);
        }
        // Both tables are connected off the audio thread; only the steps below are delivered in a
        // block.
        direct->kin(atCommandTime.handle(), 0);
        deferred->kin(inBlock.handle(), 0);
        bool refusedOnce = false;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "input " << step.input << " value " << step.value);
            // The direct edit runs first and throws its refusal; the deferred one must leave the
            // same text in its slot.
            const std::string thrown = harness::kinError(*direct, step.value, step.input);
            const Delivered d = deliverInBlock(*deferred, step.value, step.input);
            refusedOnce = refusedOnce || !thrown.empty();
            EXPECT_EQ(d.refusal, thrown);
            EXPECT_EQ(d.heapCalls, 0u);
            EXPECT_EQ(d.fileAccesses, 0u);
            // Compared after every step without any waiting, which holds only because an unpaced
            // delivery returns after its edit is made.
            EXPECT_EQ(inBlock.data(), atCommandTime.data());
            EXPECT_EQ(inBlock.arguments(), atCommandTime.arguments());
        }
        // Without this, a case whose steps all succeed would pass while comparing nothing but
        // empty refusals.
        EXPECT_TRUE(refusedOnce) << "each case includes a refused edit";
    }
}

// Paced, the table keeps its content and definition while the disk thread is
// busy; then the edits are made in order, and a failed one is reported under
// the object's id with the text a command-time edit throws.
TEST(TableditInsideABlock, PacedEditsKeepTheOldTableUntilTheDiskThreadHasMadeTheNewOne) {
    const Paced paced;
    Table table("harm 512 1 0.5");
    const std::vector<float> before = table.data();
    // Declared before `edit` and so destroyed after it, because the object may still report errors
    // to it while being destroyed.
    RecordingServices services;
    auto edit = makeEdit(&services, 7);
    edit->kin(table.handle(), 0);
    {
        harness::StalledDisk stalled;
        ASSERT_TRUE(stalled.holding());
        // Only the two values enter the ring; the argument numbers are kept at once. The -5 for
        // argument 0 fails later and is put back to 512, and the 0.25 for argument 1 then
        // succeeds.
        for (const Step& step : {Step{0, 1}, Step{-5, 2}, Step{1, 1}, Step{0.25f, 2}}) {
            const Delivered d = deliverInBlock(*edit, step.value, step.input);
            EXPECT_EQ(d.refusal, "");
            EXPECT_EQ(d.heapCalls, 0u);
        }
        EXPECT_EQ(table.data(), before) << "the old table plays on";
        EXPECT_EQ(table.arguments(), (std::vector<float>{512, 1, 0.5f}));
    }
    Table expected("harm 512 0.25 0.5");
    // The deadline turns an edit that is not made into a failed comparison instead of a hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (table.data() != expected.data() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_EQ(table.data(), expected.data()) << "made by the disk thread without any further delivery";
    // Destroying the object ends its work on the disk thread, so the arguments and recorded errors
    // can be read without a race.
    edit.reset();  // after the disk thread's last pass for it
    EXPECT_EQ(table.arguments(), (std::vector<float>{512, 0.25f, 0.5f}));
    ASSERT_EQ(services.errors.size(), 1u);
    // The failing remake saw -5 with the other arguments unchanged, since the 0.25 was still
    // waiting behind it.
    EXPECT_EQ(services.errors[0].text, "tabledit:: " + generatorText("harm -5 1 0.5"));
    EXPECT_EQ(services.errors[0].id, 7);
}

// The command thread may delete a table while the disk thread still has edits
// for it: those are dropped, and nothing touches the freed record.
TEST(TableditInsideABlock, ATableDeletedWhileItsEditsWaitIsLeftAlone) {
    const Paced paced;
    auto edit = makeEdit();
    auto table = std::make_unique<Table>("harm 512 1 0.5");
    edit->kin(table->handle(), 0);
    {
        harness::StalledDisk stalled;
        ASSERT_TRUE(stalled.holding());
        // No argument number was sent, so pair 0 still names its default, argument 0.
        EXPECT_EQ(deliverInBlock(*edit, 0.5f, 2).refusal, "");
        // Deleted while the disk is stalled, so the queued edit is left with the handle of a table
        // that is gone.
        table.reset();
    }
    auto other = std::make_unique<Table>("harm 64 1");  // may reuse the freed slot
    const std::vector<float> otherBefore = other->data();
    // The destructor makes whatever is still queued, so by the comparison below the edit has met
    // its missing table.
    edit.reset();
    EXPECT_EQ(other->data(), otherBefore);
}

// A pinned record outlives its deletion until the pin is given back; a pin of
// a table that is gone is empty.
TEST(TableRegistryPin, DeletionWaitsForThePinAndPinsOfGoneTablesAreEmpty) {
    auto table = std::make_unique<Table>("harm 64 1");
    const float handle = table->handle();
    std::atomic<bool> pinned{false}, unpin{false};
    std::thread holder([&] {
        const TableRegistry::Pin pin(handle);
        EXPECT_EQ(pin.get(), &table->record());
        pinned = true;
        while (!unpin) std::this_thread::yield();
        // Read through the pin and not through `table`, which the deleter thread is resetting
        // meanwhile.
        EXPECT_EQ(pin->size(), 64) << "still whole while pinned";
    });
    while (!pinned) std::this_thread::yield();
    std::atomic<bool> deleted{false};
    // Started only once `pinned` is set; otherwise the deletion could win the race and the holder
    // would find no table.
    std::thread deleter([&] {
        table.reset();
        deleted = true;
    });
    // Gives a deletion that ignores the pin 100 milliseconds to show itself; a correct one is
    // still blocked when the time is up.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!deleted && std::chrono::steady_clock::now() < settle) std::this_thread::yield();
    EXPECT_FALSE(deleted) << "the deletion went ahead under a pin";
    unpin = true;
    holder.join();
    deleter.join();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(TableRegistry::Pin(handle)) << "gone";
    // Ordinary numbers that are no table's handle must give an empty pin as well.
    EXPECT_FALSE(TableRegistry::Pin(0.0f));
    EXPECT_FALSE(TableRegistry::Pin(1.5f));
}
