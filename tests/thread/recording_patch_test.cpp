// A patch that records while the front end edits the graph: the audio thread
// never touches the file (the disk thread writes it), the file comes out
// whole, and an ending signal's finish may meet the running recording (run
// under ThreadSanitizer).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "io/files/audio_from_disk.h"
#include "objects/core/recorders.h"
#include "platform/thread.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_objects.h"

namespace {

class RecordingPatch : public ::testing::Test {
protected:
    RecordingPatch() {
        setenv("QEL_NO_REALTIME", "1", 1);
        setenv("QEL_TIMESCALE", "0", 1);
        engine_ = std::make_unique<Engine>();
        unsetenv("QEL_TIMESCALE");
    }
    std::string ask(const std::string& request) {
        std::vector<char> buffer(8192, '\0');
        request.copy(buffer.data(), 2047);
        engine_->Qelxtra(buffer.data());
        return buffer.data();
    }
    // upsamp (0.5) -> audioToDisk, stereo, recording to `path`; the recorder's id.
    int recordTo(const std::string& path) {
        EXPECT_EQ(ask("_newobj=upsamp"), "ok:0");
        EXPECT_EQ(ask("_kon=0," + bits(0.5f) + ",0"), "ok");
        EXPECT_EQ(ask("_newobj=audioToDisk"), "ok:1");
        ask("1,-----_UP");
        ask("1,-----" + path);
        EXPECT_EQ(ask("_newwire=0,30,1,10"), "ok");
        EXPECT_EQ(ask("_newwire=0,30,1,11"), "ok");
        EXPECT_EQ(ask("_open"), "ok");
        EXPECT_EQ(ask("_kon=1," + bits(1.0f) + ",0"), "ok");
        return 1;
    }
    void editFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            const std::string made = ask("_newobj=upsamp");
            ASSERT_EQ(made.rfind("ok:", 0), 0u) << made;
            const std::string id = made.substr(3);
            ASSERT_EQ(ask("_newwire=" + id + ",30,1,10"), "ok");
            ASSERT_EQ(ask("_delobj=" + id), "ok");
        }
    }
    // The frames in the file, and the left sample of its middle frame.
    static sf_count_t framesIn(const std::string& path, float& middleSample) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file) return -1;
        float frame[2] = {0, 0};
        sf_seek(file, info.frames / 2, SEEK_SET);
        sf_readf_float(file, frame, 1);
        middleSample = frame[0];
        sf_close(file);
        return info.frames;
    }
    std::unique_ptr<Engine> engine_;
    std::string path_ = ::testing::TempDir() + "/qel_recording_patch_" + std::to_string(getpid()) + ".wav";
};

TEST_F(RecordingPatch, TheAudioThreadNeverWritesTheFileWhileTheGraphIsEdited) {
    const unsigned long before = platform::audioThreadFileAccesses();
    const uint64_t cycles = engine_->cyclesRun();
    recordTo(path_);
    editFor(std::chrono::milliseconds(400));
    EXPECT_EQ(ask("_kon=1," + bits(0.0f) + ",0"), "ok");
    EXPECT_EQ(ask("_close"), "ok");
    EXPECT_GT(engine_->cyclesRun(), cycles + 10);
    EXPECT_EQ(platform::audioThreadFileAccesses(), before) << "file I/O on the audio thread";
    float middle = 0;
    EXPECT_GT(framesIn(path_, middle), 512);
    EXPECT_FLOAT_EQ(middle, 0.5f);
    EXPECT_EQ(ask("_geterror"), "") << "nothing was dropped or failed";
    unlink(path_.c_str());
}

