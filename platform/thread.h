// Raw threads with an explicit stack (control propagation recurses deeply)
// and best-effort scheduling priorities.
#pragma once

#include <functional>

namespace platform {

class RawThread {
public:
    RawThread() = default;
    ~RawThread();  // joins
    RawThread(const RawThread&) = delete;
    RawThread& operator=(const RawThread&) = delete;

    // False when the thread could not be created.
    bool start(std::function<void()> body, unsigned stackBytes = 8u << 20);
    void join();
    bool joinable() const { return started_; }

private:
    static void* trampoline(void* self);
    std::function<void()> body_;
    unsigned long handle_ = 0;
    bool started_ = false;
};

enum class Priority { Normal, TimeCritical };

// Best effort: SCHED_FIFO for time-critical, SCHED_OTHER for normal. A refusal
// (ordinary users) changes nothing. QEL_NO_REALTIME=1 skips real-time requests.
void setCurrentThreadPriority(Priority priority);

// The process-wide counterpart (the real-time priority class); same rules.
void setProcessRealtime(bool realtime);

// Whether the last real-time request was skipped because of QEL_NO_REALTIME.
bool realtimeDisabled();

}  // namespace platform
