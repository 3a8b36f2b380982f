// The video process and objects against a stand-in program that speaks the
// line protocol and logs every line it reads; videoMessage.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "io/video/video_objects.h"
#include "io/video/video_process.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/recording_services.h"
#include "objects/core/testing/scratch.h"
#include "objects/core/video_link.h"
#include "platform/thread.h"

// Puts the video types into the object registry; the videoMessage test calls it before it makes
// that object by name.
void qelRegisterFamily_video();

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using video::VideoObject;
using video::VideoProcess;

// The texts are repeated here because the constants in video_process.cpp have internal linkage; a
// change of wording there has to be made here too.
constexpr const char* kNotInstalled =
    "QuickTime objects:: can't initialise Quicktime, you might need to install Sun's Java and QuickTime - as "
    "explained in the manual!! - first.";
constexpr const char* kCrashed = "QuickTime objects:: appearently quicktime has crashed. Restart QEL immediately.";

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        log = folder.path + "/log";
        ::setenv("VIDEO_LOG", log.c_str(), 1);
        ::setenv("QEL_VIDEO_COMMAND", QEL_VIDEO_STAND_IN, 1);
        // 200 ms startup wait and 500 ms reply limit: a program that keeps running costs its test
        // the whole startup wait, so the defaults would make the tests slow.
        process = std::make_unique<VideoProcess>(VideoProcess::Timing{200, 500});
    }
    void TearDown() override {
        process.reset();
        ::unsetenv("VIDEO_LOG");
        ::unsetenv("QEL_VIDEO_COMMAND");
        ::unsetenv("VIDEO_STARTUP");
    }
    std::vector<std::string> logged() const { return scratch::linesOf(log); }
    // The log once it holds `count` lines (or what it holds after 10 s).
    std::vector<std::string> loggedOnce(size_t count) const {
        // Posted values reach the log through the writer thread some time after kin() has
        // returned, so the file is polled; a short log is returned as it is and fails the caller's
        // comparison.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (logged().size() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return logged();
    }
    scratch::TempFolder folder;
    std::string log;
    std::unique_ptr<VideoProcess> process;
};

TEST_F(VideoTest, ObjectsSpeakTheLineProtocol) {
    // Declared outside the block because the destructors at its end add lines of their own.
    std::vector<std::string> expected;
    {
        VideoObject scene("scene", *process);
        VideoObject movie("movie", *process);
        EXPECT_EQ(scene.videoNumber(), 7);
        EXPECT_EQ(movie.videoNumber(), 8);
        EXPECT_EQ(harness::portsOf(scene), (harness::Ports{0, 0, 2, 0}));
        EXPECT_EQ(harness::portsOf(movie), (harness::Ports{0, 0, 1, 1}));
        // Sent as 7 + 3 * 256 = 775, the first number in the expected log.
        EXPECT_FALSE(scene.kin(3.0f, 0));
        EXPECT_FALSE(scene.kin(612.0f, 1));   // 612 mod 256 = 100: a source
        EXPECT_FALSE(scene.kin(100.9f, 0));   // truncated to 100: source -1
        // Negative values keep their sign: 7 - 3 * 256 = -761.
        EXPECT_FALSE(scene.kin(-3.0f, 0));
        float value;
        EXPECT_FALSE(movie.kout(&value, 0)) << "the outputs never produce a value";
        EXPECT_EQ(harness::ask(movie, "play fast"), "list 8: play fast");
        // Bytes are passed on as they come; the answer text ends at the zero byte.
        EXPECT_EQ(harness::ask(movie, "garbage"), "\x01\x02\xff");
        // An error reply is raised with its first character turned into a blank, hence the leading
        // space.
        EXPECT_EQ(harness::thrownText([&] { harness::ask(movie, "fail now"); }), " failed: fail now");
        EXPECT_EQ(harness::ask(movie, "crlf"), "with cr");
        EXPECT_EQ(harness::ask(movie, "twice"), "first");
        EXPECT_EQ(harness::ask(movie, "next"), "list 8: next") << "a stray line is never taken for a reply";
        scene.videoLink(movie, true);
        scene.videoLink(movie, false);
        expected = {"new scene",     "new movie",         "775",           "setsource 7 1",
                    "setsource 7 -1", "-761",              "setlist 8 play fast", "setlist 8 garbage",
                    "setlist 8 fail now", "setlist 8 crlf", "setlist 8 twice", "setlist 8 next", "makelink 7 8",
                    "dellink 7 8"};
        // Each of these lines went through request(), which returns only after the reply, so the
        // log needs no polling here.
        EXPECT_EQ(logged(), expected);
    }
    // Locals are destroyed in reverse order, so movie (8) is deleted before scene (7).
    expected.push_back("del 8");
    expected.push_back("del 7");
    EXPECT_EQ(logged(), expected);
    process->stop();
    expected.push_back("exitprepare");
    EXPECT_EQ(logged(), expected);
}

