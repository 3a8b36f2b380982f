// The engine's real-time behaviour through the real binary: recordings that
// survive the signals that end the engine, software pacing that keeps the
// wall clock's time, and the threads' names and priorities.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/engine_process.h"
#include "tests/support/patch_requests.h"
#include "tests/support/temp_files.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t le32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
           uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// What a reader of a WAV file learns: the data chunk's stated length and the
// bytes that follow its header.
struct WavState {
    bool valid = false;
    uint32_t riffLength = 0;
    uint32_t stated = 0;
    size_t present = 0;
    size_t fileSize = 0;
};

WavState wavState(const std::string& path) {
    const std::string bytes = fileContents(path);
    WavState state;
    state.fileSize = bytes.size();
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return state;
    state.riffLength = le32(bytes, 4);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t length = le32(bytes, at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            state.valid = true;
            state.stated = length;
            state.present = bytes.size() - (at + 8);
            return state;
        }
        at += 8 + length + (length & 1);
    }
    return state;
}

class Patch : public PatchRequests {
public:
    using PatchRequests::PatchRequests;
    // A constant 0.5 recorded in stereo to `path`; returns the recorder's id.
    int recorder(const std::string& path) {
        const int source = make("upsamp");
        kon(source, 0.5f, 0);
        const int recorder = make("audioToDisk");
        engine_.request(std::to_string(recorder) + ",-----_UP");
        engine_.request(std::to_string(recorder) + ",-----" + path);
        wire(source, 30, recorder, 10);
        wire(source, 30, recorder, 11);
        return recorder;
    }
};

template <typename Condition>
bool waitFor(Condition condition, int milliseconds = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The header is refreshed while the recording runs, and each ending signal
// finishes the file before the process ends by that signal, with either writer.
TEST(Recordings, EndingSignalsFinishRunningRecordings) {
    struct Case {
        int signal;
        bool ownWriter;
    };
    for (const Case& c : {Case{SIGTERM, false}, Case{SIGINT, true}, Case{SIGHUP, false}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ownWriter ? ", own writer" : ", libsndfile"));
        const std::string path = tempPath("signal.wav");
        std::remove(path.c_str());
        const struct RemovedAtEnd {
            std::string path;
            ~RemovedAtEnd() { std::remove(path.c_str()); }
        } removedAtEnd{path};
        // Paced, whatever the caller's environment says: unpaced, the file grows by gigabytes a second.
        std::vector<std::string> environment{"QEL_TIMESCALE=1"};
        if (c.ownWriter) environment.push_back("QEL_DISABLE_LIBS=Libsnd");
        EngineProcess engine(Transport::Pipe, environment);
        Patch patch(engine);
        const int recorder = patch.recorder(path);
        ASSERT_EQ(engine.request("_open"), "ok");
        patch.kon(recorder, 1.0f, 0);
        // Within about a second the header states a length while the file grows.
        ASSERT_TRUE(waitFor([&] { return wavState(path).stated > 0; })) << "the header was never refreshed";
        const WavState running = wavState(path);
        EXPECT_LE(running.stated, running.present);
        EXPECT_EQ(running.stated % 4, 0u);  // whole stereo frames

        ASSERT_EQ(kill(engine.pid(), c.signal), 0);
        EXPECT_EQ(engine.waitExit(), -1);  // ended by the signal, as before
        const WavState finished = wavState(path);
        ASSERT_TRUE(finished.valid);
        EXPECT_GE(finished.stated, running.stated);
        EXPECT_EQ(finished.stated, finished.present) << "every queued frame is written and counted";
        EXPECT_EQ(finished.riffLength, finished.fileSize - 8);
        std::remove(path.c_str());
    }
}

