// Process-wide values the families share through the core: the video folder
// and the exit steps.
#include <mutex>
#include <string>
#include <vector>

#include "objects/core/exit_steps.h"
#include "objects/core/video_link.h"

namespace {

// Built on first use, so a call from another file's static initialiser finds it ready whatever the
// initialisation order. It guards the folder and both step lists.
std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

std::string& folder() {
    static std::string value = "./";
    return value;
}

std::vector<void (*)()>& steps(ExitSteps::Phase phase) {
    static std::vector<void (*)()> lists[2];
    return lists[phase == ExitSteps::Phase::BeforeObjectsGo ? 0 : 1];
}

}  // namespace

namespace VideoFolder {

void set(const std::string& value) {
    std::lock_guard<std::mutex> guard(lock());
    folder() = value;
}

// Hands out a copy, because a reference would be read after the lock is gone.
std::string get() {
    std::lock_guard<std::mutex> guard(lock());
    return folder();
}

}  // namespace VideoFolder

namespace ExitSteps {

void add(Phase phase, void (*step)()) {
    std::lock_guard<std::mutex> guard(lock());
    for (auto known : steps(phase))
        if (known == step) return;
    steps(phase).push_back(step);
}

void run(Phase phase) {
    std::vector<void (*)()> list;
    {
        std::lock_guard<std::mutex> guard(lock());
        // The steps run from this copy with the mutex free, so one may call add() without
        // deadlock; what it adds waits for the next run.
        list = steps(phase);
    }
    for (auto step : list) step();
}

}  // namespace ExitSteps
