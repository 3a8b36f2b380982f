// application: starts a program of the patch's choosing and receives control
// values from its output. A reader thread of its own reads the child's output
// lines; lines of the form "<n v n v ..." push value v for output n.
// Starting and letting go spawn a process and join the reader, so at audio
// time they go to a helper thread, in order.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "objects/core/deferred_operations.h"
#include "objects/core/helper_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/spsc_ring.h"
#include "platform/child_process.h"
#include "platform/reader_thread.h"

class EngineServices;

namespace application {

class Application : public PatchObject {
public:
    // Follows the command line, so the started program can tell that this
    // engine started it.
    static constexpr const char* kMarkerWord = "QELAPP";
    static constexpr int kMaxCommandLine = 1023;
    static constexpr int kStackDepth = 16;
    static constexpr int kMaxLine = 2048;  // a longer output line is dropped
    static constexpr size_t kQueuedOperations = 64;  // starts and stops waiting for the helper

    explicit Application(EngineServices* engine = nullptr, int id = -1);
    ~Application() override;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }
    bool conversate(char* text) override;
    void help(char* text) override;
    void inf(char* text, int kind, int index) override;

    // For tests. The child's id once what is queued has run.
    const std::string& commandLine() const { return commandLine_; }
    pid_t childPid() {
        settle();
        return child_.pid();
    }

private:
    void start();
    void stop();  // ends the reader and lets the child go (it keeps running)
    bool defer(bool start);  // audio thread
    void runQueued();        // the helper's pass
    void settle();           // waits until the helper ran what is queued
    void readLoop();
    void takeValues(const char* text);

    EngineServices* engine_;
    int id_;
    std::string commandLine_;
    platform::ChildProcess child_;
    platform::ReaderThread reader_;

    std::mutex lock_;  // the stacks, shared by the reader and the control thread
    float stacks_[10][kStackDepth] = {};
    int filled_[10] = {};

    DeferredOperations<uint8_t> operations_{kQueuedOperations};  // 1 start, 0 let go
    std::unique_ptr<HelperThread> helper_;
};

}  // namespace application
