// Note-on latency through the real engine: a JACK MIDI client of ours sends a
// note-on to the engine's midiIn; a wire takes midiIn's control output to a
// midiOut on its own port (-1), which we connect back to our input. Each of
// 1000 notes waits for its echo; the time from our process cycle that wrote
// it to the cycle that read the echo is measured with the monotonic clock.
// It bounds the time to midiIn's control output from above (the echo also
// waits for midiOut's next JACK cycle). A private dummy JACK server runs
// with 256-frame periods at 48 kHz (5.3 ms); the engine's block is 512
// frames at 44.1 kHz (11.6 ms), its own pace.
//
//   midi_latency_bench [notes]      prints median, 99th percentile and maximum
//   QEL_BENCH_DEBUG=1               on a note that never comes back (1 s): the error list
//                                   and the JACK connections
//   QEL_BENCH_PORT=1                midiOut on our input's port number instead of port -1
//   QEL_BENCH_NOOPEN=1              without "_open" (the engine's own pace, no audio device)
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Peer {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    std::atomic<int> toSend{-1};          // a key to send in the next cycle
    std::atomic<int64_t> sentNs{0};
    std::atomic<int> echoed{-1};
    std::atomic<int64_t> echoNs{0};
    std::atomic<int> xruns{0};

    static int xrun(void* self) {
        ++static_cast<Peer*>(self)->xruns;
        return 0;
    }

    static int64_t now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

    static int process(jack_nframes_t frames, void* self) {
        auto* p = static_cast<Peer*>(self);
        void* inBuffer = jack_port_get_buffer(p->in, frames);
        void* outBuffer = jack_port_get_buffer(p->out, frames);
        jack_midi_clear_buffer(outBuffer);
        const int64_t cycle = now();
        const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, inBuffer, i) == 0 && e.size == 3 && (e.buffer[0] & 0xF0) == 0x90) {
                p->echoNs = cycle;
                p->echoed = e.buffer[1];
            }
        }
        const int key = p->toSend.exchange(-1);
        if (key >= 0) {
            const uint8_t note[3] = {0x90, static_cast<uint8_t>(key), 100};
            jack_midi_event_write(outBuffer, 0, note, 3);
            p->sentNs = cycle;
        }
        return 0;
    }
};

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return condition();
}


}  // namespace

