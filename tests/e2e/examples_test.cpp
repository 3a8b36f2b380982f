// The example scripts run clean through qelrun --check against the real engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/engine_process.h"

namespace {

TEST(Examples, EveryScriptRunsWithoutAnErrorReply) {
    int scripts = 0;
    for (const auto& file : std::filesystem::directory_iterator(std::string(QEL_SOURCE_DIR) + "/examples")) {
        if (file.path().extension() != ".qel") continue;
        // The main example records into build/; scripts/run-example.sh runs that one.
        if (file.path().filename() == "play.qel") continue;
        ++scripts;
        const ProgramResult result = runProgram(
            QEL_QELRUN_PATH, {"--check", "--engine", enginePath(), file.path().string()}, "", {"QEL_TIMESCALE=1"});
        EXPECT_EQ(result.exitStatus, 0) << file.path() << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find("< ok"), std::string::npos) << file.path();
    }
    EXPECT_GE(scripts, 4);
}

}  // namespace
