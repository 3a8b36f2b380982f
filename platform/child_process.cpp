/*
 * Splits command lines, spawns children with piped input and output, and sees that they are
 * reaped. A ChildProcess owns its child's pid and two pipe ends until release() passes a running
 * child to the Reaper, or terminate() ends it within a time limit. The Reaper is shared by the
 * whole process and guards its pid list with a mutex; its thread exists only while there are
 * children to collect. A pid_ of -1 means that there is no child left to wait for or signal.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/thread.h"

extern char** environ;

namespace platform {

std::vector<std::string> splitWindowsCommandLine(const std::string& line) {
    std::vector<std::string> argv;
    size_t i = 0;
    const size_t n = line.size();
    auto isBlank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    while (i < n && isBlank(i)) ++i;
    if (i >= n) return argv;

    std::string program;
    // Quotes group the program name only when they open it, and a missing closing quote takes the
    // rest of the line. Text directly after the closing quote still belongs to the name.
    if (line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"') program += line[i++];
        if (i < n) ++i;
    }
    while (i < n && !isBlank(i)) program += line[i++];
    argv.push_back(program);

    for (;;) {
        while (i < n && isBlank(i)) ++i;
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        // Blanks inside quotes stay in the argument. A bare pair of quotes enters and leaves this
        // loop without adding a character, which yields an empty argument.
        while (i < n && (quoted || !isBlank(i))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') ++slashes, ++i;
                if (i < n && line[i] == '"') {
                    // Three backslashes and a quote give one backslash and a literal quote. Two
                    // give one backslash and leave the quote unread, so the next pass treats it as
                    // a grouping quote.
                    argument.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                // A doubled quote adds one quote and stays in quoted mode, so "a""b" becomes a"b.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += line[i++];
            }
        }
        argv.push_back(argument);
    }
    return argv;
}

namespace {

// Children left running. The reaper thread collects them as they end,
// polling at a bounded pace, and ends itself when none is left.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper* reaper = new Reaper;  // never destroyed: used until the process ends
        return *reaper;
    }

    void adopt(pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        pids_.push_back(pid);
        // The flag changes under the same mutex as the list, so a child adopted while the thread
        // is finishing is either seen by it or gets a new thread.
        if (!running_) {
            running_ = true;
            std::thread([this] { run(); }).detach();
        }
        wake_.notify_all();
    }

    void endAll(int graceMs) {
        std::vector<pid_t> pids;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Taking the whole list leaves the reaper thread nothing to collect, and the waiting
            // below runs without the lock.
            pids.swap(pids_);
        }
        for (pid_t pid : pids) ::kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
        std::vector<pid_t> left;
        for (;;) {
            left.clear();
            // Zero means still running; a child just collected, or one that can no longer be
            // waited for, drops out of the list.
            for (pid_t pid : pids)
                if (::waitpid(pid, nullptr, WNOHANG) == 0) left.push_back(pid);
            pids.swap(left);
            if (pids.empty() || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(pids_.size());
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!pids_.empty()) {
            for (size_t k = 0; k < pids_.size();) {
                const pid_t result = ::waitpid(pids_[k], nullptr, WNOHANG);
                // ECHILD means there is no such child left to collect, so the entry goes too;
                // otherwise the thread would never run out of work. After an erase k stays put,
                // because the next pid has moved into its place.
                if (result == pids_[k] || (result < 0 && errno == ECHILD))
                    pids_.erase(pids_.begin() + long(k));
                else
                    ++k;
            }
            // The wait gives up the mutex, so adopt() and count() can get in between polls.
            wake_.wait_for(lock, std::chrono::milliseconds(50));
        }
        running_ = false;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<pid_t> pids_;
    bool running_ = false;
};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Marking the descriptor closed keeps a later call from closing a number that has since been
    // reused.
    fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::closePipes() {
    closeFd(input_);
    closeFd(output_);
}

bool ChildProcess::start(const std::vector<std::string>& argv, std::string* error) {
    noteChannelIo();  // a spawn: counted when made on the audio thread
    release();
    if (argv.empty() || argv[0].empty()) {
        *error = "Process::Process(): argument is null";
        return false;
    }
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the original pipe ends out of spawned programs. A child that inherited
    // the write end of its own input would never see end of file.
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
        *error = "Process::Process(): can't create pipes.";
        return false;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        *error = "Process::Process(): can't create pipes.";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The engine ignores SIGPIPE; the child starts with the default handling.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The child would otherwise inherit the calling thread's signal mask, and a blocked SIGTERM
    // would not reach it.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (result != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        *error = "Process::Process(): CreateProcess error while executing '" + argv[0] + "'";
        return false;
    }
    pid_ = pid;
    input_ = toChild[1];
    output_ = fromChild[0];
    return true;
}

bool ChildProcess::hasEnded() {
    if (pid_ < 0) return true;
    const pid_t result = ::waitpid(pid_, nullptr, WNOHANG);
    if (result == pid_ || (result < 0 && errno == ECHILD)) {
        pid_ = -1;
        return true;
    }
    return false;
}

void ChildProcess::release() {
    closePipes();
    // hasEnded() reaps a child that is already finished, so only running ones are handed over.
    if (pid_ >= 0 && !hasEnded()) Reaper::instance().adopt(pid_);
    pid_ = -1;
}

void ChildProcess::terminate(int graceMs) {
    closePipes();
    if (pid_ < 0) return;
    // First a chance to end on its own now that its input has closed.
    const auto start = std::chrono::steady_clock::now();
    // With graceMs at 500, the child has 250 ms to end by itself, then gets SIGTERM, and is killed
    // 500 ms after the start.
    const auto asked = start + std::chrono::milliseconds(graceMs / 2);
    while (!hasEnded() && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // This check must come before the signal: hasEnded() sets pid_ to -1, and kill() with -1
    // addresses every process we may signal.
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = start + std::chrono::milliseconds(graceMs);
    while (!hasEnded()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void endAllChildren(int graceMs) { Reaper::instance().endAll(graceMs); }

int unreapedChildCount() { return Reaper::instance().count(); }

}  // namespace platform
