// The video objects and application through the real engine binary: the
// lines the video program receives for requests, wires and "(exit)", and the
// children that "(exit)" ends.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "objects/core/testing/scratch.h"
#include "objects/core/text.h"
#include "tests/support/engine_process.h"

namespace {

namespace fs = std::filesystem;
using scratch::linesOf;
using scratch::waitUntil;

// Requests carry a float as the decimal text of the integer that bitsAsInt returns, not as a
// decimal fraction.
std::string bits(float value) { return std::to_string(text::bitsAsInt(value)); }

TEST(VideoThroughTheEngine, RequestsWiresAndExitReachTheVideoProgram) {
    scratch::TempFolder folder;
    const std::string log = folder.path + "/log";
    EngineProcess engine(Transport::Pipe, {"QEL_VIDEO_COMMAND=" QEL_VIDEO_STAND_IN, "VIDEO_LOG=" + log});
    EXPECT_EQ(engine.request("_Qeld " + folder.path + "/"), "_Qeld " + folder.path + "/");
    ASSERT_EQ(engine.request("_newobj=movie"), "ok:0");  // starts the program: its start-up wait
    ASSERT_EQ(engine.request("_newobj=effectFilter"), "ok:1");
    ASSERT_EQ(engine.request("_newobj=text"), "ok:2");
    EXPECT_EQ(engine.request("_newwire=0,40,1,21"), "ok");  // into input 1: linked
    EXPECT_EQ(engine.request("_newwire=0,40,1,20"), "ok");  // into input 0: not linked
    EXPECT_EQ(engine.request("_kin=1," + bits(2.0f)), "ok");
    EXPECT_EQ(engine.request("1,-----opacity 0.5"), "list 8: opacity 0.5");
    EXPECT_EQ(engine.request("1,-----fail here"), "_ failed: fail here");
    EXPECT_EQ(engine.request("_delwire=0,40,1,21"), "ok");
    EXPECT_EQ(engine.request("_delobj=2"), "ok");
    // The whole log is compared, so the single "makelink" also proves that the wire into input 0
    // sent nothing.
    const std::vector<std::string> before = {"new movie",    "new effectFilter",          "new text",
                                             "makelink 7 8", "520",                       "setlist 8 opacity 0.5",
                                             "setlist 8 fail here", "dellink 7 8", "del 9"};
    EXPECT_EQ(linesOf(log), before);
    engine.sendRaw(std::string("(exit)") + '\0');
    EXPECT_EQ(engine.waitExit(), 0);
    std::vector<std::string> after = before;
    // Objects 0 and 1 still exist at this point, yet no "del 7" or "del 8" may follow.
    after.push_back("exitprepare");
    EXPECT_EQ(linesOf(log), after) << "objects deleted after the program has gone say nothing";
}

TEST(VideoThroughTheEngine, WithoutTheVideoRuntimeObjectsExistAndInputsFail) {
    // No Java runtime, or one without the video archive: either way the program ends at once.
    EngineProcess engine(Transport::Pipe, {"QEL_VIDEO_COMMAND="});
    // Creation succeeds without the program; the failure is reported when an input arrives.
    ASSERT_EQ(engine.request("_newobj=scene"), "ok:0");
    EXPECT_EQ(engine.request("_kin=0," + bits(1.0f)),
              "_QuickTime objects:: can't initialise Quicktime, you might need to install Sun's Java and QuickTime - "
              "as explained in the manual!! - first.");
    EXPECT_EQ(engine.request("_delobj=0"), "ok");
}

TEST(ApplicationThroughTheEngine, ExitEndsTheChildrenLeftRunning) {
    scratch::TempFolder folder;
    const std::string pidFile = folder.path + "/pid";
    EngineProcess engine(Transport::Pipe);
    ASSERT_EQ(engine.request("_newobj=application"), "ok:0");
    const std::string command = std::string(QEL_APPLICATION_CHILD) + " stubborn " + pidFile;
    EXPECT_EQ(engine.request("0,-----" + command), "");
    EXPECT_EQ(engine.request("_kon=0," + bits(1.0f) + ",0"), "ok");
    // The child is known to run once its pid is in the file, and exactly one line means that one
    // child was started.
    ASSERT_TRUE(waitUntil([&] { return linesOf(pidFile).size() == 1; }));
    const pid_t child = pid_t(std::atoi(linesOf(pidFile)[0].c_str()));
    // atoi gives 0 for text that is no number, and kill with pid 0 addresses the test's own
    // process group, so the checks below would prove nothing.
    ASSERT_GT(child, 0);
    EXPECT_EQ(engine.request("_kon=0," + bits(0.0f) + ",0"), "ok");  // let go: it keeps running
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(child, 0), 0);
    engine.sendRaw(std::string("(exit)") + '\0');
    EXPECT_EQ(engine.waitExit(), 0);
    // Polled, because a child that has ended but is not yet reaped still answers signal 0; ESRCH
    // comes only when it is gone.
    EXPECT_TRUE(waitUntil([&] { return ::kill(child, 0) != 0 && errno == ESRCH; })) << "the child outlived the engine";
}

}  // namespace
