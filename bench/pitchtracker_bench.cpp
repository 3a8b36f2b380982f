// Apollo, the pitch tracker: CPU per second of audio at blocks 512 and 64
// (the correlation is N^2 per block, so N per sample), then its accuracy next
// to aubiopitch's "yin" and "schmitt" on the same WAV files, made here, in the
// same run. aubio's CPU is its child-process CPU time over the same long file.
//   pitchtracker_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "dsp/pitchtracker/apollo.h"
#include "objects/core/testing/command_output.h"

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// 16-bit mono WAV, the samples read back as written (quantised).
std::vector<float> writeWav(const std::string& path, const std::vector<double>& signal) {
    std::vector<int16_t> pcm(signal.size());
    std::vector<float> back(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) {
        // Clamping comes before the cast, since a value beyond full scale would not fit int16_t.
        // Writing scales by 32767 but reading back divides by 32768: 0.5 gives 16383.5, is rounded
        // to 16384 and reads back as exactly 0.5, while 1.0 comes back as 32767/32768.
        pcm[i] = int16_t(std::lround(std::clamp(signal[i], -1.0, 1.0) * 32767));
        back[i] = float(pcm[i]) / 32768.0f;
    }
    // The RIFF size counts what follows its own first 8 bytes, 36 bytes of header plus the
    // samples: a 2 s tone has 88200 samples, 176400 data bytes and a RIFF size of 176436.
    const uint32_t dataBytes = uint32_t(pcm.size() * 2), riffBytes = 36 + dataBytes, fmtBytes = 16, rate = kRate,
                   byteRate = kRate * 2;
    const uint16_t format = 1, channels = 1, align = 2, bits = 16;
    std::ofstream out(path, std::ios::binary);
    auto put = [&](const void* data, size_t size) { out.write(static_cast<const char*>(data), std::streamsize(size)); };
    // Fields go out as they lie in memory, which matches WAV's little-endian layout only on a
    // little-endian machine.
    put("RIFF", 4); put(&riffBytes, 4); put("WAVEfmt ", 8); put(&fmtBytes, 4); put(&format, 2); put(&channels, 2);
    put(&rate, 4); put(&byteRate, 4); put(&align, 2); put(&bits, 2); put("data", 4); put(&dataBytes, 4);
    put(pcm.data(), dataBytes);
    return back;
}

// hz drives render() sample by sample and later serves as the truth that score() compares
// estimates with, so both must read t as seconds from the start of the file.
struct TestTone {
    std::string name;
    std::function<double(double)> hz;  // pitch at time t
    bool saw;
};

std::vector<double> render(const TestTone& tone, double seconds) {
    std::vector<double> samples(size_t(seconds * kRate));
    // Phase is counted in cycles and kept within 0 to 1. Adding hz / kRate step by step keeps the
    // wave continuous while the pitch moves; at 1000 Hz the step is about 0.0227, or 44.1 samples
    // a cycle. Starting at 0.25 puts the sine at its peak, 0.5, and the sawtooth at -0.25.
    double phase = 0.25;
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5 * (tone.saw ? 2 * phase - 1 : std::sin(2 * kPi * phase));
        phase += tone.hz(double(i) / kRate) / kRate;
        phase -= std::floor(phase);
    }
    return samples;
}

std::vector<TestTone> testTones() {
    std::vector<TestTone> tones;
    for (double hz : {110.0, 165.0, 220.0, 330.0, 440.0, 660.0, 880.0, 1320.0, 1760.0}) {
        tones.push_back({"sine " + std::to_string(int(hz)), [hz](double) { return hz; }, false});
        tones.push_back({"saw " + std::to_string(int(hz)), [hz](double) { return hz; }, true});
    }
    // Half a semitone each way, five times a second: about 427.5 to 452.9 Hz.
    tones.push_back({"vibrato 440", [](double t) { return 440 * std::pow(2.0, 0.5 * std::sin(2 * kPi * 5 * t) / 12); },
                     false});
    // One octave a second, so the 2 s that accuracy() renders end at 880 Hz.
    tones.push_back({"glide 220-880", [](double t) { return 220 * std::pow(2.0, t); }, true});
    return tones;
}