int main(int argc, char** argv) {
    const int notes = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::string server = "qel-bench-" + std::to_string(getpid());
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    const char* jackd[] = {"jackd", "--no-realtime", "-t", "10000", "-n", server.c_str(), "-d", "dummy", "-r", "48000", "-p", "256", nullptr};
    pid_t jackPid = -1;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    // The server's complaints name the clients that were late ("... was not finished").
    const std::string serverLog = "/tmp/" + server + ".log";
    posix_spawn_file_actions_addopen(&quiet, 2, serverLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&jackPid, "jackd", &quiet, nullptr, const_cast<char**>(jackd), environ) != 0) {
        std::fprintf(stderr, "cannot start jackd\n");
        return 1;
    }
    Peer peer;
    jack_status_t status{};
    waitUntil([&] {
        peer.client = jack_client_open("qelbench", JackOptions(JackNoStartServer | JackServerName | JackUseExactName),
                                       &status, server.c_str());
        return peer.client != nullptr;
    }, 30);
    if (!peer.client) {
        std::fprintf(stderr, "the JACK server did not come up\n");
        kill(jackPid, SIGTERM);
        return 1;
    }
    peer.in = jack_port_register(peer.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    peer.out = jack_port_register(peer.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(peer.client, &Peer::process, &peer);
    jack_set_xrun_callback(peer.client, &Peer::xrun, &peer);
    jack_activate(peer.client);

    int result = 0;
    {
        EngineProcess engine(Transport::Pipe, {"JACK_DEFAULT_SERVER=" + server, "QEL_NO_REALTIME=1"});
        const int in = std::stoi(engine.request("_newobj=midiIn").substr(3));
        const int out = std::stoi(engine.request("_newobj=midiOut").substr(3));
        engine.request("_newwire=" + std::to_string(in) + ",40," + std::to_string(out) + ",22");
        // A qelChat beside midiOut says whether a lost note reached midiIn's output.
        const int chat = std::stoi(engine.request("_newobj=qelChat").substr(3));
        engine.request("_newwire=" + std::to_string(in) + ",40," + std::to_string(chat) + ",20");
        auto engineSaw = [&](int key) {
            bool seen = false;
            for (std::string got = engine.request("_getkouts"); !got.empty(); got = engine.request("_getkouts")) {
                const float note = [&] {
                    const uint32_t b = 0x90u | uint32_t(key) << 8 | 100u << 16;
                    float f;
                    std::memcpy(&f, &b, sizeof f);
                    return f;
                }();
                if (got.find("," + bits(note) + ",") != std::string::npos) seen = true;
            }
            return seen;
        };
        // Our output's port number among the machine's JACK MIDI outputs.
        int port = -1;
        for (int n = 0; n < 16 && port < 0; ++n) {
            const std::string name = engine.request(std::to_string(in) + ",-----getname " + std::to_string(n));
            if (name == "qelbench:out") port = n;
        }
        engine.request("_kon=" + std::to_string(in) + "," + bits(static_cast<float>(port)) + ",0");
        engine.request("_kon=" + std::to_string(in) + "," + bits(1.0f) + ",1");
        if (getenv("QEL_BENCH_PORT")) {
            int outPort = -1;
            for (int n = 0; n < 16 && outPort < 0; ++n)
                if (engine.request(std::to_string(out) + ",-----getname " + std::to_string(n)) == "qelbench:in") outPort = n;
            engine.request("_kon=" + std::to_string(out) + "," + bits(static_cast<float>(outPort)) + ",0");
        }
        if (!getenv("QEL_BENCH_NOOPEN")) engine.request("_open");
        // A first note opens midiOut's own port; then it is connected back to us.
        bool connected = false;
        for (int attempt = 0; attempt < 200 && !connected; ++attempt) {
            peer.toSend = 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            connected = jack_connect(peer.client, "QEL midiOut:out", "qelbench:in") == 0 || 
                        jack_port_connected(peer.in) > 0;
        }
        std::vector<double> ms;
        int lost = 0, lostWithXrun = 0, lostAfterMidiIn = 0;
        if (connected && waitUntil([&] { peer.toSend = 2; std::this_thread::sleep_for(std::chrono::milliseconds(5)); return peer.echoed.load() == 2; }, 10)) {
            for (int i = 0; i < notes; ++i) {
                const int key = 10 + i % 100;
                peer.echoed = -1;
                const int xrunsBefore = peer.xruns.load();
                peer.toSend = key;
                const bool back = waitUntil([&] { return peer.echoed.load() == key; }, 1);
                const bool seen = engineSaw(key);
                if (!back) {
                    if (peer.xruns.load() != xrunsBefore) ++lostWithXrun;
                    if (seen) ++lostAfterMidiIn;
                    if (getenv("QEL_BENCH_DEBUG")) {
                        const std::string lsp = "jack_lsp -s " + server + " -c 1>&2";
                        std::fprintf(stderr, "note %d never came back; errors: %s\n", i, engine.request("_geterror").c_str());
                        if (std::system(lsp.c_str()) != 0) std::fprintf(stderr, "jack_lsp failed\n");
                    }
                    ++lost;
                    continue;
                }
                ms.push_back((peer.echoNs - peer.sentNs) / 1e6);
            }
        }
        if (lost > 0) {
            std::printf("%d of %d notes never came back (waited 1 s each); the server reported %d xruns\n", lost, notes,
                        peer.xruns.load());
            std::printf("  of the lost: %d with an xrun during their wait, %d reached midiIn's output (lost after it)\n",
                        lostWithXrun, lostAfterMidiIn);
            result = 1;
        }
        if (!ms.empty()) {
            std::sort(ms.begin(), ms.end());
            std::printf("note-on in -> echo out, %zu notes: median %.2f ms, p99 %.2f ms, max %.2f ms (JACK period 5.33 ms, engine block 11.61 ms; %d xruns)\n",
                        ms.size(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back(), peer.xruns.load());
        }
    }
    jack_deactivate(peer.client);
    jack_client_close(peer.client);
    kill(jackPid, SIGTERM);
    waitpid(jackPid, nullptr, 0);
    // Late clients by name, as the server reported them.
    std::FILE* log = std::fopen(serverLog.c_str(), "r");
    std::vector<std::pair<std::string, int>> late;
    for (char line[512]; log && std::fgets(line, sizeof line, log);) {
        const char* at = std::strstr(line, "client = ");
        const char* end = at ? std::strstr(at, " was not finished") : nullptr;
        if (!end) continue;
        const std::string name(at + 9, end);
        auto it = std::find_if(late.begin(), late.end(), [&](const auto& e) { return e.first == name; });
        if (it == late.end()) late.emplace_back(name, 1);
        else ++it->second;
    }
    if (log) std::fclose(log);
    std::remove(serverLog.c_str());
    std::printf("late clients (cycles the server found them not finished):");
    for (const auto& [name, count] : late) std::printf(" %s %d;", name.c_str(), count);
    std::printf("%s\n", late.empty() ? " none" : "");
    return result;
}
