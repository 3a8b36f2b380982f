// The `table` object: its commands, its table inputs, installing content
// under the lock, and making content again from the kept arguments.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "objects/core/qel_error.h"
#include "objects/core/table_registry.h"
#include "objects/core/text.h"
#include "objects/tables/sound_file_folder.h"
#include "objects/tables/table_definition.h"
#include "objects/tables/table_object.h"

// Declared by hand for the registry test below, which calls it before creating a "table" by name.
void qelRegisterFamily_tables();

namespace {

using tables::TableObject;

// A table object made as the engine makes one: registered while it lives.
struct Table {
    TableObject object{ObjectContext{}};
    // The object is built before this body runs, and the destructor body runs before the object
    // goes, so the registry does not keep the handle of a destroyed record.
    Table() { TableRegistry::add(handle()); }
    ~Table() { TableRegistry::remove(handle()); }
    float handle() {
        float value = 0;
        object.kout(&value, 0);
        return value;
    }
};

// Sends a command; returns the reply ("" for none) or "_" and the thrown text.
std::string send(PatchObject& object, const std::string& command) {
    // The reply is written over the command, so the buffer needs the full reply size, however
    // short the command.
    char buffer[text::kBufferSize];
    std::snprintf(buffer, sizeof buffer, "%s", command.c_str());
    try {
        // No reply and an empty reply both come back as "", so tests using this helper cannot tell
        // them apart.
        return object.conversate(buffer) ? std::string(buffer) : std::string();
    } catch (const QelError& e) {
        return std::string("_") + e.text();
    }
}

TEST(TableObject, StartsAsSixteenZerosAndAnswersTheReadCommands) {
    Table t;
    EXPECT_EQ(t.object.kouts, 1);
    EXPECT_EQ(t.object.kins, 0);
    EXPECT_EQ(t.object.ains + t.object.aouts, 0);
    EXPECT_EQ(send(t.object, "getsize"), "16");
    EXPECT_EQ(send(t.object, "getpos 15"), "0");
    EXPECT_EQ(send(t.object, "getpos 16"), "_error");
    EXPECT_EQ(send(t.object, "getpos -1"), "_error");
    EXPECT_EQ(send(t.object, "set 3 0.5"), "");
    EXPECT_EQ(send(t.object, "getpos 3"), "0.5");
    // The fraction is dropped, so 3.9 reads index 3.
    EXPECT_EQ(send(t.object, "getpos 3.9"), "0.5");
    EXPECT_EQ(send(t.object, "set -1 0"), "_table:: out of bounds ");
    EXPECT_EQ(send(t.object, "set 16 0"), "_table:: out of bounds ");
    EXPECT_EQ(send(t.object, "set 2"), "");  // a missing value reads as 0
    EXPECT_EQ(send(t.object, "getmulti 3 0 3"), "0.5 0 0.5 ");
    // One bad index fails the whole request, although index 0 alone would be answered.
    EXPECT_EQ(send(t.object, "getmulti 0 16"), "_error");
    EXPECT_EQ(send(t.object, "getmulti"), "");
    EXPECT_EQ(send(t.object, "data 3 1 2 3"), "");
    EXPECT_EQ(send(t.object, "getmulti 0 1 2"), "1 2 3 ");
    EXPECT_EQ(send(t.object, "set 1 123456789"), "");
    // Replies carry six significant digits, so 123456789 comes back rounded.
    EXPECT_EQ(send(t.object, "getpos 1"), "1.23457e+08");
}

TEST(TableObject, SetStampsTheChange) {
    Table t;
    // Construction has already stamped the record, so the stamp is cleared first to show that
    // "set" itself writes one.
    t.object.record().lastChange = 0;
    send(t.object, "set 0 1");
    EXPECT_NE(t.object.record().lastChange, 0u);
}

TEST(TableObject, ReadsOutThePiecesOfTheTable) {
    Table t;
    EXPECT_EQ(send(t.object, "getreset"), "");
    // All 16 values fit in the first piece, which leaves the cursor at the end; the next "get" has
    // nothing to send.
    EXPECT_EQ(send(t.object, "get"), "data,16,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(send(t.object, "get"), "");

    // With a comma and at least one digit each, 3000 values need at least 6000 characters, so the
    // read-out must take several pieces.
    send(t.object, "lineseg 3000 0 0 2999 -1.5");
    send(t.object, "getreset");
    std::string joined;
    int pieces = 0;
    for (std::string piece; !(piece = send(t.object, "get")).empty(); ++pieces) {
        if (pieces == 0) {
            EXPECT_EQ(piece.rfind("data,3000,", 0), 0u);
        }
        // The first piece fills up to the 2000-character limit because plenty of values remain.
        // Later pieces get no lower bound, since the last one may be short.
        EXPECT_GE(piece.size(), pieces == 0 ? 2000u : 0u);
        EXPECT_LE(piece.size(), 2047u);
        joined += piece;
        // Ends the test if the cursor stops advancing, which would otherwise loop without end.
        ASSERT_LT(pieces, 100);
    }
    EXPECT_GT(pieces, 5);
    // Built in one go from the samples, so a value lost, repeated or wrongly separated at a piece
    // border shows as a difference.
    std::string expected = "data,3000";
    char value[32];
    for (float sample : t.object.record().data) {
        std::snprintf(value, sizeof value, ",%.6g", sample);
        expected += value;
    }
    EXPECT_EQ(joined, expected);

    // A table redefined smaller than the cursor has nothing more to read.
    send(t.object, "getreset");
    // Moves the cursor far beyond 4 before the table shrinks to that size.
    send(t.object, "get");
    send(t.object, "empty 4");
    EXPECT_EQ(send(t.object, "get"), "");
}

TEST(TableObject, GetmultiStopsBeforeTheReplyOverflows) {
    Table t;
    send(t.object, "data 1 -1.23456789e38");  // prints as "-1.23457e+38 ", 13 characters
    std::string request = "getmulti";
    // The request is 8 + 300 × 2 = 608 characters and fits the buffer, while the full answer would
    // need 300 × 13 = 3900.
    for (int i = 0; i < 300; ++i) request += " 0";
    const std::string reply = send(t.object, request);
    EXPECT_EQ(reply.size(), 157u * 13u);  // 158 values would pass 2047 characters
    EXPECT_EQ(reply.substr(0, 26), "-1.23457e+38 -1.23457e+38 ");
}

TEST(TableObject, AnEmptyTableReadsAsZero) {
    Table t;
    // A size of 0.3 gives a table without samples and no error.
    send(t.object, "random 0.3 1 0 1");
    EXPECT_EQ(send(t.object, "getsize"), "0");
    EXPECT_EQ(send(t.object, "getpos 5"), "0");
    EXPECT_EQ(send(t.object, "getmulti 1 2"), "0");
    send(t.object, "getreset");
    EXPECT_EQ(send(t.object, "get"), "");
    // Reading an empty table gives 0, but writing to it is still refused.
    EXPECT_EQ(send(t.object, "set 0 1"), "_table:: out of bounds ");
    EXPECT_EQ(t.object.record().loopEnd, 0.0f);  // never −1
}

TEST(TableObject, AFailedDefinitionKeepsTheContent) {
    Table t;
    TableRecord& r = t.object.record();
    send(t.object, "harm 8 1 0.5");
    r.sampleRate = 22050;
    r.baseFreq = 261.6f;
    // This value, like the sample rate above, is not what the definition produced, so an unwanted
    // reinstall would show in the comparisons below.
    send(t.object, "set 2 7");
    const std::vector<float> before = r.data;
    const uint32_t stamp = r.lastChange;
    // The failures come from different stages: "empty" has too few words, "harmonics" is no known
    // name because "harm" is not followed by a blank, and the others fail inside their generators,
    // `concat` for want of connected tables.
    for (const char* failing : {"lineseg 4 0 0 4 1", "empty", "harmonics 8 1", "sample -1 x.wav", "concat 3"})
        EXPECT_NE(send(t.object, failing).rfind("_table", 0), std::string::npos) << failing;
    EXPECT_EQ(r.data, before);
    EXPECT_EQ(r.sampleRate, 22050);
    // An unchanged stamp shows that the failed definitions did not mark the record as changed.
    EXPECT_EQ(r.lastChange, stamp);
    EXPECT_EQ(r.generator, tables::kHarm);
    // The size 8 and the two values 1 and 0.5.
    ASSERT_EQ(r.arguments.size(), 3u);
    EXPECT_FLOAT_EQ(r.arguments[2].value, 0.5f);

    // A definition that succeeds keeps sample rate, base frequency and loop points.
    r.loopStart = 2;
    r.loopEnd = 5;
    EXPECT_EQ(send(t.object, "empty,8"), "");
    EXPECT_EQ(send(t.object, "getsize"), "8");
    EXPECT_EQ(r.sampleRate, 22050);
    EXPECT_FLOAT_EQ(r.baseFreq, 261.6f);
    EXPECT_EQ(r.loopStart, 2.0f);
    EXPECT_EQ(r.loopEnd, 5.0f);
    EXPECT_EQ(r.generator, tables::kEmpty);
}

TEST(TableObject, ShrinkingPullsTheLoopPointsIn) {
    struct Case {
        float loopStart, loopEnd;
        const char* definition;
        float newStart, newEnd;
    } const cases[] = {
        {10, 14.7f, "empty 8", 0, 7},     // both beyond the end
        {7.5f, 7.9f, "empty 8", 7.5f, 7.9f},  // inside: loop end 7.9 truncates to 7
        {8, 8, "empty 8", 0, 7},          // on the end is beyond it
        {3, 12, "empty 32", 3, 12},       // growing moves nothing
    };
    for (const Case& c : cases) {
        // Each case starts from a new table of 16 samples, so loop points moved by one case cannot
        // affect the next.
        Table t;
        TableRecord& r = t.object.record();
        r.loopStart = c.loopStart;
        r.loopEnd = c.loopEnd;
        send(t.object, c.definition);
        EXPECT_EQ(r.loopStart, c.newStart) << c.loopStart << " " << c.definition;
        EXPECT_EQ(r.loopEnd, c.newEnd) << c.loopEnd << " " << c.definition;
    }
}

TEST(TableObject, TableInputsFollowTheSharedRules) {
    Table t, a, b;
    EXPECT_FALSE(t.object.kin(a.handle(), 0));  // no input yet: ignored
    // Twelve requests stop at the limit of nine; the eight removals that follow leave one input.
    for (int i = 0; i < 12; ++i) send(t.object, "_UP");
    EXPECT_EQ(t.object.kins, 9);
    for (int i = 0; i < 8; ++i) send(t.object, "_DWN");
    EXPECT_EQ(t.object.kins, 1);

    EXPECT_FALSE(t.object.kin(a.handle(), 0));
    try {
        t.object.kin(1234.5f, 0);
        // Reached only if the call did not throw, which makes a missing exception a failure.
        ADD_FAILURE() << "a number was taken for a table";
    } catch (const QelError& e) {
        EXPECT_STREQ(e.text(), "table:: this signal is not a table. Please remove this input-wire.");
    }
    try {
        // The warning is thrown although the new table is taken, as the `concat` below shows by
        // reading 6 from it.
        t.object.kin(b.handle(), 0);
        ADD_FAILURE() << "no warning for a second table";
    } catch (const QelError& e) {
        EXPECT_STREQ(e.text(),
                     "table:: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
                     "disconnect, none is used.");
    }
    send(a.object, "data 1 5");
    send(b.object, "data 1 6");
    send(t.object, "concat 0");
    EXPECT_EQ(t.object.record().data, std::vector<float>({6}));  // the second table is in force

    // A value of 0 is a disconnect. It leaves the input empty rather than going back to the first
    // table.
    EXPECT_FALSE(t.object.kin(0.0f, 0));
    EXPECT_EQ(send(t.object, "concat 0"), "_table:: concat: no tables are given as argument.");

    // An input taken away forgets its table.
    t.object.kin(a.handle(), 0);
    send(t.object, "_DWN");
    send(t.object, "_UP");
    EXPECT_EQ(send(t.object, "concat 0"), "_table:: concat: no tables are given as argument.");

    float value = 0;
    EXPECT_TRUE(t.object.kout(&value, 0));
    // The published handle must lead back to this object's own record.
    EXPECT_EQ(TableRegistry::lookup(value), &t.object.record());
    EXPECT_FALSE(t.object.kout(&value, 1));
}

TEST(TableObject, ConcatJoinsTheTablesOfItsInputs) {
    Table t, a, b;
    send(a.object, "data 2 1 2");
    send(b.object, "data 2 3 4");
    send(t.object, "_UP");
    send(t.object, "_UP");
    // The third input stays without a table and ends the list, so just the first two are joined.
    send(t.object, "_UP");
    t.object.kin(a.handle(), 0);
    t.object.kin(b.handle(), 1);

    struct Case {
        const char* definition;
        std::vector<float> samples;
    } const cases[] = {
        {"concat 3", {1, 2, 3}},
        {"concat 0", {1, 2, 3, 4}},
        {"concat,-1", {1, 2, 3, 4}},
        {"concat 6 99 98", {1, 2, 3, 4, 0, 0}},  // further words are replaced by the inputs
        {"concat 2.6", {1, 2, 3}},
    };
    // The two inputs hold four samples. Size 3 cuts them, 0 and -1 take the joined length, 6 fills
    // up with zeros, and 2.6 gives three samples.
    for (const Case& c : cases) {
        EXPECT_EQ(send(t.object, c.definition), "") << c.definition;
        EXPECT_EQ(t.object.record().data, c.samples) << c.definition;
    }
    // The last case kept its size and the two input handles, not the words of the text.
    ASSERT_EQ(t.object.record().arguments.size(), 3u);
    EXPECT_EQ(t.object.record().arguments[1].table, a.handle());

    // The inputs are taken from input 0 up to the first one without a table.
    t.object.kin(0.0f, 0);
    EXPECT_EQ(send(t.object, "concat 0"), "_table:: concat: no tables are given as argument.");

    // A table may take in its own content: the generator reads the old one.
    t.object.kin(t.handle(), 0);
    send(t.object, "data 2 5 6");
    send(t.object, "concat 0");
    // Its own 5 and 6 come first, then 3 and 4 from input 1. This works because the result is
    // built in a scratch and replaces the old samples only when finished.
    EXPECT_EQ(t.object.record().data, std::vector<float>({5, 6, 3, 4}));
}

TEST(TableObject, RemakeUsesTheChangedArgumentsAndKeepsThem) {
    Table t, fresh;
    send(t.object, "harm 512 1 0.5");
    TableRecord& r = t.object.record();
    // Changes the kept argument directly in the record; the samples stay as they were until the
    // remake.
    r.arguments[1].value = 0.25f;
    tables::remake(r);
    // A table defined afresh with the changed value gives the samples that the remake has to
    // match.
    send(fresh.object, "harm 512 0.25 0.5");
    EXPECT_EQ(r.data, fresh.object.record().data);
    EXPECT_EQ(r.generator, tables::kHarm);
    EXPECT_FLOAT_EQ(r.arguments[1].value, 0.25f);

    // A failing remake throws the generator's text and keeps the content.
    r.arguments[0].value = 0;
    try {
        tables::remake(r);
        ADD_FAILURE() << "remake with size 0 succeeded";
    } catch (const QelError& e) {
        EXPECT_STREQ(e.text(), "table:: harm: invalid size.");
    }
    // The generator throws before anything is installed, so the 512 samples stay.
    EXPECT_EQ(r.size(), 512);

    // A kept concat table that has gone since is skipped.
    auto gone = std::make_unique<Table>();
    Table kept;
    send(gone->object, "data 2 1 2");
    send(kept.object, "data 1 9");
    send(t.object, "_UP");
    send(t.object, "_UP");
    t.object.kin(gone->handle(), 0);
    t.object.kin(kept.handle(), 1);
    send(t.object, "concat 0");
    EXPECT_EQ(r.data, std::vector<float>({1, 2, 9}));
    gone.reset();
    // Of the two tables just the one with the single sample 9 is left, so a size of 2 shows both
    // the skipped table and the zero that fills the gap.
    r.arguments[0].value = 2;
    tables::remake(r);
    EXPECT_EQ(r.data, std::vector<float>({9, 0}));

    TableRecord never;  // a record that was never defined is left alone
    tables::remake(never);
    EXPECT_TRUE(never.data.empty());
}

TEST(TableObject, ParsingKeepsQuotedFileNamesForSample) {
    // The comma inside the quotes belongs to the file name and stays; the three outside become
    // blanks.
    const tables::ParsedDefinition p = tables::parseDefinition("sample,-1,\"my file, take 2.wav\",0 1");
    EXPECT_EQ(p.generator, tables::kSample);
    ASSERT_EQ(p.arguments.size(), 4u);
    EXPECT_EQ(p.arguments[0].value, -1.0f);
    // The text of the quoted argument runs on past the name, while the words 0 and 1 still become
    // arguments of their own.
    EXPECT_EQ(p.arguments[1].text, "\"my file, take 2.wav\" 0 1");
    EXPECT_EQ(p.arguments[1].value, 0.0f);
    EXPECT_EQ(p.arguments[3].value, 1.0f);

    // Other generators split at every blank and keep just the word.
    const tables::ParsedDefinition h = tables::parseDefinition("harm_phase 8 \"1 2\" 3");
    EXPECT_EQ(h.generator, tables::kHarmPhase);
    ASSERT_EQ(h.arguments.size(), 4u);
    EXPECT_EQ(h.arguments[1].text, "\"1");
    EXPECT_EQ(h.arguments[2].text, "2\"");
}

TEST(TableObject, MadeByTheRegistryRemembersTheWorkingFolder) {
    qelRegisterFamily_tables();
    ObjectContext context;
    context.workingFolder = "/opt/qel/patches";
    std::unique_ptr<PatchObject> made = ObjectRegistry::create("table", context);
    ASSERT_NE(made, nullptr);
    // The constructor passes on the folder from the context, so making the object is enough to set
    // it.
    EXPECT_EQ(tables::soundFileFolder(), "/opt/qel/patches");
    EXPECT_EQ(send(*made, "getsize"), "16");
    EXPECT_FALSE(made->isAudioSource());
    EXPECT_FALSE(made->isPolled());
    // Neither a reset nor a new sample rate may change the size of the table.
    made->reset();
    made->setsamplerate(48000);
    EXPECT_EQ(send(*made, "getsize"), "16");
}

// A reader holding the lock must see either the old or the new table whole:
// every sample of a size-1000 table is 1, every sample of a size-3000 table 2.
TEST(TableObject, ReadersUnderTheLockNeverSeeAHalfInstalledTable) {
    Table t;
    TableRecord& r = t.object.record();
    // Must come before the reader starts: the initial 16 zeros have neither expected size and
    // would count as mixed.
    send(t.object, "polynomial 1000 0 1 1");
    std::atomic<bool> writing{true};
    std::atomic<int> mixed{0}, reads{0};
    std::thread reader([&] {
        while (writing.load()) {
            std::lock_guard<std::recursive_mutex> hold(r.lock);
            const int size = r.size();
            const float* data = r.data.data();
            // Any size other than the two gives -1, which counts as a failed read without looking
            // at the samples.
            const float expected = size == 1000 ? 1.0f : size == 3000 ? 2.0f : -1.0f;
            bool whole = expected > 0;
            for (int i = 0; i < size && whole; ++i) whole = data[i] == expected;
            if (!whole) ++mixed;
            ++reads;
        }
    });
    // Redefine until the reader has looked often enough, however loaded the machine.
    for (int i = 0; (i < 400 || reads.load() < 100) && i < 200000; ++i) {
        send(t.object, "polynomial 3000 0 1 2");
        send(t.object, "polynomial 1000 0 1 1");
    }
    // Must be cleared before the join, since the reader loops for as long as it is set.
    writing = false;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GE(reads.load(), 100);
}

}  // namespace
