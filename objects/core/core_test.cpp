/*
 * Checks the building blocks that objects share: table handles and the inputs that receive them,
 * the locks on tables, the ring of pending output values and the reading of numbers and words from
 * text. A handle is a float that the registry maps back to its record, and TableInput applies its
 * rules on top of that lookup. The registry and the ring are shared by all tests in the program,
 * so tests remove the handles they add and discard pending entries before they write.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "objects/core/kout_ring.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_input.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "objects/core/text.h"

TEST(TableHandles, AreNormalPositiveFloatsAndStaleHandlesNeverMatch) {
    float stale;
    {
        // The inner scope destroys the first record, which frees its slot for the second.
        TableRecord first;
        TableRegistry::add(first.handle());
        stale = first.handle();
        // A handle must not be zero, since 0.0f at a table input means that the table is
        // disconnected.
        EXPECT_EQ(std::fpclassify(stale), FP_NORMAL);
        EXPECT_GT(stale, 0.0f);
        EXPECT_EQ(TableRegistry::lookup(stale), &first);
        TableRegistry::remove(first.handle());
        EXPECT_EQ(TableRegistry::lookup(stale), nullptr);
    }
    TableRecord second;  // takes the same slot with a new generation
    TableRegistry::add(second.handle());
    // Compared as bits, because the generation is part of the bit pattern.
    EXPECT_NE(TableRegistry::bitsOf(second.handle()), TableRegistry::bitsOf(stale));
    EXPECT_EQ(TableRegistry::lookup(stale), nullptr);
    EXPECT_EQ(TableRegistry::lookup(second.handle()), &second);
    TableRegistry::remove(second.handle());
}

TEST(TableHandles, UnregisteredAndForeignValuesAreNotTables) {
    TableRecord record;
    EXPECT_EQ(TableRegistry::lookup(record.handle()), nullptr);  // not added yet
    EXPECT_EQ(TableRegistry::lookup(0.0f), nullptr);
    EXPECT_EQ(TableRegistry::lookup(1.0f), nullptr);
    EXPECT_EQ(TableRegistry::lookup(std::nanf("")), nullptr);
}

TEST(TableHandles, TheTableBeyondCapacityIsRefusedWithAText) {
    std::vector<std::unique_ptr<TableRecord>> records;
    // Counting from the records already alive keeps the test independent of what else holds a
    // slot.
    const int before = TableRegistry::liveCount();
    // Creating a record takes the slot even though none of them is added to the registry.
    for (int i = before; i < TableRegistry::kCapacity; ++i) records.push_back(std::make_unique<TableRecord>());
    try {
        TableRecord oneTooMany;
        FAIL() << "the table beyond capacity was accepted";
    } catch (const QelError& error) {
        EXPECT_NE(std::strstr(error.text(), "1024"), nullptr);
    }
    // Giving one record back makes room for exactly one more.
    records.pop_back();
    EXPECT_NO_THROW(TableRecord fits);
}

TEST(TableInputRules, ClearRefuseWarnAndKeep) {
    TableRecord a, b;
    TableRegistry::add(a.handle());
    TableRegistry::add(b.handle());
    TableInput input;
    input.receive(a.handle(), "not a table", "two tables");
    EXPECT_EQ(input.record(), &a);
    EXPECT_NO_THROW(input.receive(a.handle(), "not a table", "two tables"));  // same table again

    try { input.receive(3.0f, "not a table", "two tables"); FAIL(); }
    catch (const QelError& e) { EXPECT_STREQ(e.text(), "not a table"); }
    // A value that is no table is refused without disturbing the connection.
    EXPECT_EQ(input.record(), &a);  // kept

    try { input.receive(b.handle(), "not a table", "two tables"); FAIL(); }
    catch (const QelError& e) { EXPECT_STREQ(e.text(), "two tables"); }
    // The second text is only a warning: it is raised although the input has already switched to
    // b.
    EXPECT_EQ(input.record(), &b);  // the new table stays in force

    input.receive(0.0f, "not a table", "two tables");
    EXPECT_FALSE(input.connected());
    TableRegistry::remove(b.handle());
    // After the disconnect a different table is accepted without the warning; a throw here would
    // fail the test.
    input.receive(a.handle(), "x", "y");
    TableRegistry::remove(a.handle());
    // The input notices the removal by itself, with no further receive().
    EXPECT_EQ(input.record(), nullptr);  // a table that left the registry is gone
}

TEST(TableInputRules, InsideADeliveryARefusalIsKeptAndTheRulesStayTheSame) {
    TableRecord a, b;
    TableRegistry::add(a.handle());
    TableRegistry::add(b.handle());
    TableInput input;
    refusal::Slot slot;
    {
        // While this scope lives, a refusal goes into the slot and accept() returns false where it
        // would otherwise throw.
        const refusal::DeliveryScope delivery(slot);
        EXPECT_TRUE(input.accept(a.handle(), "not a table", "two tables"));
        EXPECT_FALSE(slot.pending);
        EXPECT_FALSE(input.accept(3.0f, "not a table", "two tables"));
        EXPECT_STREQ(slot.text, "not a table");
        EXPECT_EQ(input.record(), &a);  // kept
        // The slot keeps its first refusal, so it has to be emptied before the next one can be
        // seen.
        slot.clear();
        EXPECT_FALSE(input.accept(b.handle(), "not a table", "two tables"));
        EXPECT_STREQ(slot.text, "two tables");
        EXPECT_EQ(input.record(), &b);  // the new table stays in force
        EXPECT_FALSE(input.accept(3.0f, "later", "later"));
        EXPECT_STREQ(slot.text, "two tables");  // the first refusal of a delivery is the one kept
    }
    // Outside a delivery the refusal is thrown.
    try { (void)input.accept(a.handle(), "not a table", "two tables"); FAIL(); }
    catch (const QelError& e) { EXPECT_STREQ(e.text(), "two tables"); }
    // The switch to a took effect although accept() threw.
    EXPECT_EQ(input.record(), &a);
    TableRegistry::remove(a.handle());
    TableRegistry::remove(b.handle());
}

TEST(TableLocksOrder, SameTableTwiceIsReentrant) {
    TableRecord a;
    // The same record three times and a null pointer: the constructor has to get through without
    // blocking on itself.
    TableLocks locks(&a, &a, nullptr, &a);
    EXPECT_TRUE(a.lock.try_lock());  // same thread may take it again
    // Balances the extra try_lock; the locks object releases its own share.
    a.lock.unlock();
}

namespace {
// Takes one reply's worth of entries, each written as "id,bits," with the float given as the
// integer of its bit pattern.
std::string drain() {
    char reply[text::kBufferSize];
    KoutRing::instance().drain(reply, sizeof reply);
    return reply;
}
}  // namespace

TEST(KoutRingBehaviour, CoalescesPerObjectAndKeepsOrder) {
    KoutRing::instance().discardPending();
    KoutRing& ring = KoutRing::instance();
    ring.write(3, 1.0f);
    ring.write(7, 2.0f);
    ring.write(3, -1.0f);  // overwrites the pending value of 3 in its place
    // 1073741824 is the bit pattern of 2.0f. Object 3 stays ahead of 7 because its new value took
    // over the old place.
    EXPECT_EQ(drain(), "3," + std::to_string(text::bitsAsInt(-1.0f)) + ",7,1073741824,");
    EXPECT_EQ(drain(), "");
}

TEST(KoutRingBehaviour, DrainStopsNearAThousandCharactersAndWrapsAround) {
    KoutRing& ring = KoutRing::instance();
    ring.discardPending();
    // Many rounds push the positions across the end of the cell array.
    for (int round = 0; round < 12; ++round) {
        for (int id = 0; id < 200; ++id) ring.write(id, float(round));
        std::string all;
        int replies = 0;
        for (std::string piece = drain(); !piece.empty(); piece = drain()) {
            // The limit is checked between entries, so a reply may exceed 1000 characters by its
            // last entry.
            EXPECT_LT(piece.size(), 1000u + 30u);
            all += piece;
            ++replies;
        }
        // Even round 0, where each value prints as "0", needs 490 digits of ids plus 200 * 3 other
        // characters, 1090 in all.
        EXPECT_GT(replies, 1);
        int entries = 0;
        for (char c : all) entries += c == ',';
        // Each of the 200 entries has two commas.
        EXPECT_EQ(entries, 400);  // every object once, none lost
    }
}

TEST(TextReading, NumbersFollowTheRequestRules) {
    struct Case { const char* text; int32_t value; } cases[] = {
        {"  42abc", 42}, {"-7", -7}, {"+5", 5}, {"abc", 0}, {"", 0},
        {"99999999999999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(text::readInt(c.text), c.value) << c.text;
    // Signed and unsigned spellings of one bit pattern give the same control value.
    EXPECT_EQ(text::bitsAsInt(text::readControlValue("-1082130432")), text::bitsAsInt(-1.0f));
    // 3212836864 is 2^32 - 1082130432, the unsigned reading of the same 32 bits.
    EXPECT_EQ(text::bitsAsInt(text::readControlValue("3212836864")), text::bitsAsInt(-1.0f));
    EXPECT_EQ(text::readControlValue("1065353216"), 1.0f);
}

TEST(TextReading, WordsSplitOnRunsOfBlanks) {
    EXPECT_EQ(text::words("  set  3 0.5 "), (std::vector<std::string>{"set", "3", "0.5"}));
    EXPECT_TRUE(text::words("").empty());
}

TEST(KoutRingBehaviour, AppendedPairsStayWholeAndInOrder) {
    KoutRing& ring = KoutRing::instance();
    ring.discardPending();
    ring.append(5, 0.5f);
    ring.append(5, 1.0f);  // the input number that belongs to the value before
    // append() never merges, so 5 is pending twice; write() replaces the first value, 0.5, and
    // leaves the appended 1.0 behind it.
    ring.write(5, 2.0f);   // a merging write finds the first pending entry of 5
    EXPECT_EQ(drain(), "5,1073741824,5,1065353216,");
}
