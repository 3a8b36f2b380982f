/*
 * Keeps plain pointers to recorders it does not own in one mutex-guarded list, each at most once,
 * so a single remove() undoes any number of add() calls.
 */
#include "objects/core/recorders.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace recorders {

namespace {

std::mutex& lock() {
    static std::mutex instance;
    return instance;
}

std::vector<Recorder*>& list() {
    static std::vector<Recorder*> instance;
    return instance;
}

}  // namespace

void add(Recorder* recorder) {
    std::lock_guard<std::mutex> guard(lock());
    if (std::find(list().begin(), list().end(), recorder) == list().end()) list().push_back(recorder);
}

void remove(Recorder* recorder) {
    std::lock_guard<std::mutex> guard(lock());
    list().erase(std::remove(list().begin(), list().end(), recorder), list().end());
}

void finishAll() {
    // Held through every finishRecording(), which therefore must not call add(), remove() or
    // count(): the mutex is not recursive.
    std::lock_guard<std::mutex> guard(lock());
    for (Recorder* recorder : list()) recorder->finishRecording();
}

int count() {
    std::lock_guard<std::mutex> guard(lock());
    return static_cast<int>(list().size());
}

}  // namespace recorders
