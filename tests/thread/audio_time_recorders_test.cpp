// Saves and recordings triggered from inside a block (a value sent at audio
// time): the audio thread only copies and queues, the disk thread writes, an
// unpaced render still finds every file complete, and failures reach the
// error list under the object's id (run under ThreadSanitizer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/thread.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_objects.h"

namespace {

class AudioTimeRecorders : public ::testing::Test {
protected:
    AudioTimeRecorders() {
        setenv("QEL_NO_REALTIME", "1", 1);
        // Both variables must be in place before the engine is built. This one is removed right
        // after, so it does not carry over to engines or child processes made later;
        // QEL_NO_REALTIME stays set.
        setenv("QEL_TIMESCALE", "0", 1);
        engine_ = std::make_unique<Engine>();
        unsetenv("QEL_TIMESCALE");
        registerTestObjects();
        char pattern[] = "/tmp/qel-audiotime-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // Baseline for expectNoAudioThreadFileWork, which judges only the accesses added after
        // this point.
        fileAccesses_ = platform::audioThreadFileAccesses();
    }
    ~AudioTimeRecorders() override {
        // The engine goes before its folder, so that it is not still writing files there while
        // they are removed.
        engine_.reset();
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    std::string ask(const std::string& request) {
        std::vector<char> buffer(8192, '\0');
        // The reply comes back in the request's own buffer. At most 2047 characters are copied, so
        // a longer request is cut, and the zero fill ends the text.
        request.copy(buffer.data(), 2047);
        engine_->Qelxtra(buffer.data());
        return buffer.data();
    }
    // Lets the audio thread run `blocks` more cycles (a testSender sends one value each).
    void runBlocks(uint64_t blocks) {
        EXPECT_EQ(ask("_open"), "ok");
        const uint64_t cycles = engine_->cyclesRun();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The deadline only keeps a stalled engine from hanging the test; the count check after
        // closing turns it into a failure. More than `blocks` cycles may run, so callers can rely
        // on a minimum only.
        while (engine_->cyclesRun() < cycles + blocks && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(ask("_close"), "ok");
        EXPECT_GE(engine_->cyclesRun(), cycles + blocks);
    }
    static std::string contentsOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    void expectNoAudioThreadFileWork() {
        EXPECT_EQ(platform::audioThreadFileAccesses(), fileAccesses_) << "file work on the audio thread";
    }

    std::unique_ptr<Engine> engine_;
    std::string folder_;
    unsigned long fileAccesses_ = 0;
};

TEST_F(AudioTimeRecorders, TableSavesFromInsideABlockWriteWhatACommandTimeSaveWrites) {
    EXPECT_EQ(ask("_newobj=table"), "ok:0");
    ask("0,-----harm 4096 1");
    EXPECT_EQ(ask("_newobj=tableToDisk"), "ok:1");
    EXPECT_EQ(ask("_newwire=0,40,1,20"), "ok");
    engine_->quiesce();  // the control thread hands the table to tableToDisk
    EXPECT_EQ(ask("_kon=1," + bits(2.0f) + ",2"), "ok");
    ask("1,-----" + folder_ + "/command.txt");
    EXPECT_EQ(ask("_kon=1," + bits(1.0f) + ",1"), "ok");
    const std::string expected = contentsOf(folder_ + "/command.txt");
    // contentsOf gives an empty string for an unreadable file, and two failed saves would compare
    // equal. The reference must therefore exceed 4096 * 8 = 32768 bytes first.
    ASSERT_GT(expected.size(), 4096u * 8) << ask("_geterror");

    ask("1,-----" + folder_ + "/audio.txt");
    EXPECT_EQ(ask("_newobj=testSender"), "ok:2");
    EXPECT_EQ(ask("_newwire=2,40,1,21"), "ok");  // a save every block
    runBlocks(20);
    // Read as soon as _close has answered, without waiting, so the disk thread must have completed
    // the last save by then.
    EXPECT_EQ(contentsOf(folder_ + "/audio.txt"), expected);
    expectNoAudioThreadFileWork();
    EXPECT_EQ(ask("_geterror"), "");

    // The folder does not exist, so creating the file fails at audio time; the error must still
    // arrive with the object's id, the 1 at the end of the expected text.
    ask("1,-----" + folder_ + "/missing/folder/dump.txt");
    runBlocks(3);
    expectNoAudioThreadFileWork();
    EXPECT_EQ(ask("_geterror"), "tableToDisk: 2st controlinput:: could not create a new file.,1");
}

TEST_F(AudioTimeRecorders, ScoreValuesFromInsideABlockAreAllWritten) {
    EXPECT_EQ(ask("_newobj=scoreToDisk"), "ok:0");
    const std::string base = folder_ + "/take";
    ask("0,-----" + base);
    EXPECT_EQ(ask("_newobj=testSender"), "ok:1");
    EXPECT_EQ(ask("_newwire=1,40,0,20"), "ok");  // 1, 2, 3 ... one a block
    // Recording starts before the first block runs; otherwise the sender's 1 would be missed and
    // the sequence would not begin there.
    EXPECT_EQ(ask("_kon=0," + bits(1.0f) + ",1"), "ok");
    runBlocks(20);
    EXPECT_EQ(ask("_kon=0," + bits(0.0f) + ",1"), "ok");
    expectNoAudioThreadFileWork();
    std::istringstream lines(contentsOf(base + ".sasl"));
    std::vector<double> values;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("instance control arg0 ");
        // The searched text is 22 characters long, so the number starts at + 22.
        if (at != std::string::npos) values.push_back(std::stod(line.substr(at + 22)));
    }
    ASSERT_GE(values.size(), 20u);
    // Value i must be i + 1: the first is 1, the twentieth 20. A lost, doubled or swapped value
    // breaks the match at its index.
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], double(i + 1)) << "value " << i;
    EXPECT_EQ(ask("_geterror"), "");
}

TEST_F(AudioTimeRecorders, AMidiRecordingStartedFromInsideABlockIsOpenedByTheDiskThread) {
    EXPECT_EQ(ask("_newobj=midiToDisk"), "ok:0");
    ask("0,-----" + folder_ + "/take.mid");
    EXPECT_EQ(ask("_newobj=testSender"), "ok:1");
    EXPECT_EQ(ask("_newwire=1,40,0,20"), "ok");  // 1 starts file 1; 2 and on have no name
    runBlocks(5);
    // A zero on the input that started the recording ends it, before the file is read.
    EXPECT_EQ(ask("_kon=0," + bits(0.0f) + ",0"), "ok");
    expectNoAudioThreadFileWork();
    const std::string bytes = contentsOf(folder_ + "/take.mid");
    // The smallest possible start of a MIDI file: a 14-byte header chunk (4 for the name, 4 for
    // the length, 6 of data), then 8 bytes of track name and length. That puts MTrk at offset 14.
    ASSERT_GE(bytes.size(), 22u);
    EXPECT_EQ(bytes.substr(0, 4), "MThd");
    EXPECT_EQ(bytes.substr(14, 4), "MTrk");
    // The sender's 2 and later values ask for files that were never named, so this error is
    // expected and shows that the refusals did not disturb file 1.
    EXPECT_EQ(ask("_geterror"), "midiToDisk:: that file number does not have a name.,0");
}

}  // namespace
