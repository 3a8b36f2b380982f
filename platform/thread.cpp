#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace platform {

RawThread::~RawThread() { join(); }

void* RawThread::trampoline(void* self) {
    static_cast<RawThread*>(self)->body_();
    return nullptr;
}

bool RawThread::start(std::function<void()> body, unsigned stackBytes) {
    if (started_) return false;
    body_ = std::move(body);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, &RawThread::trampoline, this);
    pthread_attr_destroy(&attributes);
    if (result != 0) return false;
    handle_ = thread;
    started_ = true;
    return true;
}

void RawThread::join() {
    if (!started_) return;
    pthread_join(pthread_t(handle_), nullptr);
    started_ = false;
}

bool realtimeDisabled() {
    const char* setting = std::getenv("QEL_NO_REALTIME");
    return setting && std::strcmp(setting, "1") == 0;
}

void setCurrentThreadPriority(Priority priority) {
    sched_param parameters{};
    if (priority == Priority::TimeCritical) {
        if (realtimeDisabled()) return;
        parameters.sched_priority = 70;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
    } else {
        int policy = 0;
        sched_param current{};
        if (pthread_getschedparam(pthread_self(), &policy, &current) == 0 && policy != SCHED_OTHER)
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
    }
}

void setProcessRealtime(bool realtime) {
    // Linux has no priority class: the main thread stands for the process.
    setCurrentThreadPriority(realtime ? Priority::TimeCritical : Priority::Normal);
}

}  // namespace platform
