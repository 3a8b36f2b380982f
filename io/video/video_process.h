// The one video process of the engine: a child program that keeps the visual
// objects, spoken to one line at a time over its standard input and output.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "objects/core/helper_thread.h"
#include "objects/core/spsc_ring.h"
#include "platform/child_process.h"

class EngineServices;

namespace video {

class VideoProcess {
public:
    struct Timing {
        int startupWaitMs = 5000;  // a program still running after this has started
        int replyTimeoutMs = 3000; // longest wait for one reply line
    };

    explicit VideoProcess(Timing timing);
    ~VideoProcess();
    VideoProcess(const VideoProcess&) = delete;
    VideoProcess& operator=(const VideoProcess&) = delete;

    // The engine's video process (the settings QEL_VIDEO_COMMAND and CLASSPATH,
    // the folder of "_Qeld ").
    static VideoProcess& shared();

    // Sends one request line and answers the reply line (without its line
    // end). Starts the program at the first request. Raises the video texts.
    std::string request(const std::string& line);

    // Audio thread: the line goes to the program from the writer thread
    // ("qel-video"), after every line posted before it and before any later
    // request. Texts it raises go to `engine`'s error list under `id`.
    // Waits for room only while the cycle runs unpaced; otherwise a full
    // queue drops the line and says so once.
    void post(const char* line, EngineServices* engine, int id);
    static constexpr size_t kPostedLines = 256;
    static constexpr size_t kPostedLineBytes = 48;

    // "(exit)": "exitprepare" to a running program, then it is ended.
    void stop();

    // The command line the program is started with: QEL_VIDEO_COMMAND when
    // set, else the Java runtime on the archive in the video folder.
    static std::string commandLine();

private:
    struct Posted {
        EngineServices* engine;
        int id;
        char line[kPostedLineBytes];
    };
    std::string requestLocked(const std::string& line);
    void writePostedLocked();
    void start();
    bool running();  // false once the program has ended (it is then reaped)
    void drainStaleOutput();
    bool writeLine(const std::string& line);
    // The reply; false when the program ended or did not answer in time.
    bool readReply(std::string* reply, bool* timedOut);

    Timing timing_;
    std::mutex mutex_;  // one request at a time, from whichever engine thread
    bool started_ = false;
    bool failed_ = false;
    bool ended_ = false;
    platform::ChildProcess child_;
    std::string pending_;  // bytes read past the last reply line
    SpscRing<Posted> posted_{kPostedLines};  // taken only under mutex_
    std::atomic<bool> dropReported_{false};
    HelperThread writer_;  // last: it stops before the rest goes
};

}  // namespace video
