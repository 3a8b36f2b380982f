// Request round trips through the pipe transport of the real engine binary
// ("_xdversion" -> "145", one zero-terminated request per write, one 2048-byte
// reply block), against a trivial echo child (/bin/cat passing 2048-byte
// blocks) measured in the same run. The difference is the engine's own cost
// per request: its reading, dispatching and reply framing.
//
// Run with --benchmark_repetitions=N; the summary quotes medians.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

void finish(benchmark::State& state) {
    state.counters["us_per_roundtrip"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RoundTripEngine(benchmark::State& state) {
    Child engine(QEL_ENGINE_PATH, {"QelEngine1", "pipe"}, {"QEL_NO_REALTIME=1"});
    if (!engine.ok()) {
        state.SkipWithError("the engine binary could not be started");
        return;
    }
    static const char kRequest[] = "_xdversion";
    char reply[kBlock];
    for (auto _ : state) {
        if (!engine.writeAll(kRequest, sizeof kRequest) || !engine.readBlock(reply, kBlock)) {
            state.SkipWithError("the engine channel closed");
            return;
        }
        if (std::strcmp(reply, "145") != 0) {
            state.SkipWithError("the engine did not answer \"145\"");
            return;
        }
    }
    finish(state);
}

void BM_RoundTripEcho(benchmark::State& state) {
    Child echo("/bin/cat", {}, {});
    if (!echo.ok()) {
        state.SkipWithError("/bin/cat could not be started");
        return;
    }
    char request[kBlock] = "_xdversion";
    char reply[kBlock];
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
    finish(state);
}

BENCHMARK(BM_RoundTripEngine)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTripEcho)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printMedians(stdout);
    const double engine = reporter.median("BM_RoundTripEngine", "us_per_roundtrip");
    const double echo = reporter.median("BM_RoundTripEcho", "us_per_roundtrip");
    if (engine > 0 && echo > 0)
        std::printf("\nround trip: engine %.2f us, echo child %.2f us, engine/echo %.2f, engine's own cost %.2f us\n",
                    engine, echo, engine / echo, engine - echo);
    benchmark::Shutdown();
    return 0;
}
