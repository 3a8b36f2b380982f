// Counts the mutexes locked on a thread marked as the audio thread, through an
// interposed pthread_mutex_lock. Not under the sanitizers, which bring their own.
#pragma once

#include <thread>

#include "platform/thread.h"

namespace audio_thread_locks {
bool counted();  // false when the interposer is not built in
void count(bool on);
long taken();
void reset();
}  // namespace audio_thread_locks

// Runs `work` to its end on a new thread marked as the audio thread.
template <class Work>
void onAudioThread(Work work) {
    std::thread audio([&] {
        platform::markAudioThread(true);
        work();
    });
    audio.join();
}
