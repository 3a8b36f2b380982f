/*
 * Runs the engine as a child process with one pipe to its standard input and one from its standard
 * output, and exchanges zero-terminated requests for fixed-size reply blocks. start must succeed
 * before send and receive can work. A conversation ends either through awaitEnd, which drains the
 * output first, or through abandon, which closes the pipes at once; both then collect the process
 * with reap and kill it if it overstays. The descriptors become -1 when closed and reaped_ records
 * that the process is collected, so later calls and the destructor can tell what is left to do.
 */
#include "qelrun/engine_child.h"

#include "qel_build.h"
#include "qelrun/script_line.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qelrun {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`; -1 when there is no deadline.
int remainingMs(const Clock::time_point* deadline) {
    if (!deadline) return -1;
    // A deadline that has passed gives 0 and not a negative number, because poll would take a
    // negative timeout as waiting for ever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// Both pipes are close-on-exec, and dup2 in the child makes copies without that flag, so the
// engine receives its two ends as descriptors 0 and 1 but not the parent's ends.
bool EngineChild::start(const std::string& path, std::string& error, bool ownProcessGroup) {
    int toEngine[2];
    int fromEngine[2];
    if (pipe2(toEngine, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (pipe2(fromEngine, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        close(toEngine[0]);
        close(toEngine[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toEngine[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromEngine[1], 1);

    // qelrun ignores SIGPIPE; the engine starts with the default disposition and mask.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    posix_spawnattr_setsigmask(&attributes, &emptyMask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownProcessGroup) {
        // Group 0 asks for a new process group whose id is the child's own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::string token = QEL_LAUNCH_TOKEN;
    std::string word = "pipe";
    // argv needs writable char pointers, so the strings are local copies that live until
    // posix_spawn has returned.
    std::string program = path;
    char* argv[] = {program.data(), token.data(), word.data(), nullptr};
    int result = posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // The parent must drop the child's ends. If it kept the write end of the reply pipe open, read
    // would never report the end of the output after the engine died.
    close(toEngine[0]);
    close(fromEngine[1]);
    if (result != 0) {
        close(toEngine[1]);
        close(fromEngine[0]);
        pid_ = -1;
        // posix_spawn returns the error number itself, so errno is not consulted here.
        error = std::strerror(result);
        return false;
    }
    requests_ = toEngine[1];
    replies_ = fromEngine[0];
    return true;
}

EngineChild::~EngineChild() {
    if (pid_ > 0 && !reaped_) abandon(2000);
    closePipes();
}

bool EngineChild::send(const std::string& request) {
    if (requests_ < 0) return false;
    // At most 2048 bytes: a pipe write of that size is atomic, so it arrives as one read.
    std::string block = request.substr(0, kMaxRequestLength);
    block.push_back('\0');
    std::size_t done = 0;
    // The loop covers a short write and a write interrupted by a signal; any other error means the
    // request could not be delivered.
    while (done < block.size()) {
        ssize_t written = write(requests_, block.data() + done, block.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

EngineChild::Receive EngineChild::receive(std::string& text, bool& terminated, int timeoutMs) {
    char block[kBlockSize];
    std::size_t got = 0;
    // One deadline covers the whole block, however many pieces it arrives in, so a slow trickle
    // cannot extend the wait. With a negative timeout the deadline is not used.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < kBlockSize) {
        pollfd watch{replies_, POLLIN, 0};
        int ready = poll(&watch, 1, timeoutMs < 0 ? -1 : remainingMs(&deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Receive::Closed;
        }
        if (ready == 0) return Receive::TimedOut;
        ssize_t n = read(replies_, block + got, kBlockSize - got);
        if (n < 0 && errno == EINTR) continue;
        // End of output in the middle of a block also counts as Closed, and the bytes read so far
        // are dropped. text and terminated are written only when a full block has arrived.
        if (n <= 0) return Receive::Closed;
        got += static_cast<std::size_t>(n);
    }
    const void* zero = std::memchr(block, '\0', kBlockSize);
    terminated = zero != nullptr;
    text.assign(block, terminated ? static_cast<const char*>(zero) - block : kBlockSize);
    return Receive::Reply;
}

std::size_t EngineChild::awaitEnd(int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Draining the output and waiting for the process share this limit: if draining takes 20 of 30
    // seconds, reap gets the remaining 10.
    const Clock::time_point* limit = timeoutMs < 0 ? nullptr : &deadline;
    std::size_t stray = 0;
    char sink[kBlockSize];
    // The engine's output closes when it ends; whatever arrives before that is unexpected.
    while (replies_ >= 0) {
        pollfd watch{replies_, POLLIN, 0};
        int ready = poll(&watch, 1, remainingMs(limit));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = read(replies_, sink, sizeof sink);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        stray += static_cast<std::size_t>(n);
    }
    closePipes();
    if (!reap(remainingMs(limit))) {
        // The process has not been collected yet, so its pid cannot have passed to another
        // process. SIGKILL cannot be caught, which is why the following reap may wait without a
        // limit.
        kill(pid_, SIGKILL);
        killedByUs_ = true;
        reap(-1);
    }
    return stray;
}

void EngineChild::abandon(int timeoutMs) {
    closePipes();  // an engine still reading sees the end of its input and ends by itself
    if (!reap(timeoutMs)) {
        kill(pid_, SIGKILL);
        killedByUs_ = true;
        reap(-1);
    }
}

// With a negative timeout waitpid blocks; otherwise it is polled every 2 ms, and at least once
// even when the timeout is 0. After the process has been collected, further calls return true at
// once and leave status_ alone.
bool EngineChild::reap(int timeoutMs) {
    if (reaped_ || pid_ <= 0) return true;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pid_t done = waitpid(pid_, &status_, timeoutMs < 0 ? 0 : WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return true;
        }
        if (done < 0 && errno != EINTR) {
            reaped_ = true;  // nothing left to wait for
            status_ = 0;
            return true;
        }
        if (timeoutMs >= 0) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

void EngineChild::closePipes() {
    closeFd(requests_);
    closeFd(replies_);
}

bool EngineChild::endedNormally() const {
    return reaped_ && !killedByUs_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::string EngineChild::describeEnding() const {
    if (!reaped_) return "still running";
    if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) {
        int signal = WTERMSIG(status_);
        std::string text = "signal " + std::to_string(signal);
        if (const char* name = strsignal(signal)) text += std::string(" (") + name + ")";
        if (killedByUs_) text += ", killed by qelrun";
        return text;
    }
    return "unknown status";
}

}  // namespace qelrun
