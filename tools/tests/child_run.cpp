/*
 * Runs a program for a test, feeds its input and collects its output, error text, way of ending
 * and running time. runChild() joins the child to pipes and polls them in one loop until both
 * output pipes have closed or the time limit is reached, then reaps the child and fills in the
 * result. A failed start raises an exception, while a bad exit status or a signal is reported in
 * the result.
 */
#include "child_run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qelrun_test {

ChildResult runChild(const ChildRun& run) {
    static const bool sigpipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);  // a child may stop reading
    (void)sigpipeIgnored;
    int in[2], out[2], err[2];
    // O_CLOEXEC closes the pipe ends in the child at exec, while the dup2 copies on 0, 1 and 2
    // stay open. Otherwise the child would hold the write end of its own input and never see it
    // end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error(std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, run.inputFd >= 0 ? run.inputFd : in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> arguments = run.argv;
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
    for (const auto& entry : run.environment) variables.push_back(entry);
    std::vector<char*> envp;
    for (auto& entry : variables) envp.push_back(entry.data());
    envp.push_back(nullptr);

    auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // The parent's write ends must go, or the reads below would never report the end of the
    // output.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned));

    ChildResult result;
    std::size_t written = 0;
    int inFd = in[1];
    // With nothing to write, the pipe is closed at once; an empty input is an immediate end of
    // file to the child.
    if (run.inputFd >= 0 || run.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    int outFd = out[0], errFd = err[0];
    auto deadline = started + std::chrono::milliseconds(run.limitMs);
    while (outFd >= 0 || errFd >= 0) {
        pollfd watch[3];
        int count = 0;
        if (inFd >= 0) watch[count++] = {inFd, POLLOUT, 0};
        if (outFd >= 0) watch[count++] = {outFd, POLLIN, 0};
        if (errFd >= 0) watch[count++] = {errFd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.overLimit = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(watch, count, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < count; ++i) {
            // Any event counts, not just POLLIN or POLLOUT, because a closed pipe may show as
            // POLLHUP or POLLERR alone. After an interrupted poll the fields are still 0 and the
            // loop goes round again.
            if (!watch[i].revents) continue;
            int fd = watch[i].fd;
            if (fd == inFd) {
                ssize_t n = write(inFd, run.input.data() + written, run.input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A write error is taken as the child having stopped reading: feeding ends there
                // and the run goes on.
                if (n < 0 || written == run.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            std::string& sink = fd == outFd ? result.out : result.err;
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fd);
                (fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0) close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    // A child killed for the time limit normally shows up here, with SIGKILL as its signal.
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace qelrun_test
