// Files written by tableToDisk, read back independently: WAV through libsndfile
// and a byte-level header parse, the text forms by plain line parsing. Every
// test works in a temporary folder of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if QEL_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "dsp/tableio/table_to_disk.h"
#include "dsp/tableio/test_table.h"
#include "objects/core/disk_thread.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/qel_error.h"
#include "objects/core/testing/stalled_disk.h"
#include "objects/core/testing/thread_heap.h"
#include "platform/thread.h"

void qelRegisterFamily_tableio();

namespace {

class TableToDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qel-tabletodisk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        qelRegisterFamily_tableio();
        saver_ = harness::create("tableToDisk");
        ASSERT_NE(saver_, nullptr);
    }
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    void name(const std::string& fileName) { EXPECT_FALSE(harness::say(*saver_, fileName)); }

    std::string refusalOf(float value, int index) { return harness::kinError(*saver_, value, index, "(accepted)"); }

    // The trigger goes last because a save uses the name, table and format in force at that
    // moment.
    void save(const TestTable& table, int format, const std::string& fileName) {
        name(fileName);
        EXPECT_FALSE(saver_->kin(table.handle(), 0));
        EXPECT_FALSE(saver_->kin(float(format), 2));
        EXPECT_FALSE(saver_->kin(1.0f, 1));  // save now; nothing to propagate
    }

    // Hidden names are listed too, so a leftover ".tableToDisk-" temporary file would show up. The
    // order is whatever readdir gives, so a test with two files can compare only the count.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* dir = opendir(folder_.c_str());
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
        closedir(dir);
        return names;
    }

    std::string folder_;
    std::unique_ptr<PatchObject> saver_;
};

std::string contentsOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Starts at the most significant byte, the last one in the file: 01 80 gives 0x8001, which a cast
// to int16_t turns into -32767.
uint32_t littleEndian(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | uint8_t(bytes[at + i]);
    return value;
}

// After the loop `start` sits just past the last line feed, so it equals the text size only when
// nothing trails it. Empty text gives no lines and passes that check.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the last line must end with a line feed";
    return lines;
}

