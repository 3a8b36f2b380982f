// Counts the mutexes locked on a thread marked as the audio thread, through an
// interposed pthread_mutex_lock. Not under the sanitizers, which bring their own.
#pragma once

namespace audio_thread_locks {
bool counted();  // false when the interposer is not built in
void count(bool on);
long taken();
void reset();
}  // namespace audio_thread_locks