TEST_F(RecordingPatch, FinishingOnASignalMeetsTheRunningRecording) {
    recordTo(path_);
    // A few blocks recorded, however loaded the machine.
    const uint64_t cycles = engine_->cyclesRun();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine_->cyclesRun() < cycles + 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(recorders::count(), 1);
    recorders::finishAll();  // what the ending signal's thread does, while audio still runs
    float first = 0;
    const sf_count_t finished = framesIn(path_, first);
    EXPECT_GT(finished, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(framesIn(path_, first), finished) << "nothing is written after the finish";
    EXPECT_EQ(ask("_kon=1," + bits(0.0f) + ",0"), "ok");
    EXPECT_EQ(ask("_close"), "ok");
    EXPECT_EQ(ask("_delobj=1"), "ok");
    EXPECT_EQ(recorders::count(), 0);
    unlink(path_.c_str());
}

// Starts and stops that arrive at audio time (a value sent from inside a
// block) are carried out by the disk thread, in order with the samples: each
// file holds exactly the blocks recorded while it was the current one.
TEST_F(RecordingPatch, StartsAndStopsAtAudioTimeLeaveTheAudioThreadWithoutFileWork) {
    registerTestObjects();
    const unsigned long before = platform::audioThreadFileAccesses();
    const std::string first = path_ + ".1.wav", second = path_ + ".2.wav", third = path_ + ".3.wav";
    EXPECT_EQ(ask("_newobj=upsamp"), "ok:0");
    EXPECT_EQ(ask("_kon=0," + bits(0.5f) + ",0"), "ok");
    EXPECT_EQ(ask("_newobj=audioToDisk"), "ok:1");
    ask("1,-----" + first);
    ask("1,-----" + second);
    ask("1,-----" + third);
    EXPECT_EQ(ask("_newwire=0,30,1,10"), "ok");
    // Sends 1, 2, 3 ... at audio time, one value a block: file 1, then 2, then 3,
    // then numbers without a name, which are refused and leave file 3 recording.
    EXPECT_EQ(ask("_newobj=testSender"), "ok:2");
    EXPECT_EQ(ask("_newwire=2,40,1,20"), "ok");
    EXPECT_EQ(ask("_open"), "ok");
    const uint64_t cycles = engine_->cyclesRun();
    while (engine_->cyclesRun() < cycles + 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ask("_kon=1," + bits(0.0f) + ",0"), "ok");  // the command thread stops file 3
    EXPECT_EQ(ask("_close"), "ok");
    EXPECT_EQ(platform::audioThreadFileAccesses(), before) << "file work on the audio thread";
    float middle = 0;
    EXPECT_EQ(framesIn(first, middle), 512);
    EXPECT_EQ(framesIn(second, middle), 512);
    EXPECT_FLOAT_EQ(middle, 0.5f);
    EXPECT_GT(framesIn(third, middle), 512 * 10);
    EXPECT_EQ(ask("_geterror"), "audioToDisk:: that file number does not have a name.,1");
    for (const std::string& path : {first, second, third}) unlink(path.c_str());
}

}  // namespace

// Playback: the disk thread opens, decodes and prefetches; a short file that
// loops every other block chains at audio time over and over, and seeks come
// from the command thread while the graph is edited.
TEST_F(RecordingPatch, PlaybackLeavesTheAudioThreadWithoutFileWork) {
    const std::string source = path_ + ".source.wav";
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(source.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        std::vector<short> samples(1000, 8192);
        sf_writef_short(file, samples.data(), 1000);
        sf_close(file);
    }
    const unsigned long before = platform::audioThreadFileAccesses();
    EXPECT_EQ(ask("_newobj=audioFromDisk"), "ok:0");
    ask("0,-----" + source);
    EXPECT_EQ(ask("_newobj=audioToDisk"), "ok:1");
    ask("1,-----" + path_);
    EXPECT_EQ(ask("_newwire=0,30,1,10"), "ok");
    EXPECT_EQ(ask("_open"), "ok");
    EXPECT_EQ(ask("_kon=0," + bits(1.0f) + ",1"), "ok");
    EXPECT_EQ(ask("_kon=0," + bits(1.0f) + ",0"), "ok");
    EXPECT_EQ(ask("_kon=1," + bits(1.0f) + ",0"), "ok");
    const uint64_t cycles = engine_->cyclesRun();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_EQ(ask("_kon=0," + bits(50.0f) + ",3"), "ok");
        editFor(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ask("_kon=1," + bits(0.0f) + ",0"), "ok");
    EXPECT_EQ(ask("_close"), "ok");
    EXPECT_GT(engine_->cyclesRun(), cycles + 10);
    EXPECT_EQ(platform::audioThreadFileAccesses(), before) << "file I/O on the audio thread";
    float middle = 0;
    EXPECT_GT(framesIn(path_, middle), 512 * 10);
    EXPECT_NEAR(middle, 0.25f, 1e-3f) << "the looping file was played";
    EXPECT_EQ(ask("_geterror"), "");
    unlink(source.c_str());
    unlink(path_.c_str());
}