// Paced renders keep the wall clock's time at small and large blocks, while
// the graph is edited: the recording made between two requests lasts as long
// as the time between them.
TEST(Pacing, RenderedAudioFollowsTheWallClock) {
    for (const int block : {32, 512, 2048}) {
        SCOPED_TRACE("block " + std::to_string(block));
        const std::string path = tempPath("paced.wav");
        EngineProcess engine(Transport::Pipe, {"QEL_TIMESCALE=1"});
        engine.request("_setbuffersize " + std::to_string(block));
        Patch patch(engine);
        const int recorder = patch.recorder(path);
        ASSERT_EQ(engine.request("_open"), "ok");
        const auto started = Clock::now();
        patch.kon(recorder, 1.0f, 0);
        // Graph changes park the audio thread meanwhile; they must not speed the clock up.
        while (Clock::now() - started < std::chrono::milliseconds(2000)) {
            const int made = patch.make("upsamp");
            EXPECT_EQ(engine.request("_delobj=" + std::to_string(made)), "ok");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        patch.kon(recorder, 0.0f, 0);
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_EQ(engine.request("_close"), "ok");
        const WavState state = wavState(path);
        ASSERT_TRUE(state.valid);
        const double rendered = double(state.stated) / 4.0 / 44100.0;
        const double blockSeconds = block / 44100.0;
        // Never fast (truncated sleeps ran 4 % to 45 % fast, and graph changes
        // made blocks start early); a loaded machine may lose time to re-based
        // schedules, but not most of it.
        EXPECT_LE(rendered, wall * 1.01 + 2 * blockSeconds) << "rendered " << rendered << " s in " << wall << " s";
        EXPECT_GE(rendered, wall * 0.6 - 0.1) << "rendered " << rendered << " s in " << wall << " s";
        std::remove(path.c_str());
    }
}

struct ThreadInfo {
    int policy = -1;
    int rtPriority = -1;
};

// name -> scheduling of every thread of `pid` (fields 40 and 41 of its stat line).
std::multimap<std::string, ThreadInfo> threadsOf(pid_t pid) {
    std::multimap<std::string, ThreadInfo> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (!directory) return threads;
    while (dirent* task = readdir(directory)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + task->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ThreadInfo info;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        for (int index = 3; fields >> field; ++index) {
            if (index == 40) info.rtPriority = std::stoi(field);
            if (index == 41) info.policy = std::stoi(field);
        }
        threads.emplace(line.substr(open + 1, close - open - 1), info);
    }
    closedir(directory);
    return threads;
}

// Audio highest, control ten below, the command thread and the helpers normal;
// each thread under its own name.
TEST(ThreadOrder, NamesAndPrioritiesThroughTheBinary) {
    constexpr int kFifo = 1;
    // Whether this machine grants SCHED_FIFO at all (root in a container may lack the right).
    bool mayUseFifo = false;
    std::thread probe([&] {
        sched_param parameters{};
        parameters.sched_priority = 1;
        mayUseFifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
    });
    probe.join();
    const std::string path = tempPath("order.wav");
    EngineProcess engine(Transport::Pipe, {"QEL_NO_REALTIME=0", "QEL_TIMESCALE=1"});
    Patch patch(engine);
    const int recorder = patch.recorder(path);
    ASSERT_EQ(engine.request("_open"), "ok");
    patch.kon(recorder, 1.0f, 0);
    // Until the first device poll (20 blocks) the audio thread runs time-critical
    // without a device; watch it, then the steady state.
    bool sawAudioFifo = false;
    std::multimap<std::string, ThreadInfo> threads;
    for (int i = 0; i < 200 && !sawAudioFifo; ++i) {
        threads = threadsOf(engine.pid());
        const auto audio = threads.find("qel-audio");
        if (audio != threads.end() && audio->second.policy == kFifo) {
            sawAudioFifo = true;
            EXPECT_EQ(audio->second.rtPriority, 70);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A new thread names itself as it starts.
    waitFor([&] {
        threads = threadsOf(engine.pid());
        return threads.count("qel-disk") == 1 && threads.count("qelengine") == 1;
    });
    for (const char* name : {"qel-audio", "qel-control", "qel-disk", "qel-signals"})
        EXPECT_EQ(threads.count(name), 1u) << name;
    ASSERT_EQ(threads.count("qelengine"), 1u);  // the command thread, the process's main thread
    EXPECT_NE(threads.find("qelengine")->second.policy, kFifo);
    EXPECT_NE(threads.find("qel-disk")->second.policy, kFifo);
    EXPECT_NE(threads.find("qel-signals")->second.policy, kFifo);
    const ThreadInfo control = threads.find("qel-control")->second;
    if (mayUseFifo) {
        EXPECT_EQ(control.policy, kFifo);
        EXPECT_EQ(control.rtPriority, 60);
    } else {
        EXPECT_NE(control.policy, kFifo);
        EXPECT_FALSE(sawAudioFifo);
    }
    // No device is active here: the audio thread is back at normal priority.
    EXPECT_TRUE(waitFor([&] { return threadsOf(engine.pid()).find("qel-audio")->second.policy != kFifo; }));
    patch.kon(recorder, 0.0f, 0);
    EXPECT_EQ(engine.request("_close"), "ok");
    std::remove(path.c_str());
}

}  // namespace
