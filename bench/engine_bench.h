// An engine inside the benchmark process, driven through its request
// dispatcher as the front end drives it, and the measuring helpers the engine
// benchmarks share. The audio thread renders as fast as the machine allows
// (QEL_TIMESCALE=0, set before the engine is made).
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_summary.h"
#include "engine/engine.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// CPU time of every thread of the process but the calling one: the engine's
// audio and control threads while the benchmark thread only watches.
inline double engineCpuSeconds() {
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// CPU time of this process's thread named `name` (such as "qel-control"),
// from the scheduler's own account of it; negative when there is no such
// thread or the kernel keeps no such account.
inline double threadCpuSeconds(const std::string& name) {
    std::error_code failed;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        if (!std::getline(comm, taskName) || taskName != name) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = -1.0;
        if (schedstat >> nanoseconds) return nanoseconds * 1e-9;
        return -1.0;
    }
    return -1.0;
}

inline int32_t bitsOf(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatOfBits(int32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline double medianOf(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

class BenchEngine {
public:
    BenchEngine() {
        setenv("QEL_NO_REALTIME", "1", 1);
        setenv("QEL_TIMESCALE", "0", 1);
        engine_ = std::make_unique<Engine>();
        // The value ring is one per process: drop what an earlier engine left.
        while (!ask("_getkouts").empty()) {
        }
    }
    ~BenchEngine() {
        if (engine_) ask("_close");
    }
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;

    std::string ask(const std::string& request) {
        const size_t length = std::min(request.size(), size_t(2047));
        std::memcpy(buffer_, request.data(), length);
        buffer_[length] = '\0';
        engine_->Qelxtra(buffer_);
        return buffer_;
    }

    // Asks and demands the given reply.
    void expect(const std::string& request, const std::string& reply) {
        const std::string got = ask(request);
        if (got != reply) throw std::runtime_error(request + " answered '" + got + "'");
    }

    int make(const std::string& type) {
        const std::string reply = ask("_newobj=" + type);
        if (reply.rfind("ok:", 0) != 0) throw std::runtime_error("_newobj=" + type + " answered '" + reply + "'");
        return std::atoi(reply.c_str() + 3);
    }

    // An object message; an error reply (leading '_') throws.
    std::string message(int id, const std::string& text) {
        const std::string reply = ask(std::to_string(id) + ",-----" + text);
        if (!reply.empty() && reply[0] == '_')
            throw std::runtime_error(std::to_string(id) + " " + text + " answered '" + reply + "'");
        return reply;
    }

    void up(int id, int times) {
        for (int i = 0; i < times; ++i) message(id, "_UP");
    }

    void wire(int from, int fromPort, int to, int toPort) {
        expect("_newwire=" + std::to_string(from) + "," + std::to_string(fromPort) + "," + std::to_string(to) + "," +
                   std::to_string(toPort),
               "ok");
    }

    void konBits(int id, int32_t bits, int input) {
        char request[96];
        std::snprintf(request, sizeof request, "_kon=%d,%d,%d", id, int(bits), input);
        const std::string reply = ask(request);
        if (reply != "ok") throw std::runtime_error(std::string(request) + " answered '" + reply + "'");
    }
    void kon(int id, float value, int input) { konBits(id, bitsOf(value), input); }

    // Drains "_getkouts" once: the latest value bits reported per object id.
    std::map<int, int32_t> kouts() {
        std::map<int, int32_t> latest;
        for (;;) {
            const std::string reply = ask("_getkouts");
            if (reply.empty()) return latest;
            const char* at = reply.c_str();
            while (*at) {
                char* end = nullptr;
                const long id = std::strtol(at, &end, 10);
                if (*end != ',') break;
                const long bits = std::strtol(end + 1, &end, 10);
                if (*end != ',') break;
                latest[int(id)] = int32_t(bits);
                at = end + 1;
            }
        }
    }

    // Every pending error text; empty when none.
    std::string errors() {
        std::string all;
        for (int i = 0; i < 32; ++i) {
            const std::string error = ask("_geterror");
            if (error.empty()) break;
            all += error + "; ";
        }
        return all;
    }

    uint64_t cycles() const { return engine_->cyclesRun(); }

    void waitCycles(uint64_t more, double timeoutSeconds = 60.0) {
        const uint64_t target = cycles() + more;
        const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                               std::chrono::duration<double>(timeoutSeconds));
        while (cycles() < target) {
            if (Clock::now() > deadline) throw std::runtime_error("the audio thread stopped computing blocks");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    Engine& engine() { return *engine_; }

private:
    std::unique_ptr<Engine> engine_;
    char buffer_[8192] = {};
};

// One stretch of audio rendering, from one block boundary to another.
struct Window {
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;  // the engine's threads
    uint64_t blocks = 0;
};

// Returns right after the audio thread has finished a block.
inline uint64_t nextBoundary(const BenchEngine& engine) {
    const uint64_t start = engine.cycles();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    uint64_t now = start;
    while ((now = engine.cycles()) == start) {
        if (Clock::now() > deadline) throw std::runtime_error("the audio thread stopped computing blocks");
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return now;
}

// Measures the running audio for at least `minSeconds` and `minBlocks`.
inline Window measureRunning(const BenchEngine& engine, double minSeconds, uint64_t minBlocks) {
    const uint64_t first = nextBoundary(engine);
    const Clock::time_point start = Clock::now();
    const double cpuStart = engineCpuSeconds();
    while (secondsOf(Clock::now() - start) < minSeconds || engine.cycles() - first < minBlocks) {
        if (secondsOf(Clock::now() - start) > 300.0) throw std::runtime_error("the audio thread is too slow");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const uint64_t last = nextBoundary(engine);
    Window window;
    window.wallSeconds = secondsOf(Clock::now() - start);
    window.cpuSeconds = engineCpuSeconds() - cpuStart;
    window.blocks = last - first;
    return window;
}

}  // namespace bench
