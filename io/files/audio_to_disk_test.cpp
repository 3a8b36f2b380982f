// `audioToDisk`: files read back with libsndfile, the own writer's header
// byte for byte, clipping, and what a failed write leaves.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "io/files/audio_to_disk.h"
#include "io/files/files_test_support.h"
#include "objects/tables/sound_test_support.h"

using filestest::control;
using filestest::make;
using filestest::send;
using soundtest::le16;
using soundtest::le32;

namespace {

// Binary mode keeps every byte as written, so sizes and header bytes compare exactly. A file that
// can't be opened gives an empty string, which fails the size checks.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Feeds `frames` frames, block by block, of the given sample values.
void record(PatchObject& recorder, int64_t frames, const std::vector<float>& left, const std::vector<float>& right) {
    // The count is rounded up to whole blocks, so callers pass a multiple of the buffer size: 640
    // frames at 64 make exactly 10 calls.
    std::vector<float> l(static_cast<size_t>(recorder.buffersize)), r(l.size());
    float* ins[2] = {l.data(), r.data()};
    for (int64_t at = 0; at < frames; at += recorder.buffersize) {
        for (int i = 0; i < recorder.buffersize; ++i) {
            // The index runs on across block borders, so the pattern repeats without a jump and a
            // one-element vector gives a constant signal. An empty vector would divide by zero
            // here.
            l[i] = left[static_cast<size_t>((at + i) % static_cast<int64_t>(left.size()))];
            r[i] = right[static_cast<size_t>((at + i) % static_cast<int64_t>(right.size()))];
        }
        recorder.process(ins, nullptr);
    }
}

}  // namespace

// Member order matters: libsndfile is disabled before the recorder is made, and the recorder is
// destroyed first, while the services it points to and the folder it writes in still exist.
class OwnWriter : public ::testing::Test {
protected:
    soundtest::TempFolder folder;
    soundtest::DisabledLibraries noSndfile{"Libsnd"};
    RecordingServices services;
    std::unique_ptr<PatchObject> recorder = make("audioToDisk", &services);
};

// 44100 stereo frames at 16 bits: data length 176400, RIFF length 176436.
TEST_F(OwnWriter, HeaderByteForByteAndClippedSamples) {
    // Without this check the test could pass on a header written by libsndfile.
    ASSERT_FALSE(static_cast<files::AudioToDisk&>(*recorder).usesSndfile());
    recorder->setbuffersize(100);
    // The second input has to be added before the start, because the channel count is refused any
    // change while recording.
    EXPECT_EQ(send(*recorder, "_UP"), "");
    EXPECT_EQ(recorder->ains, 2);
    const std::string path = folder.file("take.wav");
    send(*recorder, path);
    ASSERT_EQ(control(*recorder, 1, 0), "");
    EXPECT_EQ(contents(path).size(), 44u);  // a header for 0 frames at once
    EXPECT_EQ(send(*recorder, "_DWN"), "_audioToDisk:: it is not possible to change the number of in- and outputs because the audio is running.");
    const std::vector<float> left = {0.0f, 1.0f, -1.0f, 1.5f, -2.0f, 0.5f, -0.5f, 0.99999f, NAN, 3e38f};
    const std::vector<float> right = {0.25f};
    record(*recorder, 44100, left, right);
    // The file is read straight afterwards, so the stop has to write the queued samples and the
    // final header before it returns.
    ASSERT_EQ(control(*recorder, 0, 0), "");

    const std::string bytes = contents(path);
    // Each frame takes 2 channels × 2 bytes = 4 bytes. Exactly one second is recorded, so the byte
    // rate and the data length are both 176400.
    const std::string expected = "RIFF" + le32(176436) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(2) + le32(44100) +
                                 le32(176400) + le16(4) + le16(16) + "data" + le32(176400);
    ASSERT_EQ(bytes.size(), 44u + 176400u);
    EXPECT_EQ(bytes.substr(0, 44), expected);

    const soundtest::Decoded back = soundtest::readBack(path, 1.0f);  // the integers themselves
    ASSERT_EQ(back.frames(), 44100);
    // The scale is 32767 on both sides, so -1 gives -32767. 0.5 × 32767 = 16383.5 is cut toward
    // zero to 16383, and NaN is written as 0.
    const float integers[] = {0, 32767, -32767, 32767, -32767, 16383, -16383, 32766, 0, 32767};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(back.at(i, 0), integers[i % 10]) << i;
        EXPECT_EQ(back.at(i, 1), 8191.0f) << i;  // 0.25 × 32767 truncated
    }
}