// Values that arrive inside a block (the thread is marked as the audio thread)
// reach the program from the writer thread: the same lines, in the order sent,
// before any later request, and the audio thread touches no pipe.
TEST_F(VideoTest, ValuesSentAtAudioTimeLeaveTheAudioThreadWithoutPipeIo) {
    RecordingServices engine;
    VideoObject scene("scene", *process, &engine, 41);
    std::vector<std::string> expected = {"new scene"};
    const unsigned long before = platform::audioThreadChannelIos();
    // The mark decides whether kin() posts or requests. It has to be off again before the next
    // ask(), whose pipe I/O would otherwise be counted against the audio thread.
    auto sendInsideABlock = [&](std::initializer_list<float> values) {
        platform::markAudioThread(true);
        for (float value : values) EXPECT_FALSE(scene.kin(value, 0));
        platform::markAudioThread(false);
    };
    sendInsideABlock({3.0f, 612.0f, -3.0f});
    expected.insert(expected.end(), {"775", "setsource 7 1", "-761"});
    EXPECT_EQ(harness::ask(scene, "after"), "list 7: after") << "a request comes after the lines posted before it";
    expected.push_back("setlist 7 after");
    // No polling is needed: the request wrote the three posted lines under the same lock before
    // its own.
    EXPECT_EQ(logged(), expected);

    std::vector<float> many;
    // The queue holds 256 lines. The values are odd, so none of them is 100 mod 256 and each one
    // becomes a plain number line; they all differ, so a lost or swapped line shows.
    for (int i = 0; i < 600; ++i) many.push_back(float(2 * i + 1));  // more than the queue holds: unpaced waits
    platform::markAudioThread(true);
    for (float value : many) scene.kin(value, 1);
    platform::markAudioThread(false);
    // The value 1 gives 7 + 256 = 263, and the last one, 1199, gives 306951.
    for (float value : many) expected.push_back(std::to_string(7 + int(value) * 256));
    // No request follows the burst, so only the writer thread empties the queue and the test has
    // to wait for it.
    EXPECT_EQ(loggedOnce(expected.size()), expected);
    EXPECT_EQ(platform::audioThreadChannelIos(), before) << "pipe I/O on the audio thread";
    EXPECT_TRUE(engine.errors.empty());

    // A program that ended: the text of each posted value is recorded under the object's id.
    EXPECT_EQ(harness::thrownText([&] { harness::ask(scene, "die"); }), kCrashed);
    sendInsideABlock({5.0f});
    process->stop();  // writes what is queued first
    // Exactly one: the text of "die" was thrown to its caller, and only the posted value went to
    // the engine's list.
    ASSERT_EQ(engine.errors.size(), 1u);
    EXPECT_EQ(engine.errors[0].text, kCrashed);
    EXPECT_EQ(engine.errors[0].id, 41);
    EXPECT_EQ(platform::audioThreadChannelIos(), before);
}

TEST_F(VideoTest, AProgramThatCannotStartGivesTheInstallText) {
    ::setenv("VIDEO_STARTUP", "die", 1);
    // Construction succeeds even though the program dies during the startup wait; the object just
    // gets number 0, and the texts come with later use.
    VideoObject image("image", *process);
    EXPECT_EQ(image.videoNumber(), 0) << "new answers 0";
    EXPECT_EQ(harness::kinError(image, 1.0f, 0), kNotInstalled);
    EXPECT_EQ(harness::thrownText([&] { harness::ask(image, "x"); }), kNotInstalled);

    ::setenv("QEL_VIDEO_COMMAND", "/nonexistent/java -jar x", 1);
    // A second process is needed because the first has already recorded its failed start and does
    // not try again.
    VideoProcess missing(VideoProcess::Timing{200, 500});
    const auto start = Clock::now();
    EXPECT_EQ(missing.request("new text"), "0");
    // The limit lies below the 200 ms startup wait, so it holds only if a failed spawn skips that
    // wait.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(150)) << "a failed spawn is known at once";
    EXPECT_EQ(harness::thrownText([&] { missing.request("7"); }), kNotInstalled);
}