namespace {

// A mono 16-bit WAV holding `frames` copies of `value`.
void writeLevel(const std::string& path, short value, int frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> samples(static_cast<size_t>(frames), value);
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

}  // namespace

// Starts sent from inside a block (1, 2, 3, then numbers without a name) are
// opened by the disk thread; the offline render waits for each, so every file
// starts exactly where it was asked for: one block of the first, one of the
// second, then the whole of the third.
TEST_F(RecordingPatch, PlaybackStartsAtAudioTimeLeaveTheAudioThreadWithoutFileWork) {
    registerTestObjects();
    const short levels[3] = {3000, 6000, 9000};
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        sources.push_back(path_ + ".level" + std::to_string(i) + ".wav");
        writeLevel(sources.back(), levels[i], 20000);
    }
    const unsigned long before = platform::audioThreadFileAccesses();
    EXPECT_EQ(ask("_newobj=audioFromDisk"), "ok:0");
    for (const std::string& source : sources) ask("0,-----" + source);
    EXPECT_EQ(ask("_newobj=audioToDisk"), "ok:1");
    ask("1,-----" + path_);
    EXPECT_EQ(ask("_newwire=0,30,1,10"), "ok");
    EXPECT_EQ(ask("_newobj=testSender"), "ok:2");
    EXPECT_EQ(ask("_newwire=2,40,0,20"), "ok");
    EXPECT_EQ(ask("_open"), "ok");
    EXPECT_EQ(ask("_kon=1," + bits(1.0f) + ",0"), "ok");
    const uint64_t cycles = engine_->cyclesRun();
    // The third file lasts 40 blocks.
    while (engine_->cyclesRun() < cycles + 60) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ask("_kon=1," + bits(0.0f) + ",0"), "ok");
    EXPECT_EQ(ask("_close"), "ok");
    EXPECT_EQ(platform::audioThreadFileAccesses(), before) << "file work on the audio thread";

    SF_INFO info{};
    SNDFILE* file = sf_open(path_.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> recorded(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(file, recorded.data(), info.frames);
    sf_close(file);
    std::map<short, int> framesAt;
    for (sf_count_t i = 0; i < info.frames; ++i) ++framesAt[recorded[static_cast<size_t>(i * info.channels)]];
    EXPECT_EQ(framesAt[levels[0]], 512);
    EXPECT_EQ(framesAt[levels[1]], 512);
    EXPECT_EQ(framesAt[levels[2]], 20000);
    EXPECT_EQ(framesAt[0] + 512 + 512 + 20000, info.frames) << "nothing but the files and silence";
    for (const std::string& source : sources) unlink(source.c_str());
    unlink(path_.c_str());
}

// While paced, a start from the front end opens its file before the engine
// claims the player: the audio thread goes on through the player's blocks
// while the open is held up.
TEST_F(RecordingPatch, TheAudioThreadRunsWhileAFileOpensForTheFrontEnd) {
    engine_.reset();
    setenv("QEL_TIMESCALE", "1", 1);
    engine_ = std::make_unique<Engine>();
    unsetenv("QEL_TIMESCALE");
    const std::string source = path_ + ".held.wav";
    writeLevel(source, 8192, 44100);
    static std::atomic<int> opening{0};  // 1 held in the open, 2 let go, 3 gave up waiting
    opening = 0;
    files::AudioFromDisk::setOperationHook([] {
        opening = 1;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (opening == 1 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (opening == 1) opening = 3;
    });
    EXPECT_EQ(ask("_newobj=audioFromDisk"), "ok:0");
    ask("0,-----" + source);
    EXPECT_EQ(ask("_open"), "ok");
    std::string reply;
    std::thread frontEnd([&] { reply = ask("_kon=0," + bits(1.0f) + ",0"); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (opening == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t cycles = engine_->cyclesRun();
    while (opening == 1 && engine_->cyclesRun() < cycles + 5 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(engine_->cyclesRun(), cycles + 5) << "the audio thread waited for the open";
    EXPECT_EQ(opening, 1);
    opening = 2;
    frontEnd.join();
    files::AudioFromDisk::setOperationHook(nullptr);
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(ask("0,-----getplaying"), "1");
    EXPECT_EQ(ask("_close"), "ok");
    unlink(source.c_str());
}