void BM_Apollo(benchmark::State& state) {
    const int n = int(state.range(0));
    const TestTone tone{"saw", [](double) { return 1000.0; }, true};
    const std::vector<double> signal = render(tone, 1.0);
    std::vector<float> x(signal.begin(), signal.end());
    Apollo apollo;
    apollo.setbuffersize(n);
    std::vector<float> out[4];
    for (auto& o : out) o.resize(size_t(n));
    float* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    size_t at = 0;
    for (auto _ : state) {
        // Only whole blocks are fed: at 512 the one second of signal holds 86 of them, and its
        // last 68 samples are skipped before starting over.
        if (at + size_t(n) > x.size()) at = 0;
        float* ins[] = {x.data() + at};
        apollo.process(ins, outs);
        benchmark::DoNotOptimize(out[0][0]);
        at += size_t(n);
    }
    // Seconds of CPU per second of audio.
    state.counters["cpu_per_audio_second"] = benchmark::Counter(double(state.iterations()) * n / kRate,
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Apollo)->Arg(512)->Arg(64);

// RUSAGE_CHILDREN is a running total over children that have ended and been waited for. Callers
// therefore subtract two readings, and the command between them must have been reaped before the
// second.
double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One estimate per frame: frame time (s) and Hz (0 = none).
using Track = std::vector<std::pair<double, double>>;

// Runs a new tracker over the whole signal. Each full block yields one estimate, the first sample
// of output 0; a remainder shorter than n is dropped, so 88200 samples at 512 give 172 frames.
Track apolloTrack(const std::vector<float>& x, int n) {
    Apollo apollo;
    apollo.setbuffersize(n);
    std::vector<float> out[4];
    for (auto& o : out) o.resize(size_t(n));
    float* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    Track track;
    std::vector<float> block(static_cast<size_t>(n));
    for (size_t at = 0; at + size_t(n) <= x.size(); at += size_t(n)) {
        std::copy(x.begin() + long(at), x.begin() + long(at) + n, block.begin());
        float* ins[] = {block.data()};
        apollo.process(ins, outs);
        track.push_back({double(at) / kRate, out[0][0]});  // the window spans the previous block and this one
    }
    return track;
}

Track aubioTrack(const std::string& path, const std::string& method, int window, int hop) {
    std::istringstream lines(commandOutput("aubiopitch -i '" + path + "' -p " + method + " -B " +
                                           std::to_string(window) + " -H " + std::to_string(hop) + " -u Hz 2>/dev/null"));
    Track track;
    // Reading stops at the first text that is not a pair of numbers. Empty output gives an empty
    // Track, which shows up as a median of -1 and a gross rate of 0 %, not as an error.
    for (double t, hz; lines >> t >> hz;) track.push_back({t, hz});
    return track;
}

// Estimates of 0 count as frames and as gross errors but stay out of cents, so the median
// describes just the frames where a pitch was heard and has to be read together with the gross
// rate.
struct Score {
    std::vector<double> cents;
    int frames = 0, gross = 0;
    void add(double estimate, double truth) {
        ++frames;
        // An octave is 1200 cents, so 441 Hz against 440 is about 3.9 cents and an octave slip
        // either way is 1200. The 1e9 makes a frame without pitch gross and keeps log2 away from
        // 0.
        const double error = estimate > 0 ? 1200 * std::fabs(std::log2(estimate / truth)) : 1e9;
        if (error > 100) ++gross;  // a semitone or more off, or no pitch heard
        if (estimate > 0) cents.push_back(error);
    }
    double median() const {
        if (cents.empty()) return -1;
        std::vector<double> sorted = cents;
        std::sort(sorted.begin(), sorted.end());
        // With an even count this is the upper of the two middle values.
        return sorted[sorted.size() / 2];
    }
};

// Frames after the first `settle` seconds; aubio's frame times name the start
// of its analysis hop, Apollo's the start of its block.
void score(Score& total, Score& own, const Track& track, const TestTone& tone, double settle, double shift) {
    for (const auto& [t, hz] : track) {
        // The upper limit is fixed for tones of 2 s. With settle at 0.05 and blocks of 512,
        // Apollo's frames 5 (0.058 s) to 163 (1.892 s) count, 159 for each tone.
        if (t < settle || t > 1.9) continue;
        // A shift in time matters only where the pitch moves: the glide climbs 1200 cents a
        // second, so one block of 512 samples, 11.6 ms, is worth about 14 cents.
        const double truth = tone.hz(std::max(0.0, t + shift));
        total.add(hz, truth);
        own.add(hz, truth);
    }
}

void accuracy() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char folder[] = "/tmp/qel-pitchbench-XXXXXX";
    if (!mkdtemp(folder)) return;
    struct Tracker {
        std::string name;
        Score total;
    };
    // aubio with a window twice its hop, as Apollo's correlation reaches one block back.
    Tracker trackers[] = {{"Apollo, block 512", {}}, {"aubiopitch yin, 1024/512", {}},
                          {"aubiopitch schmitt, 1024/512", {}}};
    std::printf("\nAccuracy on %zu test tones of 2 s at 44100 Hz (median cent error | gross-error rate, gross = "
                "100 cents off or no pitch):\n",
                testTones().size());
    std::printf("  %-16s %-22s %-22s %-22s\n", "tone", trackers[0].name.c_str(), trackers[1].name.c_str(),
                trackers[2].name.c_str());
    for (const TestTone& tone : testTones()) {
        // One file name serves all tones, as each Track is complete before the file is removed and
        // written again.
        const std::string path = std::string(folder) + "/tone.wav";
        const std::vector<float> x = writeWav(path, render(tone, 2.0));
        Score own[3];
        score(trackers[0].total, own[0], apolloTrack(x, 512), tone, 0.05, 0.0);
        score(trackers[1].total, own[1], aubioTrack(path, "yin", 1024, 512), tone, 0.05, 0.0);
        score(trackers[2].total, own[2], aubioTrack(path, "schmitt", 1024, 512), tone, 0.05, 0.0);
        std::printf("  %-16s", tone.name.c_str());
        for (const Score& s : own) std::printf(" %8.1f | %5.1f %%      ", s.median(), 100.0 * s.gross / std::max(1, s.frames));
        std::printf("\n");
        std::remove(path.c_str());
    }
    std::printf("  %-16s", "all");
    // The totals pool the frames of all tones, so this median is not an average of the rows above.
    for (const Tracker& t : trackers)
        std::printf(" %8.1f | %5.1f %%      ", t.total.median(), 100.0 * t.total.gross / std::max(1, t.total.frames));
    std::printf("\n");

    // aubio's CPU per audio second over 30 s of the 1000 Hz sawtooth, its start-up taken off with a 0.1 s file.
    const TestTone saw{"saw", [](double) { return 1000.0; }, true};
    const std::string longPath = std::string(folder) + "/long.wav", shortPath = std::string(folder) + "/short.wav";
    writeWav(longPath, render(saw, 30.0));
    writeWav(shortPath, render(saw, 0.1));
    std::printf("\nCPU per audio second (child CPU time, 30 s file less a 0.1 s file, hop 512; median of 3):\n");
    for (const char* method : {"yin", "schmitt"}) {
        for (int window : {1024, 2048}) {
            std::vector<double> figures;
            for (int i = 0; i < 3; ++i) {
                const double start = childCpuSeconds();
                aubioTrack(longPath, method, window, 512);
                const double middle = childCpuSeconds();
                aubioTrack(shortPath, method, window, 512);
                const double end = childCpuSeconds();
                // The long run less the short one cancels the start-up and leaves 30 - 0.1 = 29.9
                // s of audio. If they took 0.310 s and 0.011 s, the figure would be 0.299 / 29.9 =
                // 0.01.
                figures.push_back(((middle - start) - (end - middle)) / 29.9);
            }
            std::sort(figures.begin(), figures.end());
            std::printf("  aubiopitch %-8s window %4d  %.6f\n", method, window, figures[1]);
        }
    }
    std::remove(longPath.c_str());
    std::remove(shortPath.c_str());
    // rmdir removes only an empty directory, so the files have to go first.
    rmdir(folder);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printMedians(stdout);
    benchmark::Shutdown();
    accuracy();
    return 0;
}
