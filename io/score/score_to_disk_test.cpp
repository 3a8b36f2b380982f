// scoreToDisk's files read with a parser of the score format of the test's
// own: the header, the instance line, control lines and the end line.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "io/score/score_to_disk.h"
#include "objects/core/disk_thread.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/stalled_disk.h"
#include "objects/core/testing/thread_heap.h"
#include "objects/tables/sound_test_support.h"
#include "platform/thread.h"

void qelRegisterFamily_score();

namespace {

struct Control {
    double time;
    std::string name;
    double value;
};

// A score: its comment lines, the instance (start time, instrument,
// duration), the control lines and the end time. Any other line is a defect.
struct Score {
    std::vector<std::string> comments;
    // A time still at -1 means that its line never appeared, and a duration of 0 cannot be
    // mistaken for the -1 that the file holds.
    double instanceTime = -1, duration = 0;
    std::string instrument;
    std::vector<Control> controls;
    double end = -1;
    std::vector<std::string> defects;
};

// A file that cannot be opened gives an empty Score without defects, so a test has to check the
// contents as well as the defects.
Score parse(const std::string& path) {
    Score s;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.rfind("//", 0) == 0) {
            s.comments.push_back(line);
            continue;
        }
        std::istringstream words(line);
        std::string first, second, third;
        words >> first;
        if (first == "instance") {
            std::string colon, comment;
            // For "instance : 0 take -1 // p1 p2 p3 ..." this reads ":", 0, "take", -1 and "//";
            // the rest is ignored. Words are split at spaces, so the base name must not contain
            // one.
            words >> colon >> s.instanceTime >> s.instrument >> s.duration >> comment;
            if (colon != ":" || comment != "//") s.defects.push_back(line);
            continue;
        }
        const double time = std::stod(first);
        words >> second;
        if (second == "end") {
            s.end = time;
            continue;
        }
        Control c{time, "", 0};
        words >> third >> c.name >> c.value;
        // The stream fails when the name or value is missing or the value is no number, so a
        // control line cut short counts as a defect.
        if (second != "instance" || third != "control" || !words) s.defects.push_back(line);
        else s.controls.push_back(c);
    }
    return s;
}

}  // namespace

class ScoreFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // makeOrThrow looks the object up by name, so its family has to be registered first.
        qelRegisterFamily_score();
        writer = harness::makeOrThrow("scoreToDisk");
        // Time stands still unless a test moves now, which makes the expected stamps exact.
        static_cast<score::ScoreToDisk&>(*writer).clock = [this] { return now; };
    }
    // Declared before writer and therefore destroyed after it: a recording still open at the end
    // of a test is finished before the folder goes.
    soundtest::TempFolder folder;
    std::unique_ptr<PatchObject> writer;
    // Not zero, so a stamp that failed to subtract the start time would show.
    double now = 5000.0;
};