TEST_F(OwnWriter, EveryStopLeavesACompleteFile) {
    recorder->setbuffersize(64);
    recorder->setsamplerate(48000);
    const std::string a = folder.file("a.wav"), b = folder.file("b.wav");
    // Names are numbered from 1 in the order they arrive, so this file is started by control value
    // 1 and the next by 2.
    send(*recorder, a);
    send(*recorder, b);
    control(*recorder, 1, 0);
    record(*recorder, 640, {0.1f}, {0.0f});
    control(*recorder, 2, 0);  // stops a, starts b
    const std::string first = contents(a);
    // With one input only the left signal is recorded: 640 frames × 2 bytes = 1280 bytes after the
    // header.
    ASSERT_EQ(first.size(), 44u + 1280u);
    EXPECT_EQ(first.substr(4, 4), le32(1280 + 36));
    // Bytes 24 to 31 hold the sample rate and the byte rate, here 48000 × 1 channel × 2 bytes =
    // 96000.
    EXPECT_EQ(first.substr(24, 8), le32(48000) + le32(96000));
    EXPECT_EQ(first.substr(40, 4), le32(1280));
    record(*recorder, 128, {0.1f}, {0.0f});
    recorder->reset();  // the audio closed: the recording ends with it
    EXPECT_FALSE(static_cast<files::AudioToDisk&>(*recorder).recording());
    // Only the 128 frames recorded since the switch count, 256 bytes; nothing carries over from
    // the first file.
    EXPECT_EQ(contents(b).substr(40, 4), le32(256));
    EXPECT_EQ(soundtest::readBack(b).frames(), 128);
    EXPECT_EQ(control(*recorder, 0, 0), "");  // already stopped: nothing
}

// A write that fails (here: the file-size limit) is reported once through
// the engine, again when the recording stops, and the header then describes
// exactly the frames that reached the file.
TEST_F(OwnWriter, AFailedWriteIsReportedAndTheHeaderStaysTrue) {
    recorder->setbuffersize(100);
    const std::string path = folder.file("full.wav");
    send(*recorder, path);
    control(*recorder, 1, 0);
    // By default this signal ends the process when a write passes the limit; ignored, it lets the
    // write fail with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    // Only the soft limit is lowered, so the old value can be put back without privileges.
    small.rlim_cur = 44 + 1000;  // room for 500 mono frames
    setrlimit(RLIMIT_FSIZE, &small);
    record(*recorder, 2000, {0.5f}, {0.0f});
    // The samples must be written while the limit is in force; left in the queue until it is
    // lifted, they would reach the file without a failure.
    static_cast<files::AudioToDisk&>(*recorder).drainNow();  // the writes meet the limit
    setrlimit(RLIMIT_FSIZE, &before);
    // 1500 of the 2000 frames are lost, yet one report is expected, carrying the id 7 that `make`
    // gives by default.
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, files::AudioToDisk::kWriteFailed);
    EXPECT_EQ(services.errors[0].id, 7);
    EXPECT_EQ(control(*recorder, 0, 0), files::AudioToDisk::kWriteFailed);
    const std::string bytes = contents(path);
    const int64_t frames = static_cast<files::AudioToDisk&>(*recorder).framesWritten();
    EXPECT_EQ(frames, 500);
    EXPECT_EQ(bytes.size(), 44u + 1000u);
    EXPECT_EQ(bytes.substr(40, 4), le32(1000));
    EXPECT_FALSE(static_cast<files::AudioToDisk&>(*recorder).recording());
}

