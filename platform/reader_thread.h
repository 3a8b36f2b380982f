// A thread that reads one descriptor: it waits in poll() with a bounded
// time-out, and stop() wakes it at once and joins it. Created with normal
// scheduling.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/wake_pipe.h"

namespace platform {

class ReaderThread {
public:
    ReaderThread() = default;
    ~ReaderThread() { stop(); }
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    // False when the thread (or its wake pipe) could not be made.
    bool start(std::function<void()> body);
    void stop();
    bool running() const { return thread_.joinable(); }
    bool stopping() const { return stopping_; }

    // From the body: waits for `fd` to become readable, the thread to be
    // asked to stop, or `timeoutMs` to pass. The descriptor's poll events
    // (0 on time-out), or -1 when the thread is to stop.
    int wait(int fd, int timeoutMs);

    // From the body: sleeps at most `ms`; false when the thread is to stop.
    bool pause(int ms);

private:
    WakePipe wake_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace platform