// These calls come from the test's own thread and write directly; the stop has closed the file by
// the time parse reads it.
TEST_F(ScoreFiles, RecordsControlLinesWithTheirTimes) {
    setenv("QEL_MAKER_URL", "https://maker.test/", 1);
    EXPECT_EQ(writer->kins, 2);
    harness::say(*writer, "_UP");
    // After "_UP" there are three inputs: 0 and 1 record, 2 starts and stops. Input 0 keeps its
    // default name, arg0.
    harness::say(*writer, "tip 1 cutoff");
    const std::string base = folder.file("take");
    harness::say(*writer, base);
    writer->kin(0.5f, 0);  // not recording: nothing
    writer->kin(1, 2);
    // The start was at 5000 ms, so the next value is stamped 1.25 s, and the one 250 ms later 1.5
    // s, as is the stop.
    now += 1250;
    writer->kin(0.5f, 0);
    now += 250;
    writer->kin(-3e6f, 1);
    writer->kin(0, 2);
    // Read now, because the next start empties this same file.
    const Score first = parse(base + ".sasl");
    writer->kin(1, 2);
    // Goes into the score that the restart overwrites, so only the 7 below may be left, at 10 ms,
    // with the end at 12 ms.
    writer->kin(9, 0);
    writer->kin(1, 2);  // a new start ends this score and begins it anew
    now += 10;
    writer->kin(7, 0);
    now += 2;
    writer->kin(0, 2);
    writer->kin(0, 2);  // nothing recorded: nothing happens

    EXPECT_TRUE(first.defects.empty());
    ASSERT_EQ(first.controls.size(), 2u);
    EXPECT_DOUBLE_EQ(first.controls[0].time, 1.25);
    EXPECT_EQ(first.controls[0].name, "arg0");
    EXPECT_DOUBLE_EQ(first.controls[0].value, 0.5);
    EXPECT_DOUBLE_EQ(first.controls[1].time, 1.5);
    EXPECT_EQ(first.controls[1].name, "cutoff");
    EXPECT_DOUBLE_EQ(first.controls[1].value, -3e6);
    EXPECT_DOUBLE_EQ(first.end, 1.5);
    EXPECT_EQ(first.instrument, base);
    EXPECT_EQ(first.instanceTime, 0);
    EXPECT_EQ(first.duration, -1);
    EXPECT_EQ(first.comments,
              (std::vector<std::string>{"// `scoreToDisk'", "// Created with QEL <https://maker.test/>",
                                        "// file: " + base + ".sasl", "// Create an instance of the instrument. '-1' is the",
                                        "// duration, which you may want to adjust.", "// Recorded realtime control events:"}));

    const Score second = parse(base + ".sasl");
    ASSERT_EQ(second.controls.size(), 1u);
    EXPECT_DOUBLE_EQ(second.controls[0].time, 0.01);
    EXPECT_DOUBLE_EQ(second.end, 0.012);
}

TEST_F(ScoreFiles, DefaultNameInputsAndFailures) {
    const std::string inner = folder.file("inner");
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The default name begins with "../", so recording from the inner folder puts the file into
    // the test's own folder. The extension is appended even though the name already has one, hence
    // noname.sasl.sasl.
    ASSERT_EQ(chdir(inner.c_str()), 0);
    writer->kin(1, 1);
    writer->kin(0.25f, 0);
    writer.reset();  // destruction finishes the score
    ASSERT_EQ(chdir(previous), 0);
    const Score s = parse(folder.file("noname.sasl.sasl"));
    EXPECT_EQ(s.instrument, "../noname.sasl");
    ASSERT_EQ(s.controls.size(), 1u);
    // The clock has not moved, so the end line says 0; without an end line this would be -1.
    EXPECT_GE(s.end, 0);

    writer = harness::makeOrThrow("scoreToDisk");
    // Ten steps either way overshoot both limits, nine inputs and two.
    for (int i = 0; i < 10; ++i) harness::say(*writer, "_UP");
    EXPECT_EQ(writer->kins, 9);
    for (int i = 0; i < 10; ++i) harness::say(*writer, "_DWN");
    EXPECT_EQ(writer->kins, 2);
    // Naming the file opens nothing; the missing folder shows up only at the start.
    harness::say(*writer, folder.file("no/such/folder/x"));
    EXPECT_EQ(harness::thrownText([&] { writer->kin(1, 1); }), "scoreToDisk:: can't make your output file.");
}

