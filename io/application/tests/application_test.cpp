// application with real children: the command line split without a shell,
// values from the child's output lines, children that flood, ignore their
// input or refuse to end, and none left a zombie.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "io/application/application.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/testing/object_harness.h"
#include "objects/core/testing/scratch.h"
#include "platform/child_process.h"
#include "platform/thread.h"

void qelRegisterFamily_application();

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using application::Application;
using scratch::linesOf;
using scratch::waitUntil;

const std::string kChild = QEL_APPLICATION_CHILD;

// Gone and reaped: no process and no zombie under that id.
bool isGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(WindowsCommandLines, SplitLikeWindowsProgramsDo) {
    using V = std::vector<std::string>;
    const struct {
        const char* line;
        V argv;
    } kCases[] = {
        {"prog a b", V{"prog", "a", "b"}},
        {"  prog   a\tb  ", V{"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" a", V{"C:\\Program Files\\x.exe", "a"}},
        {"prog \"a b\" c", V{"prog", "a b", "c"}},
        {"prog a\"b c\"d", V{"prog", "ab cd"}},
        {"prog \"\" x", V{"prog", "", "x"}},
        {"prog a\\\\\\\"b", V{"prog", "a\\\"b"}},     // 3 backslashes + quote: one backslash, a quote
        {"prog a\\\\\"b c\"", V{"prog", "a\\b c"}},    // 2 backslashes + quote: one backslash, quoting
        {"prog a\\b\\\\c", V{"prog", "a\\b\\\\c"}},    // backslashes without a quote stay
        {"prog \"a\"\"b\"", V{"prog", "a\"b"}},       // "" inside quotes is one quote
        {"prog ;rm -rf / $(id) `x` | y > z & w", V{"prog", ";rm", "-rf", "/", "$(id)", "`x`", "|", "y", ">", "z", "&", "w"}},
        {"", V{}},
        {"   ", V{}},
    };
    for (const auto& c : kCases) EXPECT_EQ(platform::splitWindowsCommandLine(c.line), c.argv) << c.line;
}

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        qelRegisterFamily_application();
        object = harness::makeOrThrow("application");
        app = static_cast<Application*>(object.get());
    }
    void command(const std::string& text) { EXPECT_FALSE(harness::say(*app, text)) << text; }
    std::string startError() { return harness::kinError(*app, 1.0f, 0); }
    // Polls output `index` until it offers a value.
    bool next(int index, float* value, int ms = 5000) {
        return waitUntil([&] { return app->kout(value, index); }, ms);
    }

    scratch::TempFolder folder;
    std::unique_ptr<PatchObject> object;
    Application* app = nullptr;
};

TEST_F(ApplicationTest, ValueLinesFromTheChildReachTheirOutputs) {
    EXPECT_EQ(harness::portsOf(*app), (harness::Ports{0, 0, 1, 1}));
    EXPECT_TRUE(app->isPolled());
    for (int i = 0; i < 3; ++i) command("_UP");
    EXPECT_EQ(app->kouts, 4);
    command(kChild + " lines \"<1 0.5 3 2\" \"not values 1 2\" \"<13 7 1 0.25\"");
    ASSERT_EQ(startError(), "");
    float value = 0;
    ASSERT_TRUE(next(3, &value));
    // Output 3 got 2 and then 7 (13 is output 3 modulo 10): last in, first out.
    EXPECT_EQ(value, 7.0f);
    ASSERT_TRUE(next(3, &value));
    EXPECT_EQ(value, 2.0f);
    ASSERT_TRUE(next(1, &value));
    EXPECT_EQ(value, 0.25f);
    ASSERT_TRUE(next(1, &value));
    EXPECT_EQ(value, 0.5f);
    EXPECT_FALSE(app->kout(&value, 1));
    EXPECT_FALSE(app->kout(&value, 0));
    EXPECT_EQ(app->commandLine(), kChild + " lines \"<1 0.5 3 2\" \"not values 1 2\" \"<13 7 1 0.25\" QELAPP")
        << "the child's output never becomes the command line";
    const pid_t pid = app->childPid();
    EXPECT_EQ(harness::kinError(*app, 0.0f, 0), "");
    // Let go, the child sees its input close and ends; the reaper collects it.
    EXPECT_TRUE(waitUntil([&] { return isGone(pid); })) << "zombie or still running";
}

TEST_F(ApplicationTest, TheProgramGetsExactlyItsArgumentsAndNoShellRuns) {
    const std::string args = folder.path + "/args";
    const std::string touched = folder.path + "/touched";
    ::setenv("CLASSPATH", "/opt/a b:/opt/c", 1);
    command(kChild + " args " + args + " ;touch$IFS" + touched + " |x `touch " + touched + "` $(touch " +
            touched + ") \"%CLASSPATH%\" %CLASSPATH% > " + touched);
    ::unsetenv("CLASSPATH");
    ASSERT_EQ(startError(), "");
    ASSERT_TRUE(waitUntil([&] { return linesOf(args).size() >= 13; }));
    const std::vector<std::string> expected = {";touch$IFS" + touched,
                                               "|x",
                                               "`touch",
                                               touched + "`",
                                               "$(touch",
                                               touched + ")",
                                               "/opt/a b:/opt/c",
                                               "%CLASSPATH%",
                                               ">",
                                               touched,
                                               "QELAPP",
                                               "",
                                               ""};
    EXPECT_EQ(linesOf(args), expected);
    EXPECT_FALSE(fs::exists(touched));
}

