// Request round trips through the pipe transport of the real engine binary
// ("_xdversion" -> "145", one zero-terminated request per write, one 2048-byte
// reply block), against two trivial children measured in the same run:
// /bin/cat passing 2048-byte blocks, and this program itself in a framing
// mode that reads a zero-terminated request and answers with a 2048-byte block
// as the engine does, without an engine behind it. The differences are the
// engine's own cost per request.
//
// Each is measured twice: with the children where the scheduler puts them
// (argument 0: a round trip then mostly waits for an idle core to wake up,
// which on a virtual machine varies a lot with the load), and with this
// process and its child pinned to one core (argument 1: two context switches
// per round trip, no cross-core wake-up; the software's own cost shows).
//
// Run with --benchmark_repetitions=N; the summary quotes medians.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_summary.h"

extern char** environ;

#ifndef QEL_ENGINE_PATH
#error "QEL_ENGINE_PATH must name the engine binary"
#endif

namespace {

constexpr int kBlock = 2048;

// A child process with its standard input and output on our pipes.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::string>& extraEnvironment) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);

        std::vector<std::string> argvText{program};
        argvText.insert(argvText.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> envText(extraEnvironment);
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        if (failed != 0) {
            pid_ = -1;
            close(toChild[1]);
            close(fromChild[0]);
            return;
        }
        toChild_ = toChild[1];
        fromChild_ = fromChild[0];
    }

    ~Child() {
        if (toChild_ >= 0) close(toChild_);  // end of input ends both children
        if (fromChild_ >= 0) close(fromChild_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool ok() const { return pid_ > 0; }

    bool writeAll(const char* bytes, size_t count) {
        while (count > 0) {
            const ssize_t n = write(toChild_, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            count -= size_t(n);
        }
        return true;
    }

    bool readBlock(char* into, size_t count) {
        size_t filled = 0;
        while (filled < count) {
            const ssize_t n = read(fromChild_, into + filled, count - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            filled += size_t(n);
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

using Clock = std::chrono::steady_clock;

// Pins the calling thread (and so the children it spawns) to its current core
// while alive, when `pin` is set.
class CorePin {
public:
    explicit CorePin(bool pin) {
        if (!pin || sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        const int core = sched_getcpu();
        if (core < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~CorePin() {
        if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    CorePin(const CorePin&) = delete;
    CorePin& operator=(const CorePin&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

void finish(benchmark::State& state, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["us_per_roundtrip"] = seconds * 1e6 / double(state.iterations());
}

// The framing child: the pipe transport's reading and reply blocks alone.
int runFramingChild() {
    char buffer[kBlock];
    for (;;) {
        size_t filled = 0;
        bool complete = false;
        while (!complete && filled < size_t(kBlock)) {
            const ssize_t n = read(STDIN_FILENO, buffer + filled, size_t(kBlock) - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            complete = std::memchr(buffer + filled, '\0', size_t(n)) != nullptr;
            filled += size_t(n);
        }
        std::memset(buffer, 0, sizeof buffer);
        std::strcpy(buffer, "145");
        for (size_t sent = 0; sent < size_t(kBlock);) {
            const ssize_t n = write(STDOUT_FILENO, buffer + sent, size_t(kBlock) - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            sent += size_t(n);
        }
    }
}

std::string selfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    return path;
}

// One zero-terminated request per write, one 2048-byte reply block per read.
void requestLoop(benchmark::State& state, Child& child) {
    static const char kRequest[] = "_xdversion";
    char reply[kBlock];
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!child.writeAll(kRequest, sizeof kRequest) || !child.readBlock(reply, kBlock)) {
            state.SkipWithError("the channel closed");
            return;
        }
        if (std::strcmp(reply, "145") != 0) {
            state.SkipWithError("the child did not answer \"145\"");
            return;
        }
    }
    finish(state, start);
}

void BM_RoundTripEngine(benchmark::State& state) {
    const CorePin pin(state.range(0) != 0);
    Child engine(QEL_ENGINE_PATH, {"QelEngine1", "pipe"}, {"QEL_NO_REALTIME=1"});
    if (!engine.ok()) {
        state.SkipWithError("the engine binary could not be started");
        return;
    }
    requestLoop(state, engine);
}

void BM_RoundTripFraming(benchmark::State& state) {
    const CorePin pin(state.range(0) != 0);
    Child framing(selfPath(), {"--framing-child"}, {});
    if (!framing.ok()) {
        state.SkipWithError("the framing child could not be started");
        return;
    }
    requestLoop(state, framing);
}

void BM_RoundTripEcho(benchmark::State& state) {
    const CorePin pin(state.range(0) != 0);
    Child echo("/bin/cat", {}, {});
    if (!echo.ok()) {
        state.SkipWithError("/bin/cat could not be started");
        return;
    }
    char request[kBlock] = "_xdversion";
    char reply[kBlock];
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!echo.writeAll(request, kBlock) || !echo.readBlock(reply, kBlock)) {
            state.SkipWithError("the echo channel closed");
            return;
        }
        if (std::strcmp(reply, "_xdversion") != 0) {
            state.SkipWithError("the echo child changed the block");
            return;
        }
    }
    finish(state, start);
}

BENCHMARK(BM_RoundTripEngine)->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTripFraming)->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTripEcho)->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--framing-child") == 0) return runFramingChild();
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printMedians(stdout);
    for (const char* mode : {"0", "1"}) {
        const std::string suffix = std::string("/") + mode;
        const double engine = reporter.median("BM_RoundTripEngine" + suffix, "us_per_roundtrip");
        const double echo = reporter.median("BM_RoundTripEcho" + suffix, "us_per_roundtrip");
        const double framing = reporter.median("BM_RoundTripFraming" + suffix, "us_per_roundtrip");
        const char* label = *mode == '0' ? "cores as scheduled" : "one core";
        if (engine > 0 && echo > 0)
            std::printf("\nround trip, %s (medians): engine %.2f us, cat %.2f us, engine/cat %.2f, "
                        "engine - cat %.2f us\n",
                        label, engine, echo, engine / echo, engine - echo);
        if (engine > 0 && framing > 0)
            std::printf("round trip, %s (medians): engine %.2f us, framing child %.2f us, engine/framing %.2f, "
                        "engine - framing %.2f us\n",
                        label, engine, framing, engine / framing, engine - framing);
    }
    benchmark::Shutdown();
    return 0;
}
