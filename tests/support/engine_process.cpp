/*
 * Runs the engine, or any other program, as a child process with its three standard streams on
 * pipes. For the engine, request() writes one message and readReply() cuts one reply out of
 * pending_, which keeps surplus bytes for the next call. The value -2 in exitStatus_ means that
 * the exit has not been collected; waitExit() replaces it once. runProgram() is the one-shot form:
 * it feeds the input, gathers both outputs in one loop and waits for the end.
 */
#include "tests/support/engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "qel_build.h"

extern char** environ;

namespace {

int elapsedMs(std::chrono::steady_clock::time_point since) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
                   .count());
}

// The result points into `strings` and ends with the null that posix_spawn expects, so the strings
// must outlive it unchanged.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Adds QEL_NO_REALTIME=1 unless the caller gives that variable. A caller's entry also drops the
// inherited one, so the child finds the caller's value.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> environment;
    bool realtimeGiven = false;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    for (const std::string& entry : extra) realtimeGiven |= entry.rfind("QEL_NO_REALTIME=", 0) == 0;
    for (char** e = environ; *e; ++e)
        if (!realtimeGiven || std::strncmp(*e, "QEL_NO_REALTIME=", 16) != 0) environment.emplace_back(*e);
    if (!realtimeGiven) environment.emplace_back("QEL_NO_REALTIME=1");
    for (const std::string& entry : extra) environment.push_back(entry);
    return environment;
}

// On success the caller owns the three returned descriptors and has to close them and wait for the
// process. `program` is used as a path, without a search through PATH.
pid_t spawnWithPipes(const std::string& program, std::vector<std::string> argv, std::vector<std::string> environment,
                     int& toChild, int& fromChild, int& errorsFromChild) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's ends out of this child and out of others started later. A
    // stray copy of the input's write end would keep the child from seeing its input end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    auto args = cStrings(argv);
    auto env = cStrings(environment);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends, so that reading the outputs reports an end once the
    // child has closed them.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // posix_spawn returns the error number itself, so the message is made from `result` and not
    // from errno.
    if (result != 0) throw std::runtime_error("spawn " + program + ": " + std::strerror(result));
    toChild = in[1];
    fromChild = out[0];
    errorsFromChild = err[0];
    return pid;
}

}  // namespace

std::string enginePath() { return QEL_ENGINE_PATH; }

// Gives the float's bit pattern as a decimal integer, which keeps every bit: 1.0f becomes
// "1065353216", and 0.0f and -0.0f become "0" and "-2147483648".
std::string bits(float value) {
    int32_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    return std::to_string(pattern);
}

EngineProcess::EngineProcess(Transport transport, std::vector<std::string> extraEnvironment,
                             std::vector<std::string> arguments)
    : transport_(transport) {
    // Applies to the whole test program: writing to a child that has gone then fails with an error
    // instead of killing the tests.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv{enginePath()};
    // Given arguments replace the launch token and the "pipe" word altogether; `transport` then
    // decides only how requests and replies are framed.
    if (arguments.empty()) {
        argv.push_back(QEL_LAUNCH_TOKEN);
        if (transport == Transport::Pipe) argv.push_back("pipe");
    } else {
        for (const std::string& a : arguments) argv.push_back(a);
    }
    pid_ = spawnWithPipes(enginePath(), argv, environmentWith(extraEnvironment), toEngine_, fromEngine_,
                          errorsFromEngine_);
}

EngineProcess::~EngineProcess() {
    if (toEngine_ >= 0) close(toEngine_);
    if (pid_ > 0 && exitStatus_ == -2) {
        // The engine gets 5 seconds to leave after its input was closed, then it is killed and
        // reaped. waitExit() gives -1 both for a timeout and for death by a signal; only the
        // timeout leaves exitStatus_ at -2, hence the second test.
        if (waitExit(5000) == -1 && exitStatus_ == -2) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (fromEngine_ >= 0) close(fromEngine_);
    if (errorsFromEngine_ >= 0) close(errorsFromEngine_);
}

void EngineProcess::sendRaw(const std::string& bytes) {
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(toEngine_, at, left);
        if (written < 0 && errno == EINTR) continue;
        // A failed assertion returns from this function with the remaining bytes unsent, and the
        // caller carries on.
        ASSERT_GT(written, 0) << "the engine closed its input";
        at += written;
        left -= size_t(written);
    }
}

