// Real-time scheduling is asked for, best effort: granted where allowed,
// refused silently elsewhere, skipped with QEL_NO_REALTIME=1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/engine_process.h"

namespace {

// Scheduling policies of every thread of a process (field 41 of its stat line).
int threadsWithFifo(pid_t pid) {
    int fifo = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (!directory) return -1;
    while (dirent* task = readdir(directory)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + task->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int index = 3; fields >> field; ++index)
            if (index == 41 && field == "1") ++fifo;
    }
    closedir(directory);
    return fifo;
}

TEST(RealtimePriority, AskedForWhenAllowedAndSkippedWhenSwitchedOff) {
    for (bool allowed : {true, false}) {
        EngineProcess engine(Transport::Line, {allowed ? "QEL_NO_REALTIME=0" : "QEL_NO_REALTIME=1"});
        ASSERT_EQ(engine.request("_newobj=+"), "ok:0");
        ASSERT_EQ(engine.request("_open"), "ok");
        EXPECT_EQ(engine.request("_xdversion"), "145");  // refusal or not, it serves on
        const int fifo = threadsWithFifo(engine.pid());
        if (!allowed) EXPECT_EQ(fifo, 0);
        else if (geteuid() == 0) EXPECT_GE(fifo, 1) << "root may use SCHED_FIFO: the engine should have asked";
        else EXPECT_EQ(fifo, 0) << "an ordinary user is refused; nothing else changes";
        EXPECT_EQ(engine.request("_close"), "ok");
    }
}

}  // namespace
