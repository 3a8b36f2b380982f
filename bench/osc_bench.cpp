// OSC: typed messages parsed per second by NiceParser and by liblo's own
// parser on the same packets (made by liblo's serialiser), and the round trip
// of one value through OSCparam over UDP on 127.0.0.1, for the object alone
// and through the real engine binary.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "io/net/nice_parser.h"
#include "io/net/osc_buffer.h"
#include "io/net/osc_param.h"
#include "objects/core/qel_error.h"

extern char** environ;

#ifndef QEL_ENGINE_PATH
#error "QEL_ENGINE_PATH must name the engine binary"
#endif

namespace {

// 256 typed messages as peers send them: "/qel/param" with an integer and a
// float, some with a string and a second float as well.
const std::vector<std::string>& typedPackets() {
    static const std::vector<std::string> packets = [] {
        std::vector<std::string> made;
        for (int i = 0; i < 256; ++i) {
            lo_message message = lo_message_new();
            lo_message_add_int32(message, i % 9);
            lo_message_add_float(message, float(i) * 0.25f);
            if (i % 4 == 0) {
                lo_message_add_string(message, "voice");
                lo_message_add_float(message, -1.5f);
            }
            size_t length = 0;
            void* bytes = lo_message_serialise(message, "/qel/param", nullptr, &length);
            made.emplace_back(static_cast<char*>(bytes), length);
            free(bytes);
            lo_message_free(message);
        }
        return made;
    }();
    return packets;
}

void BM_NiceParserTyped(benchmark::State& state) {
    std::vector<std::string> packets = typedPackets();  // writable copies, as liblo needs
    net::NiceParser parser;
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        const std::string& packet = packets[i++ & 255];
        const net::NiceData& data = parser.parse(packet.data(), packet.size());
        sum += data.values[1].f;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_NiceParserTyped);

void BM_LibloDeserialiseTyped(benchmark::State& state) {
    std::vector<std::string> packets = typedPackets();
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        std::string& packet = packets[i++ & 255];
        int result = 0;
        lo_message message = lo_message_deserialise(packet.data(), packet.size(), &result);
        float value;  // liblo's arguments need not be aligned
        std::memcpy(&value, reinterpret_cast<const char*>(lo_message_get_argv(message)[1]), 4);
        sum += value;
        lo_message_free(message);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LibloDeserialiseTyped);

// One value into OSCparam, out as a UDP bundle to a peer on 127.0.0.1 that
// sends the same bytes straight back, and out of OSCparam's output again as
// the control thread's polling would take it. Median and 99th percentile of
// the round trip in microseconds.
void BM_OscParamUdpRoundTrip(benchmark::State& state) {
    const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(peer, reinterpret_cast<sockaddr*>(&here), sizeof here);
    socklen_t length = sizeof here;
    getsockname(peer, reinterpret_cast<sockaddr*>(&here), &length);

    net::OscParam osc;
    char command[2048];
    const std::string setup[] = {"_prot UDP", "_host 127.0.0.1", "_port " + std::to_string(ntohs(here.sin_port)),
                                 "_mode Client"};
    for (const std::string& line : setup) {
        std::snprintf(command, sizeof command, "%s", line.c_str());
        osc.conversate(command);
    }
    std::snprintf(command, sizeof command, "_go");
    try {
        osc.conversate(command);
    } catch (const QelError&) {
        // the report
    }

    std::vector<double> micros;
    micros.reserve(100000);
    char datagram[16384];
    float next = 1.0f;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        osc.kin(next, 0);
        osc.kin(0.0f, 1);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(peer, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        sendto(peer, datagram, size_t(got), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        float value = 0;
        while (!osc.kout(&value, 0)) {
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
        if (value != next) state.SkipWithError("a different value came back");
        next += 1.0f;
    }
    ::close(peer);
    state.counters["median_us"] = bench::quantileOf(micros, 0.5);
    state.counters["p99_us"] = bench::quantileOf(micros, 0.99);
}
BENCHMARK(BM_OscParamUdpRoundTrip)->Iterations(20000);

// The same through the real engine binary: OSCparam 0 is a UDP server whose
// output 0 is wired back to its own value input and trigger, so a value that
// arrives leaves again at once, to its sender. The engine's control thread
// asks polled objects every 1 to 2 ms, which the figures show.
class EngineChild {
public:
    EngineChild() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const char* argv[] = {QEL_ENGINE_PATH, "QelEngine1", nullptr};
        setenv("QEL_NO_REALTIME", "1", 1);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toEngine_ = in[1];
        fromEngine_ = fdopen(out[0], "r");
    }
    ~EngineChild() {
        if (toEngine_ >= 0) {
            request("(exit)", false);
            ::close(toEngine_);
        }
        if (fromEngine_) std::fclose(fromEngine_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    std::string request(const std::string& line, bool answered = true) {
        const std::string sent = line + "\n";
        if (write(toEngine_, sent.data(), sent.size()) != ssize_t(sent.size()) || !answered || !fromEngine_) return "";
        char reply[4096];
        return std::fgets(reply, sizeof reply, fromEngine_) ? std::string(reply) : std::string();
    }
    bool running() const { return pid_ > 0 && fromEngine_; }

private:
    pid_t pid_ = -1;
    int toEngine_ = -1;
    FILE* fromEngine_ = nullptr;
};

void BM_EngineOscParamUdpRoundTrip(benchmark::State& state) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in engineAddress{};
    engineAddress.sin_family = AF_INET;
    engineAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&engineAddress), sizeof engineAddress);
    socklen_t length = sizeof engineAddress;
    getsockname(probe, reinterpret_cast<sockaddr*>(&engineAddress), &length);
    ::close(probe);  // a free port for the engine's server

    EngineChild engine;
    if (!engine.running()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    engine.request("_newobj=OSCparam");
    engine.request("_newwire=0,40,0,21");  // the trigger first: wires deliver newest first
    engine.request("_newwire=0,40,0,20");
    engine.request("0,-----_prot UDP");
    engine.request("0,-----_mode Server");
    engine.request("0,-----_port " + std::to_string(ntohs(engineAddress.sin_port)));
    engine.request("0,-----_go");

    const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval wait{2, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<double> micros;
    char datagram[16384];
    float next = 1.0f;
    for (auto _ : state) {
        char buffer[64];
        net::OscBuffer osc(buffer, sizeof buffer);
        osc.openBundle(net::kOscImmediately);
        osc.writeAddress("/qel/param");
        osc.writeInt(0);
        osc.writeFloat(next);
        osc.closeAllBundles();
        const auto started = std::chrono::steady_clock::now();
        sendto(peer, buffer, osc.packetSize(), 0, reinterpret_cast<sockaddr*>(&engineAddress), sizeof engineAddress);
        const ssize_t got = recv(peer, datagram, sizeof datagram, 0);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
        if (got != ssize_t(osc.packetSize()) || std::memcmp(datagram, buffer, size_t(got)) != 0) {
            state.SkipWithError("the value did not come back");
            break;
        }
        next += 1.0f;
    }
    ::close(peer);
    state.counters["median_us"] = bench::quantileOf(micros, 0.5);
    state.counters["p99_us"] = bench::quantileOf(micros, 0.99);
}
BENCHMARK(BM_EngineOscParamUdpRoundTrip)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) { return bench::runWithSummary(argc, argv); }
