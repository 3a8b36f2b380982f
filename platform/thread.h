// Raw threads with an explicit stack,
// explicit scheduling and best-effort priorities, thread names, and the mark
// of the audio thread that the file layer checks.
#pragma once

#include <functional>

namespace platform {

enum class Priority { Normal, TimeCritical, Control };

class RawThread {
public:
    RawThread() = default;
    ~RawThread();  // joins
    RawThread(const RawThread&) = delete;
    RawThread& operator=(const RawThread&) = delete;

    // False when the thread could not be created. The thread starts with its
    // own scheduling (never inherited from the creator): `priority`, or
    // normal when that is refused.
    bool start(std::function<void()> body, unsigned stackBytes = 8u << 20, Priority priority = Priority::Normal);
    void join();
    bool joinable() const { return started_; }

private:
    static void* trampoline(void* self);
    std::function<void()> body_;
    unsigned long handle_ = 0;
    bool started_ = false;
};

// Best effort: SCHED_FIFO 70 for time-critical (the audio thread), SCHED_FIFO
// 60 for control, SCHED_OTHER for normal. A refusal (ordinary users) changes
// nothing. QEL_NO_REALTIME=1 skips real-time requests. The first granted
// real-time request locks the process's memory.
void setCurrentThreadPriority(Priority priority);
constexpr int kAudioFifoPriority = 70;
constexpr int kControlFifoPriority = kAudioFifoPriority - 10;

// The process-wide real-time class. Linux has none: the engine's threads ask
// for their own priorities; this only remembers whether they may.
void setProcessRealtime(bool realtime);
bool processRealtime();

// The name tools show for the calling thread (at most 15 characters).
void nameCurrentThread(const char* name);

// The audio thread marks itself; the file layer reports every regular-file
// read or write made on a marked thread, so tests can prove there are none.
void markAudioThread(bool audio);
bool onAudioThread();
void noteFileAccess();
unsigned long audioThreadFileAccesses();
// The same for blocking channel I/O (pipes to child processes, sockets,
// serial lines): the layers that write or read them call noteChannelIo().
void noteChannelIo();
unsigned long audioThreadChannelIos();

// Whether the last real-time request was skipped because of QEL_NO_REALTIME.
bool realtimeDisabled();

}  // namespace platform
