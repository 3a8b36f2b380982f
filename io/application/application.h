// application: starts a program of the patch's choosing and receives control
// values from its output. A reader thread of its own reads the child's output
// lines; lines of the form "<n v n v ..." push value v for output n.
#pragma once

#include <mutex>
#include <string>

#include "objects/core/patch_object.h"
#include "platform/child_process.h"
#include "platform/reader_thread.h"

namespace application {

class Application : public PatchObject {
public:
    // Follows the command line, so the started program can tell that this
    // engine started it.
    static constexpr const char* kMarkerWord = "QELAPP";
    static constexpr int kMaxCommandLine = 1023;
    static constexpr int kStackDepth = 16;
    static constexpr int kMaxLine = 2048;  // a longer output line is dropped

    Application();
    ~Application() override;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }
    bool conversate(char* text) override;
    void help(char* text) override;
    void inf(char* text, int kind, int index) override;

    // For tests.
    const std::string& commandLine() const { return commandLine_; }
    pid_t childPid() const { return child_.pid(); }

private:
    void start();
    void stop();  // ends the reader and lets the child go (it keeps running)
    void readLoop();
    void takeValues(const char* text);

    std::string commandLine_;
    platform::ChildProcess child_;
    platform::ReaderThread reader_;

    std::mutex lock_;  // the stacks, shared by the reader and the control thread
    float stacks_[10][kStackDepth] = {};
    int filled_[10] = {};
};

}  // namespace application