// The 2.0 must come out unchanged: clipping to +-1 belongs to the WAV form alone.
TEST_F(TableToDiskTest, IndexedLinesHoldIndexAndValueWithSixDecimals) {
    TestTable table({0.5f, 2.0f, -1.0f});
    save(table, 2, path("dump.txt"));
    const std::string text = contentsOf(path("dump.txt"));
    EXPECT_EQ(text, "0,0.500000\n1,2.000000\n2,-1.000000\n");
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(TableToDiskTest, ValueLinesParseBackToEveryValue) {
    TestTable table({});
    for (int i = 0; i < 1000; ++i) table.record.data.push_back(float(i) * 0.37f - 100.0f);
    save(table, 1, path("values.xml"));
    const std::vector<std::string> lines = linesOf(contentsOf(path("values.xml")));
    ASSERT_EQ(lines.size(), 1000u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_EQ(line.rfind("<value>", 0), 0u) << line;
        ASSERT_EQ(line.substr(line.size() - 8), "</value>") << line;
        // The tags take 7 + 8 = 15 characters, so the 26-character line for -100.000000 leaves 11
        // for the number.
        const std::string number = line.substr(7, line.size() - 15);
        // Counted from the point, seven characters are the point itself and six digits. The
        // tolerance below is half of the last decimal, the most that rounding can add.
        EXPECT_EQ(number.size() - number.find('.'), 7u) << "six decimals: " << line;
        EXPECT_NEAR(std::strtod(number.c_str(), nullptr), table.record.data[i], 0.0000005) << line;
    }
}

TEST_F(TableToDiskTest, WavHasTheExactHeaderAndClippedSamples) {
    TestTable table({0.5f, 2.0f, -1.0f}, 22050);
    save(table, 0, path("three.wav"));
    const std::string bytes = contentsOf(path("three.wav"));
    // 44 header bytes and three samples of 2 bytes. The RIFF size is then 36 + 6 = 42 and the byte
    // rate 22050 * 2 = 44100.
    ASSERT_EQ(bytes.size(), 50u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(littleEndian(bytes, 4, 4), 42u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(littleEndian(bytes, 16, 4), 16u);
    EXPECT_EQ(littleEndian(bytes, 20, 2), 1u);  // PCM
    EXPECT_EQ(littleEndian(bytes, 22, 2), 1u);  // mono
    EXPECT_EQ(littleEndian(bytes, 24, 4), 22050u);
    EXPECT_EQ(littleEndian(bytes, 28, 4), 44100u);
    EXPECT_EQ(littleEndian(bytes, 32, 2), 2u);
    EXPECT_EQ(littleEndian(bytes, 34, 2), 16u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(littleEndian(bytes, 40, 4), 6u);
    // 0.5 * 32767 = 16383.5 loses its fraction, 2.0 is clipped, and -1.0 gives -32767 by plain
    // multiplication because only values below -1 are clipped.
    EXPECT_EQ(int16_t(littleEndian(bytes, 44, 2)), 16383);
    EXPECT_EQ(int16_t(littleEndian(bytes, 46, 2)), 32767);
    EXPECT_EQ(int16_t(littleEndian(bytes, 48, 2)), -32767);
}

TEST_F(TableToDiskTest, WavReadsBackThroughLibsndfile) {
#if QEL_HAVE_SNDFILE
    TestTable table({});
    // An amplitude of 1.2 takes the sine past both limits, so the loop below reaches both clipping
    // branches as well as the plain one; 50 radians are nearly eight periods.
    for (int i = 0; i < 5000; ++i) table.record.data.push_back(float(1.2 * std::sin(i * 0.01)));
    save(table, 0, path("sine.wav"));
    SF_INFO info{};
    SNDFILE* file = sf_open(path("sine.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 5000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 44100);  // the table has no rate of its own
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<short> samples(5000);
    EXPECT_EQ(sf_readf_short(file, samples.data(), 5000), 5000);
    sf_close(file);
    for (int i = 0; i < 5000; ++i) {
        const float v = table.record.data[i];
        if (v > 1.0f) ASSERT_EQ(samples[i], 32767) << i;
        else if (v < -1.0f) ASSERT_EQ(samples[i], -32767) << i;
        else ASSERT_NEAR(samples[i], v * 32767.0, 1.0) << i;
    }
#else
    GTEST_SKIP() << "libsndfile was not found when this test was built";
#endif
}

TEST_F(TableToDiskTest, RelativeNamesResolveAgainstTheWorkingFolderAndTheDefaultIsWav) {
    TestTable table({0.25f});
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The working folder belongs to the whole process, so it is put back before the file is
    // examined. The save finishes inside kin, while the relative name still resolves to the test's
    // folder.
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    saver_->kin(table.handle(), 0);
    EXPECT_FALSE(saver_->kin(1.0f, 1));  // default name and format
    ASSERT_EQ(chdir(previous), 0);
    const std::string bytes = contentsOf(path("tablenoname.wav"));
    ASSERT_EQ(bytes.size(), 46u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(int16_t(littleEndian(bytes, 44, 2)), 8191);
}

TEST_F(TableToDiskTest, EachSaveReplacesTheWholeFileAndLeavesNoTemporaryFiles) {
    TestTable table({1, 2, 3, 4, 5, 6, 7, 8});
    save(table, 2, path("again.txt"));
    // One value after eight: had the old file been written over in place without being shortened,
    // the lines for indexes 1 to 7 would remain.
    table.record.data = {9};
    save(table, 2, path("again.txt"));
    EXPECT_EQ(contentsOf(path("again.txt")), "0,9.000000\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"again.txt"});

    // A name close to the file-name limit still saves: the temporary name is short.
    const std::string longName(250, 'n');
    save(table, 2, path(longName));
    EXPECT_EQ(contentsOf(path(longName)), "0,9.000000\n");
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(TableToDiskTest, FormatInputRefusesOutOfRangeAndTruncates) {
    EXPECT_EQ(refusalOf(-0.5f, 2), "tableToDisk:: 2nd input: you cannot enter a value lower than 0.0");
    EXPECT_EQ(refusalOf(2.5f, 2), "tableToDisk:: 2nd input: you cannot enter a value higher than 2.0");
    // NaN is not below 0, so it passes the first check; the second is written as !(value <= 2),
    // which is true for NaN, hence the upper-limit text.
    EXPECT_EQ(refusalOf(std::nanf(""), 2), "tableToDisk:: 2nd input: you cannot enter a value higher than 2.0");
    TestTable table({0.5f});
    EXPECT_EQ(refusalOf(1.5f, 2), "(accepted)");  // format 1
    name(path("truncated"));
    saver_->kin(table.handle(), 0);
    saver_->kin(1.0f, 1);
    EXPECT_EQ(contentsOf(path("truncated")), "<value>0.500000</value>\n");
    // The refused value left format 1 in force.
    EXPECT_EQ(refusalOf(7.0f, 2), "tableToDisk:: 2nd input: you cannot enter a value higher than 2.0");
    saver_->kin(1.0f, 1);
    EXPECT_EQ(contentsOf(path("truncated")), "<value>0.500000</value>\n");
}

TEST_F(TableToDiskTest, TableInputTextsAndSavingWithoutATable) {
    EXPECT_EQ(refusalOf(1.0f, 1), "tableToDisk:: 2nd input: no table given.");
    EXPECT_EQ(refusalOf(5.0f, 0),
              "tableToDisk:: 1st input: this signal is not a table. Please remove this input-wire.");
    TestTable a({1}), b({2});
    EXPECT_EQ(refusalOf(a.handle(), 0), "(accepted)");
    // The warning does not keep the new table out, as the save into b.txt shows. The single 0
    // further down then leaves no table in force, although `a` was never disconnected.
    EXPECT_EQ(refusalOf(b.handle(), 0),
              "tableToDisk:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
              "after a disconnect, none is used.");
    name(path("b.txt"));
    saver_->kin(2.0f, 2);
    saver_->kin(0.0f, 1);
    EXPECT_EQ(contentsOf(path("b.txt")), "0,2.000000\n");  // the new table is used
    saver_->kin(0.0f, 0);
    EXPECT_EQ(refusalOf(1.0f, 1), "tableToDisk:: 2nd input: no table given.");
}

TEST_F(TableToDiskTest, EmptyAndFolderNamesAreRefusedAndTheNameStays) {
    TestTable table({3});
    name(path("kept.txt"));
    saver_->kin(table.handle(), 0);
    saver_->kin(2.0f, 2);
    // The name ending in "/" is refused by its last character; the plain folder and "." need the
    // stat call.
    for (const std::string& bad : {std::string(""), folder_, folder_ + "/", std::string(".")}) {
        char buffer[2048];
        std::snprintf(buffer, sizeof buffer, "%s", bad.c_str());
        try {
            saver_->conversate(buffer);
            ADD_FAILURE() << "accepted the name '" << bad << "'";
        } catch (const QelError& error) {
            const std::string expected = bad.empty() ? "tableToDisk:: the file name is empty."
                                                     : "tableToDisk:: the file name names a folder, not a file: " + bad;
            EXPECT_EQ(error.text(), expected);
        }
    }
    char variant[2048] = "_UP";
    EXPECT_FALSE(saver_->conversate(variant));  // not a name
    saver_->kin(1.0f, 1);
    EXPECT_EQ(contentsOf(path("kept.txt")), "0,3.000000\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"kept.txt"});

    // A folder that appears under the name after it was given is refused at the save.
    name(path("later"));
    // Nothing had this name when conversate checked it, so the folder is caught by the second
    // check, in writeDump.
    ASSERT_EQ(mkdir(path("later").c_str(), 0700), 0);
    EXPECT_EQ(refusalOf(1.0f, 1), "tableToDisk:: the file name names a folder, not a file: " + path("later"));
}

TEST_F(TableToDiskTest, AFileThatCannotBeCreatedIsReported) {
    TestTable table({1});
    saver_->kin(table.handle(), 0);
    name(path("missing/folder/dump.wav"));
    // The parent folder does not exist, so open fails with an error other than EEXIST and is not
    // tried again. The empty listing confirms that no missing folder is created.
    EXPECT_EQ(refusalOf(1.0f, 1), "tableToDisk: 2st controlinput:: could not create a new file.");
    EXPECT_TRUE(entries().empty());
}

TEST_F(TableToDiskTest, AFailedWriteIsReportedAndLeavesThePreviousFileWhole) {
    TestTable small({1, 2});
    save(small, 2, path("whole.txt"));
    const std::string before = contentsOf(path("whole.txt"));
    ASSERT_EQ(before, "0,1.000000\n1,2.000000\n");

    TestTable big({});
    big.record.data.assign(100000, 0.5f);
    saver_->kin(0.0f, 0);
    saver_->kin(big.handle(), 0);
    // A file-size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // Only the soft limit is lowered, so it can be raised again without privileges. The dump needs
    // about 1.5 MB, far beyond 4096 bytes, and with SIGXFSZ ignored the write returns an error
    // instead of ending the process.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string text = refusalOf(1.0f, 1);
    // The limit covers every file the process writes, so it is lifted before the checks below,
    // which may have output of their own.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
    EXPECT_EQ(text,
              "tableToDisk: 2st controlinput:: could not write the whole file (is the disk full?); nothing was saved.");
    EXPECT_EQ(contentsOf(path("whole.txt")), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"whole.txt"});
}

// Saves triggered from inside a block: the audio thread only copies the table;
// the disk thread writes the file and reports its failures to the error list.
class TableToDiskAtAudioTime : public TableToDiskTest {
protected:
    // The saver from the base fixture is replaced by one with a service that collects errors and
    // the id 7. The file-access count is a running total, so its present value is kept for later
    // comparison.
    void SetUp() override {
        TableToDiskTest::SetUp();
        saver_ = harness::create("tableToDisk", &services_, 7);
        ASSERT_NE(saver_, nullptr);
        fileAccesses_ = platform::audioThreadFileAccesses();
    }
    // The pacing switch outlives the test, so it is set back here, which also covers tests that
    // stop early at a failed ASSERT.
    void TearDown() override {
        disk::setUnpaced(true);
        TableToDiskTest::TearDown();
    }
    void waitForDisk() { dynamic_cast<tableio::TableToDisk&>(*saver_).waitForDisk(); }
    void expectNoAudioThreadFileWork() {
        EXPECT_EQ(platform::audioThreadFileAccesses(), fileAccesses_) << "file work on the audio thread";
    }

    RecordingServices services_;
    unsigned long fileAccesses_ = 0;
};

TEST_F(TableToDiskAtAudioTime, WritesTheSameBytesAsACommandTimeSave) {
    struct Case {
        int format;
        bool connectedAtAudioTime;  // then no room was reserved ahead
    };
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{0, true}, Case{2, true}}) {
        SCOPED_TRACE("format " + std::to_string(c.format) + (c.connectedAtAudioTime ? ", connected at audio time" : ""));
        // 22050 differs from the 44100 used for tables without a rate, so a snapshot that lost the
        // rate would give a different WAV header.
        TestTable table({}, 22050);
        for (int i = 0; i < 3000; ++i) table.record.data.push_back(float(1.3 * std::sin(i * 0.02)));
        save(table, c.format, path("command"));
        saver_->kin(0.0f, 0);
        name(path("audio"));
        if (!c.connectedAtAudioTime) saver_->kin(table.handle(), 0);
        EXPECT_EQ(harness::heapCallsAtAudioTime([&] {
                      if (c.connectedAtAudioTime) {
                          EXPECT_FALSE(saver_->kin(table.handle(), 0));
                      }
                      EXPECT_FALSE(saver_->kin(1.0f, 1));
                  }),
                  0u)
            << "heap calls on the audio thread";
        // Outside a paced cycle the save waits for the disk thread: the file is there.
        EXPECT_EQ(contentsOf(path("audio")), contentsOf(path("command")));
        // Guards against two empty strings comparing equal; the smallest file here is the WAV with
        // 44 + 6000 bytes.
        EXPECT_GT(contentsOf(path("audio")).size(), 3000u);
        expectNoAudioThreadFileWork();
        // The table goes out of scope with this pass, and the next pass connects another, so the
        // input is cleared.
        saver_->kin(0.0f, 0);
    }
    EXPECT_TRUE(services_.errors.empty());
}

TEST_F(TableToDiskAtAudioTime, AFailureReachesTheErrorListUnderTheObjectsId) {
    TestTable table({1});
    saver_->kin(table.handle(), 0);
    name(path("missing/folder/dump.wav"));
    harness::heapCallsAtAudioTime([&] { EXPECT_FALSE(saver_->kin(1.0f, 1)); });
    // The first failure is found on the disk thread, the second directly in kin. Waiting between
    // them keeps their order in the list fixed.
    waitForDisk();
    saver_->kin(0.0f, 0);
    harness::heapCallsAtAudioTime([&] { EXPECT_FALSE(saver_->kin(1.0f, 1)); });
    ASSERT_EQ(services_.errors.size(), 2u);
    EXPECT_EQ(services_.errors[0].text, "tableToDisk: 2st controlinput:: could not create a new file.");
    EXPECT_EQ(services_.errors[1].text, "tableToDisk:: 2nd input: no table given.");
    for (const auto& error : services_.errors) EXPECT_EQ(error.id, 7);
    EXPECT_TRUE(entries().empty());
    expectNoAudioThreadFileWork();
}

TEST_F(TableToDiskAtAudioTime, APacedCycleSkipsASaveOfATableThatOutgrewItsRoomAndSaysSo) {
    TestTable table({0.5f, 0.25f});
    saver_->kin(table.handle(), 0);
    saver_->kin(2.0f, 2);
    name(path("grown.txt"));
    // Room was made for two values at connection. The save finds 1000, sends its slot off to be
    // grown, asks the same for the other slot, reports once and gives up, because a paced cycle
    // does not wait.
    table.record.data.assign(1000, 0.125f);
    disk::setUnpaced(false);
    harness::heapCallsAtAudioTime([&] { saver_->kin(1.0f, 1); });
    // Both slots went to the disk thread; a second save before either returns would be skipped for
    // lack of a free slot.
    waitForDisk();
    EXPECT_TRUE(entries().empty());
    ASSERT_EQ(services_.errors.size(), 1u);
    EXPECT_EQ(services_.errors[0].text,
              "tableToDisk:: the table grew since it was connected; this save at audio time was skipped.");
    // The disk thread made the room meanwhile: the next save goes through.
    harness::heapCallsAtAudioTime([&] { saver_->kin(1.0f, 1); });
    waitForDisk();
    const std::vector<std::string> lines = linesOf(contentsOf(path("grown.txt")));
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines[999], "999,0.125000");
    EXPECT_EQ(services_.errors.size(), 1u);
    expectNoAudioThreadFileWork();
}

TEST_F(TableToDiskAtAudioTime, PacedSavesOneAfterTheOtherEachFindRoom) {
    TestTable table({});
    table.record.data.assign(5000, 0.5f);
    saver_->kin(table.handle(), 0);  // room for the first save is made here
    saver_->kin(2.0f, 2);
    disk::setUnpaced(false);
    // Two slots serve three saves. Connecting enlarges slot 0 only; the first save sends slot 1 to
    // be enlarged behind it. Slots return in order, so first.txt and second.txt use slot 0 and
    // third.txt uses slot 1.
    for (const char* file : {"first.txt", "second.txt", "third.txt"}) {
        name(path(file));
        EXPECT_EQ(harness::heapCallsAtAudioTime([&] { saver_->kin(1.0f, 1); }), 0u) << "heap calls on the audio thread";
        waitForDisk();  // a disk that keeps up
        EXPECT_EQ(linesOf(contentsOf(path(file))).size(), 5000u) << file;
    }
    EXPECT_TRUE(services_.errors.empty());
    expectNoAudioThreadFileWork();
}

TEST_F(TableToDiskAtAudioTime, APacedSaveThatFindsTheDiskBusyIsSkippedAndReportedOnce) {
    TestTable table({0.5f});
    saver_->kin(table.handle(), 0);
    saver_->kin(2.0f, 2);
    disk::setUnpaced(false);
    {
        // While this object lives the disk thread makes no progress. The first save takes one
        // slot, and its request for room takes the other, still empty, so the second and third
        // find none free: one file results although there are two slots.
        harness::StalledDisk stalled;
        EXPECT_TRUE(stalled.holding());
        for (const char* file : {"kept.txt", "skipped.txt", "skipped too.txt"}) {
            // The name is copied into the snapshot at the save, so changing it here does not
            // redirect the save still queued.
            name(path(file));
            harness::heapCallsAtAudioTime([&] { EXPECT_FALSE(saver_->kin(1.0f, 1)); });  // never waits for the stalled disk
        }
    }
    // This wait has to follow the inner block: with the disk held, the pending count could not
    // fall to zero.
    waitForDisk();
    EXPECT_EQ(entries(), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(contentsOf(path("kept.txt")), "0,0.500000\n");
    // Two saves were skipped but only the first is reported; the flag that silences the rest is
    // cleared by the next save that is queued.
    ASSERT_EQ(services_.errors.size(), 1u);
    EXPECT_EQ(services_.errors[0].text, "tableToDisk:: the disk did not keep up; a save at audio time was skipped.");
    // The disk has caught up: saves go through again.
    name(path("after.txt"));
    harness::heapCallsAtAudioTime([&] { saver_->kin(1.0f, 1); });
    waitForDisk();
    EXPECT_EQ(contentsOf(path("after.txt")), "0,0.500000\n");
    expectNoAudioThreadFileWork();
}

}  // namespace