// Starts, values and stops sent from inside a block are queued; the disk
// thread writes the same score a command-time take of the same values gives.
TEST_F(ScoreFiles, ATakeAtAudioTimeLeavesTheFileToTheDiskThreadAndWritesTheSameBytes) {
    RecordingServices services;
    // Runs one script by either route and returns the file's bytes. Both takes use the same base
    // name, since the name is written into the header and the instance line.
    auto take = [&](const std::string& base, bool audioTime) {
        writer = harness::makeOrThrow("scoreToDisk", {.engine = &services, .id = 4});
        auto& score = static_cast<score::ScoreToDisk&>(*writer);
        score.clock = [this] { return now; };
        // Both takes have to begin at the same time to give the same stamps.
        now = 5000.0;
        harness::say(*writer, "_UP");
        harness::say(*writer, "tip 1 cutoff");
        harness::say(*writer, base);
        auto body = [&] {
            writer->kin(0.5f, 0);  // not recording: nothing
            writer->kin(1, 2);
            // 3000 values are more than the 2048 places in the queue, so the audio take can only
            // complete if the disk thread makes room while it runs.
            for (int i = 0; i < 3000; ++i) {
                now += 1.7;
                writer->kin(float(i) * 0.25f, i % 2);
            }
            writer->kin(1, 2);  // a new start ends this score and begins it anew
            now += 10;
            writer->kin(7, 0);
            now += 2;
            writer->kin(0, 2);
            writer->kin(9, 1);  // stopped: nothing
            writer->kin(0, 2);
        };
        if (audioTime) {
            EXPECT_EQ(harness::heapCallsAtAudioTime(body), 0u) << "heap calls on the audio thread";
            // Writes whatever the disk thread has not reached yet, the final stop included, so the
            // file is closed before it is read.
            score.drainNow();
        } else {
            body();
        }
        std::ifstream in(base + ".sasl", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Read into a string before the second take overwrites the file.
    const std::string expected = take(folder.file("command"), false);
    const unsigned long before = platform::audioThreadFileAccesses();
    const std::string queued = take(folder.file("command"), true);
    EXPECT_EQ(platform::audioThreadFileAccesses(), before) << "file work on the audio thread";
    // Keeps two empty files from passing as equal.
    EXPECT_GT(expected.size(), 200u);
    EXPECT_EQ(queued, expected);
    EXPECT_TRUE(services.errors.empty());

    // A start that fails at audio time reaches the error list under the object's id.
    harness::say(*writer, folder.file("no/such/folder/x"));
    // Only this new thread is marked as the audio thread. The value after the start leaves no
    // trace, whether it is queued behind the failed open or kin has already seen the failure.
    std::thread([&] {
        platform::markAudioThread(true);
        writer->kin(1, 2);
        writer->kin(0.5f, 0);
        platform::markAudioThread(false);
    }).join();
    // The open may be tried by the disk thread or by this call; either way the error has been
    // reported once it returns.
    static_cast<score::ScoreToDisk&>(*writer).drainNow();
    EXPECT_EQ(platform::audioThreadFileAccesses(), before);
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, "scoreToDisk:: can't make your output file.");
    EXPECT_EQ(services.errors[0].id, 4);
    EXPECT_FALSE(static_cast<score::ScoreToDisk&>(*writer).recording());
    // writer belongs to the fixture and would outlive the local services that it points to.
    writer.reset();
}

// A paced cycle never waits for a stalled disk: the values beyond the queue
// are lost, said once, and the score keeps every other one, in order.
TEST_F(ScoreFiles, AStalledDiskCostsAPacedCycleOnlyTheValuesBeyondTheQueue) {
    RecordingServices services;
    writer = harness::makeOrThrow("scoreToDisk", {.engine = &services, .id = 4});
    static_cast<score::ScoreToDisk&>(*writer).clock = [this] { return now; };
    const std::string base = folder.file("stalled");
    harness::say(*writer, base);
    // Opens the file directly, so the start takes no place in the queue and all 2048 are left for
    // values.
    writer->kin(1, 1);  // started from the front end
    const int queueRoom = score::ScoreToDisk::kQueuedEvents;
    // Unpaced, queue would wait for room, which a stalled disk never makes.
    disk::setUnpaced(false);
    {
        harness::StalledDisk stalled;
        EXPECT_TRUE(stalled.holding());
        std::thread([&] {
            harness::AsAudioThread audio;
            // 2348 values are sent: 0 to 2047 fit, the last 300 are dropped, and only the first
            // drop is reported.
            for (int i = 0; i < queueRoom + 300; ++i) {
                now += 1;
                writer->kin(float(i), 0);
            }
        }).join();
    }
    disk::setUnpaced(true);
    // A stop from this thread drains the queue itself before it writes the end line, so the file
    // is complete without waiting for the disk thread.
    writer->kin(0, 1);
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, "scoreToDisk:: the disk did not keep up; the score misses some values.");
    const Score s = parse(base + ".sasl");
    EXPECT_TRUE(s.defects.empty());
    ASSERT_EQ(s.controls.size(), size_t(queueRoom));
    for (int i = 0; i < queueRoom; ++i) ASSERT_EQ(s.controls[size_t(i)].value, double(i)) << i;
}