TEST_F(VideoTest, AProgramThatDiesOrFallsSilentIsEndedAndReported) {
    VideoObject text("text", *process);
    EXPECT_EQ(text.videoNumber(), 7);
    // Taken after the object exists, so the startup wait is not part of the measured time.
    const auto start = Clock::now();
    EXPECT_EQ(harness::thrownText([&] { harness::ask(text, "silent"); }),
              "QuickTime objects:: the video program did not answer in time and was ended.");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "the wait is bounded";
    // The silent program was ended by the request before, so from here on the crash text is raised
    // and not the timeout text.
    EXPECT_EQ(harness::kinError(text, 1.0f, 0), kCrashed);
    EXPECT_EQ(process->request("new scene"), "") << "new and del answer nothing once it has ended";
    EXPECT_EQ(process->request("del 7"), "");

    // An ended process is not started again, so the second way of dying needs its own.
    VideoProcess second(VideoProcess::Timing{200, 500});
    VideoObject layer("effectLayer", second);
    EXPECT_EQ(harness::thrownText([&] { harness::ask(layer, "die"); }), kCrashed);
    EXPECT_EQ(harness::thrownText([&] { harness::ask(layer, "again"); }), kCrashed);
}

TEST_F(VideoTest, TheCommandLineFollowsTheSettingAndTheFolder) {
    EXPECT_EQ(VideoProcess::commandLine(), QEL_VIDEO_STAND_IN);
    ::unsetenv("QEL_VIDEO_COMMAND");
    ::setenv("CLASSPATH", "/usr/share/java/a.jar", 1);
    // The blank in the folder shows why the archive path is quoted.
    VideoFolder::set("/opt/qel video/");
    EXPECT_EQ(VideoProcess::commandLine(),
              "java -classpath /usr/share/java/a.jar:\"/opt/qel video/Verav.ovi\" QJmain");
    // The folder is a setting that outlives this test, so it is put back.
    VideoFolder::set("./");
    ::unsetenv("CLASSPATH");
}

TEST(VideoMessage, ComposesAndSplits) {
    qelRegisterFamily_video();
    auto message = harness::makeOrThrow("videoMessage");
    EXPECT_EQ(harness::portsOf(*message), (harness::Ports{0, 0, 2, 1}));
    // Input 0 only stores the message number; input 1 triggers the output.
    EXPECT_FALSE(message->kin(5.0f, 0));
    EXPECT_TRUE(message->kin(2.0f, 1));
    // 5 + 2 * 256 + 256 = 773.
    EXPECT_EQ(harness::outputs(*message), (harness::Sent{{0, 773.0f}}));
    for (int input : {0, 1})
        EXPECT_EQ(harness::kinError(*message, -1.0f, input), "videoMessage:: negative value's are not allowed.");

    harness::say(*message, "_UP");
    EXPECT_EQ(harness::portsOf(*message), (harness::Ports{0, 0, 1, 2}));
    EXPECT_TRUE(message->kin(773.0f, 0));
    // 773 is 3 * 256 + 5: message 5, value 3 - 1 = 2.
    EXPECT_EQ(harness::outputs(*message), (harness::Sent{{0, 5.0f}, {1, 2.0f}}));
    EXPECT_TRUE(message->kin(612.0f, 0));
    // 612 is 2 * 256 + 100: message 100, value 1, the same source that the scene object selects
    // for 612.
    EXPECT_EQ(harness::outputs(*message), (harness::Sent{{0, 100.0f}, {1, 1.0f}}));
    harness::say(*message, "_DWN");
    EXPECT_EQ(harness::portsOf(*message), (harness::Ports{0, 0, 2, 1}));
}

}  // namespace