TEST_F(ApplicationTest, StartFailuresAndPortLimits) {
    EXPECT_EQ(startError(), "application:: could not start your application.") << "no command line: only the marker";
    command("/nonexistent/program with args");
    EXPECT_EQ(startError(), "application:: could not start your application.");
    command("qel-no-such-program-on-the-path");
    EXPECT_EQ(startError(), "application:: could not start your application.");
    EXPECT_EQ(harness::thrownText([&] { harness::say(*app, std::string(1017, 'x')); }),
              "application:: the command line is longer than 1023 characters.");
    EXPECT_EQ(harness::thrownText([&] { harness::say(*app, std::string(1016, 'x')); }), "");
    EXPECT_EQ(app->commandLine().size(), 1023u);

    for (int i = 0; i < 12; ++i) command("_UP");
    EXPECT_EQ(app->kouts, 9);
    for (int i = 0; i < 12; ++i) command("_DWN");
    EXPECT_EQ(app->kouts, 1);

    // Value texts from the front end go the same way as the child's. A full
    // stack (16) keeps its depth: the top is replaced.
    std::string values = "<";
    for (int v = 1; v <= 20; ++v) values += " 2 " + std::to_string(v);
    command(values);
    std::vector<float> popped;
    float value;
    while (app->kout(&value, 2)) popped.push_back(value);
    std::vector<float> expected = {20};
    for (int v = 15; v >= 1; --v) expected.push_back(float(v));
    EXPECT_EQ(popped, expected);
}

TEST_F(ApplicationTest, AFloodingChildNeitherBlocksNorGrowsAnything) {
    command(kChild + " flood");
    ASSERT_EQ(startError(), "");
    float value = 0;
    ASSERT_TRUE(next(0, &value));
    EXPECT_GE(value, 1.0f) << "values of the line, nothing else";
    EXPECT_LE(value, 3.0f);
    const pid_t pid = app->childPid();
    const auto start = Clock::now();
    EXPECT_EQ(harness::kinError(*app, 0.0f, 0), "");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "letting go waits at most one poll";
    // Its output closed, the child dies on its next write and is reaped.
    EXPECT_TRUE(waitUntil([&] { return isGone(pid); }));
}

// Values delivered on a thread marked as the audio thread, each in a delivery
// scope as the engine does; the refusals kept or thrown.
std::vector<std::string> insideABlock(PatchObject& object, const std::vector<float>& values) {
    std::vector<std::string> refusals;
    std::thread audio([&] {
        platform::markAudioThread(true);
        refusal::Slot slot;
        for (float value : values) {
            refusal::DeliveryScope scope(slot);
            slot.clear();
            try {
                object.kin(value, 0);
            } catch (const QelError& error) {
                refusals.emplace_back(error.text());
            }
            if (slot.pending) refusals.emplace_back(slot.text);
        }
        platform::markAudioThread(false);
    });
    audio.join();
    return refusals;
}

TEST_F(ApplicationTest, StartsAndStopsInsideABlockSpawnAndJoinOffTheAudioThread) {
    RecordingServices services;
    harness::Setup setup;
    setup.engine = &services;
    setup.id = 5;
    object = harness::makeOrThrow("application", setup);
    app = static_cast<Application*>(object.get());
    command(kChild + " lines \"<0 4\"");
    const unsigned long before = platform::audioThreadChannelIos();
    EXPECT_EQ(insideABlock(*app, {1.0f}), std::vector<std::string>{});
    EXPECT_EQ(platform::audioThreadChannelIos() - before, 0u);
    float value = 0;
    ASSERT_TRUE(next(0, &value));
    EXPECT_EQ(value, 4.0f);
    const pid_t first = app->childPid();  // waits for what is queued

    // Let go and start again in one block: both run, in order.
    EXPECT_EQ(insideABlock(*app, {0.0f, 1.0f}), std::vector<std::string>{});
    const pid_t second = app->childPid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    ASSERT_TRUE(next(0, &value));
    EXPECT_EQ(value, 4.0f);
    EXPECT_EQ(insideABlock(*app, {0.0f}), std::vector<std::string>{});
    EXPECT_TRUE(waitUntil([&] { return isGone(first) && isGone(second); })) << "let go, both end";

    // A failed start comes back under the object's id.
    command("qel-no-such-program-on-the-path");
    EXPECT_EQ(insideABlock(*app, {1.0f}), std::vector<std::string>{});
    app->childPid();
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, "application:: could not start your application.");
    EXPECT_EQ(services.errors[0].id, 5);
    EXPECT_EQ(platform::audioThreadChannelIos() - before, 0u);
}

TEST_F(ApplicationTest, RestartingLetsTheOldChildGoAndExitEndsEveryChild) {
    command(kChild + " stubborn");
    ASSERT_EQ(startError(), "");
    const pid_t first = app->childPid();
    ASSERT_EQ(startError(), "");
    const pid_t second = app->childPid();
    EXPECT_NE(first, second);
    EXPECT_FALSE(isGone(first)) << "left running";
    object.reset();  // deleting the object lets its child go too
    EXPECT_FALSE(isGone(second));
    EXPECT_GE(platform::unreapedChildCount(), 2);
    const auto start = Clock::now();
    platform::endAllChildren(300);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(isGone(first));
    EXPECT_TRUE(isGone(second));
    EXPECT_EQ(platform::unreapedChildCount(), 0);
}

}  // namespace