// Gives false on a timeout, at the end of the output or on a read error; bytes of an unfinished
// reply stay in pending_. In line mode a read of "a\nb" returns "a" and keeps "b".
bool EngineProcess::readReply(std::string& reply, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    const size_t blockSize = 2048;
    for (;;) {
        if (transport_ == Transport::Line) {
            const size_t newline = pending_.find('\n');
            if (newline != std::string::npos) {
                reply = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return true;
            }
        } else if (pending_.size() >= blockSize) {
            lastBlock_ = pending_.substr(0, blockSize);
            pending_.erase(0, blockSize);
            // The reply is the text before the first zero byte, or the whole block if it has none.
            // lastBlock_ keeps all 2048 bytes, including those behind the text.
            reply = lastBlock_.substr(0, lastBlock_.find('\0'));
            return true;
        }
        pollfd wait{fromEngine_, POLLIN, 0};
        // Computed anew on each turn, so output that trickles in can't stretch the limit: 300 ms
        // into a limit of 1000 leaves 700.
        const int left = timeoutMs - elapsedMs(start);
        if (left <= 0 || poll(&wait, 1, left) <= 0) return false;
        char chunk[4096];
        const ssize_t got = read(fromEngine_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        pending_.append(chunk, size_t(got));
    }
}

std::string EngineProcess::request(const std::string& line) {
    // The line transport ends a message with a newline, the pipe transport with the string's own
    // zero byte: "abc" goes out as 4 bytes in both.
    if (transport_ == Transport::Line) sendRaw(line + "\n");
    else sendRaw(std::string(line.c_str(), line.size() + 1));
    std::string reply;
    if (!readReply(reply)) {
        // Marks the test as failed without ending it; the placeholder lets the caller's
        // comparisons go on.
        ADD_FAILURE() << "no reply to: " << line;
        return "<no reply>";
    }
    return reply;
}

void EngineProcess::closeInput() {
    if (toEngine_ >= 0) close(toEngine_);
    // Keeps the destructor from closing the same number again, which may belong to another file by
    // then.
    toEngine_ = -1;
}

int EngineProcess::waitExit(int timeoutMs) {
    // A process can be reaped only once, so the first result is kept for later calls.
    if (exitStatus_ != -2) return exitStatus_;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return exitStatus_;
        }
        if (elapsedMs(start) > timeoutMs) return -1;
        usleep(2000);
    }
}

std::string EngineProcess::standardError() {
    char chunk[4096];
    // Without this the read would wait for more text while the engine runs. Each call adds what is
    // there now and returns everything gathered so far.
    fcntl(errorsFromEngine_, F_SETFL, O_NONBLOCK);
    for (;;) {
        const ssize_t got = read(errorsFromEngine_, chunk, sizeof chunk);
        if (got <= 0) break;
        stderrText_.append(chunk, size_t(got));
    }
    return stderrText_;
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, std::vector<std::string> extraEnvironment) {
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv{program};
    for (const std::string& a : arguments) argv.push_back(a);
    int toChild, fromChild, errors;
    const pid_t pid = spawnWithPipes(program, argv, environmentWith(extraEnvironment), toChild, fromChild, errors);
    ProgramResult result;
    size_t written = 0;
    bool inputOpen = true;
    // Closing at once lets a child that reads its input see the end immediately.
    if (input.empty()) {
        close(toChild);
        inputOpen = false;
    }
    bool outOpen = true, errOpen = true;
    // Both outputs are served in one loop, because a child blocked on a full error pipe would
    // never finish its standard output, and the other way round.
    while (outOpen || errOpen) {
        pollfd fds[3] = {{fromChild, short(outOpen ? POLLIN : 0), 0},
                         {errors, short(errOpen ? POLLIN : 0), 0},
                         {inputOpen ? toChild : -1, POLLOUT, 0}};
        // The 20 seconds count from the last event, not from the start, so a long run that keeps
        // talking isn't cut off.
        if (poll(fds, 3, 20000) <= 0) break;
        char chunk[4096];
        // A child that closed its end may raise POLLHUP alone; the read then returns 0 and marks
        // the stream as finished.
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
            const ssize_t got = read(fromChild, chunk, sizeof chunk);
            if (got <= 0) outOpen = false;
            else result.out.append(chunk, size_t(got));
        }
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t got = read(errors, chunk, sizeof chunk);
            if (got <= 0) errOpen = false;
            else result.err.append(chunk, size_t(got));
        }
        if (inputOpen && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t sent = write(toChild, input.data() + written, input.size() - written);
            if (sent > 0) written += size_t(sent);
            // A failed write means the child stopped reading. The rest of the input is dropped,
            // and the loop goes on collecting output.
            if (sent <= 0 || written == input.size()) {
                close(toChild);
                inputOpen = false;
            }
        }
    }
    if (inputOpen) close(toChild);
    close(fromChild);
    close(errors);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal gives -1, as in waitExit().
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
