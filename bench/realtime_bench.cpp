// The audio thread's block time while a patch plays a file and records one
// and the front end edits the graph: two probe objects bracket the block
// (the first root and the last step) and the spread of their stamps is the
// time the block took. Reports median, 99.9th percentile and maximum.
//
//   realtime_bench [SECONDS]     (default 60; paced as on stage, time scale 1)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "objects/core/object_registry.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kStamps = 1u << 20;
std::vector<int64_t> startStamps(kStamps), endStamps(kStamps);
std::atomic<size_t> startCount{0}, endCount{0};

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The first root: stamps the start of the block and feeds a constant.
class BlockStart final : public PatchObject {
public:
    BlockStart() { aouts = 1; }
    bool isAudioSource() override { return true; }
    void process(float**, float** outs) override {
        const size_t at = startCount.load(std::memory_order_relaxed);
        if (at < kStamps) startStamps[at] = nowNs();
        startCount.store(at + 1, std::memory_order_relaxed);
        std::fill(outs[0], outs[0] + buffersize, 0.25f);
    }
};

// The last step: stamps the end of the block.
class BlockEnd final : public PatchObject {
public:
    BlockEnd() { ains = 1; }
    void process(float**, float**) override {
        const size_t at = endCount.load(std::memory_order_relaxed);
        if (at < kStamps) endStamps[at] = nowNs();
        endCount.store(at + 1, std::memory_order_relaxed);
    }
};

const ObjectType kProbes[] = {
    {"benchBlockStart", [](const ObjectContext&) -> std::unique_ptr<PatchObject> { return std::make_unique<BlockStart>(); }},
    {"benchBlockEnd", [](const ObjectContext&) -> std::unique_ptr<PatchObject> { return std::make_unique<BlockEnd>(); }},
};

void put16(std::string& out, int v) {
    out += char(v & 255);
    out += char((v >> 8) & 255);
}
void put32(std::string& out, uint32_t v) {
    put16(out, int(v & 0xFFFF));
    put16(out, int(v >> 16));
}

// Ten seconds of a stereo 16-bit tone pair, played in a loop.
void writeSource(const std::string& path) {
    const int frames = 441000;
    std::string file = "RIFF";
    put32(file, 36 + frames * 4);
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1);
    put16(file, 2);
    put32(file, 44100);
    put32(file, 44100 * 4);
    put16(file, 4);
    put16(file, 16);
    file += "data";
    put32(file, frames * 4);
    for (int i = 0; i < frames; ++i) {
        put16(file, int(8000 * std::sin(i * 0.0627)));
        put16(file, int(8000 * std::sin(i * 0.0311)));
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
}

std::string ask(Engine& engine, const std::string& request) {
    std::vector<char> buffer(8192, '\0');
    request.copy(buffer.data(), 2047);
    engine.Qelxtra(buffer.data());
    return buffer.data();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    ObjectRegistry::registerAllFamilies();
    ObjectRegistry::add(std::span<const ObjectType>(kProbes));
    const std::string folder = "/tmp/qel_realtime_bench_" + std::to_string(getpid());
    const std::string source = folder + "_source.wav", recording = folder + "_take.wav";
    writeSource(source);

    Engine engine;
    ask(engine, "_newobj=benchBlockStart");               // 0: the first root
    ask(engine, "_newobj=audioFromDisk");                 // 1
    ask(engine, "1,-----" + source);
    ask(engine, "_newobj=audioToDisk");                   // 2
    ask(engine, "2,-----_UP");
    ask(engine, "2,-----" + recording);
    ask(engine, "_newobj=benchBlockEnd");                 // 3: scheduled after the recorder
    ask(engine, "_newwire=1,31,3,10");
    ask(engine, "_newwire=1,30,2,10");
    ask(engine, "_newwire=1,31,2,11");
    ask(engine, "_newwire=0,30,3,10");
    ask(engine, "_open");
    char one[16], zero[16];
    std::snprintf(one, sizeof one, "%d", 1065353216);
    std::snprintf(zero, sizeof zero, "%d", 0);
    ask(engine, std::string("_kon=1,") + one + ",1");  // loop
    ask(engine, std::string("_kon=1,") + one + ",0");  // play file 1
    ask(engine, std::string("_kon=2,") + one + ",0");  // record file 1

    // The front end edits the graph all along: an object made, wired, deleted.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    long edits = 0;
    while (Clock::now() < end) {
        const std::string made = ask(engine, "_newobj=upsamp");
        if (made.rfind("ok:", 0) == 0) {
            const std::string id = made.substr(3);
            ask(engine, "_newwire=" + id + ",30,3,10");
            ask(engine, "_delobj=" + id);
            ++edits;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ask(engine, std::string("_kon=2,") + zero + ",0");
    ask(engine, "_close");

    const size_t blocks = std::min({startCount.load(), endCount.load(), kStamps});
    std::vector<double> micros;
    micros.reserve(blocks);
    for (size_t i = 0; i < blocks; ++i) micros.push_back((endStamps[i] - startStamps[i]) / 1000.0);
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) {
        std::printf("no blocks ran\n");
        return 1;
    }
    std::printf("blocks %zu over %.0f s, %ld graph edits\n", blocks, seconds, edits);
    std::printf("block time: median %.1f us, 99.9th percentile %.1f us, max %.1f us\n", micros[micros.size() / 2],
                micros[std::min(micros.size() - 1, micros.size() * 999 / 1000)], micros.back());
    std::remove(source.c_str());
    std::remove(recording.c_str());
    return 0;
}