TEST_F(OwnWriter, NamesCommandsAndInputs) {
    // This is a reference to the recorder's own list, so the later checks see each change without
    // asking again.
    auto& names = static_cast<files::AudioToDisk&>(*recorder).names();
    EXPECT_EQ(names, std::vector<std::string>{"../noname.wav"});
    send(*recorder, "first.wav");
    EXPECT_EQ(names, std::vector<std::string>{"first.wav"});  // the placeholder goes
    send(*recorder, "_UP");
    // The repeated command has no effect: the inputs stay between 1 and 2.
    send(*recorder, "_UP");
    EXPECT_EQ(recorder->ains, 2);
    send(*recorder, "_DWN");
    send(*recorder, "_DWN");
    EXPECT_EQ(recorder->ains, 1);
    EXPECT_EQ(send(*recorder, "_other"), "");
    send(*recorder, "reset");
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(control(*recorder, 1, 0), "audioToDisk:: that file number does not have a name.");
    // n0 to n127 fill all 128 places, so n128 is refused; `send` puts the underscore before a
    // thrown text.
    for (int i = 0; i < 128; ++i) send(*recorder, "n" + std::to_string(i));
    EXPECT_EQ(send(*recorder, "n128"), "_audioToDisk: can't handle more than 128 files.");
    EXPECT_EQ(control(*recorder, 129, 0), "audioToDisk:: that file number does not have a name.");
    // A negative number is an error, unlike 0, which stops the recording.
    EXPECT_EQ(control(*recorder, -1, 0), "audioToDisk:: that file number does not have a name.");
    // 0 and 4 lie just outside the formats 1 to 3. NaN fails every ordered comparison, so a range
    // check has to be written to turn it down.
    for (float format : {0.0f, 4.0f, NAN}) EXPECT_EQ(control(*recorder, format, 1), "audioToDisk: this save-format does not exist.");
    // The value is truncated to 3; rounding would make it 4, which is refused.
    EXPECT_EQ(control(*recorder, 3.7f, 1), "");
    for (float depth : {8.0f, 20.0f, 64.0f}) EXPECT_EQ(control(*recorder, depth, 2), "This bitdepth is not supported.");
    EXPECT_EQ(control(*recorder, 24, 2), "");

    // The list is full, so it is emptied first; the path sent next then becomes number 1.
    send(*recorder, "reset");
    send(*recorder, folder.file("no/such/folder/x.wav"));
    EXPECT_EQ(control(*recorder, 1, 0), "audioToDisk: 1st controlinput:: can't make your .wav output file.");
    EXPECT_FALSE(static_cast<files::AudioToDisk&>(*recorder).recording());
}

// Runs the libsndfile path once per format and depth, reads each file back with the library
// itself, then checks the error text for a path that can't be created.
TEST(SndfileWriter, FormatsDepthsAndClipping) {
    soundtest::TempFolder folder;
    struct Case {
        int saveFormat;
        int depth;
        int format;  // what libsndfile reports reading the file back
    };
    // Save formats 1 and 2 both read back as WAV and 3 as AIFF; the depth is chosen independently.
    const Case cases[] = {
        {1, 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {2, 24, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {3, 16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {3, 32, SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The trace takes its text here, so raising the index further down does not change the
        // case number shown on a failure.
        SCOPED_TRACE(index);
        auto recorder = make("audioToDisk");
        ASSERT_TRUE(static_cast<files::AudioToDisk&>(*recorder).usesSndfile());
        recorder->setbuffersize(128);
        recorder->setsamplerate(32000);
        send(*recorder, "_UP");
        // The name has no extension, so the format can come only from the two controls sent before
        // the start.
        const std::string path = folder.file("s" + std::to_string(index++));
        send(*recorder, path);
        control(*recorder, static_cast<float>(c.saveFormat), 1);
        control(*recorder, static_cast<float>(c.depth), 2);
        ASSERT_EQ(control(*recorder, 1, 0), "");
        record(*recorder, 1280, {0.5f, 1.5f, -1.5f, -0.25f}, {0.125f});
        ASSERT_EQ(control(*recorder, 0, 0), "");

        // For reading, libsndfile wants the format field to be zero, which the empty braces
        // ensure.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.samplerate, 32000);
        EXPECT_EQ(info.channels, 2);
        ASSERT_EQ(info.frames, 1280);
        std::vector<float> back(1280 * 2);
        sf_readf_float(file, back.data(), 1280);
        sf_close(file);
        // One 16-bit step is 1/32768. At 24 bits full scale reads back about 1.2e-7 below 1, well
        // inside the tighter bound.
        const float tolerance = c.depth == 16 ? 1.0f / 32768 : 1e-6f;
        for (int i = 0; i < 8; ++i) {
            const float expected[] = {0.5f, 1.0f, -1.0f, -0.25f};
            EXPECT_NEAR(back[2 * i], expected[i % 4], tolerance) << i;  // beyond ±1: clipped, never wrapped
            EXPECT_NEAR(back[2 * i + 1], 0.125f, tolerance) << i;
        }
    }
    // A new recorder is needed because the others ended with their loop pass. This error text
    // differs from the own writer's, which names a .wav file.
    auto recorder = make("audioToDisk");
    send(*recorder, folder.file("no/such/folder/x.wav"));
    EXPECT_EQ(control(*recorder, 1, 0), "audioToDisk: 1st controlinput:: can't make your output file.");
}
