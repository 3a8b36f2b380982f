// Decoding speed of each sound-file back end (frames per second) against the
// format's own command-line decoder on the same file, timed as a child
// process in the same run; and the CPU that `audioFromDisk` spends per second
// of streamed audio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "io/files/audio_from_disk.h"
#include "objects/tables/sound_file_reader.h"

extern char** environ;

namespace {

constexpr int kSeconds = 60;
// 60 s at 44100 Hz is 2,646,000 frames. The rate must agree with the one given to sox in
// makeFiles, since BM_CliDecode takes this count as the work done.
constexpr int64_t kFrames = int64_t(kSeconds) * 44100;

struct Backend {
    const char* label;
    const char* file;
    // Disabled leaves the environment variable alone when this string is empty.
    const char* disabled;             // QEL_DISABLE_LIBS while decoding
    std::vector<std::string> cli;     // the reference decoder, file appended
};

std::string folder;
// Filled once by makeFiles. A row's position is also its benchmark argument, so the order must not
// change after registration.
std::vector<Backend> backends;

// Starts a program found through PATH and blocks until it ends. True only if it started, exited
// normally and returned 0; death by a signal counts as failure. The arguments are taken by value
// because argv needs writable strings that outlive the spawn.
bool run(std::vector<std::string> arguments, bool quiet = true) {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (started) waitpid(pid, &status, 0);
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string path(const char* name) { return folder + "/" + name; }

// The folder has to exist first, because path() builds on it, and the WAV comes before the other
// formats because they are encoded from it. The first tool that fails ends the work.
bool makeFiles() {
    char pattern[] = "/tmp/qel_soundfile_bench_XXXXXX";
    if (!mkdtemp(pattern)) return false;
    folder = pattern;
    const std::string wav = path("music.wav");
    if (!run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", std::to_string(kSeconds), "pinknoise",
              "sine", "220-880", "gain", "-6"}))
        return false;
    if (!run({"sox", wav, path("music.flac")})) return false;
    if (!run({"oggenc", "-Q", "-q", "5", "-o", path("music.ogg"), wav})) return false;
    if (!run({"lame", "--quiet", "-b", "192", wav, path("music.mp3")})) return false;
    // Each file is opened as production opens it: every library on (a WAV
    // file goes to libsndfile), and the WAV parser of our own, which only
    // serves when libsndfile is switched off, as a row of its own.
    backends = {
        {"wav (libsndfile) vs sox", "music.wav", "", {"sox", "-t", "wav"}},
        {"flac (libsndfile) vs sox -t sndfile", "music.flac", "", {"sox", "-t", "sndfile"}},
        {"ogg (libvorbisfile) vs oggdec", "music.ogg", "", {"oggdec", "-Q", "-o", "/dev/null"}},
        {"mp3 (libmpg123) vs mpg123 -t", "music.mp3", "", {"mpg123", "-q", "-t", "--no-gapless"}},
    };
    backends.push_back({"wav (own parser, libsndfile off) vs sox", "music.wav", "Libsnd", {"sox", "-t", "wav"}});
    // Completes the first and last rows, both WAV. Row 0 becomes "sox -t wav <folder>/music.wav
    // -n": the type option must precede its file, and -n discards the decoded audio.
    for (const size_t wav : {size_t(0), backends.size() - 1}) {
        backends[wav].cli.push_back(path("music.wav"));
        backends[wav].cli.push_back("-n");
    }
    backends[1].cli.push_back(path("music.flac"));
    backends[1].cli.push_back("-n");
    // The ogg and mp3 decoders need only the file name at the end, as their options already get
    // rid of the output.
    backends[2].cli.push_back(path("music.ogg"));
    backends[3].cli.push_back(path("music.mp3"));
    return true;
}

// Holds the variable for the life of a named local, which must therefore span every file opening
// it is meant to affect. The destructor unsets the variable whatever it held before.
class Disabled {
public:
    explicit Disabled(const char* names) {
        if (*names) setenv("QEL_DISABLE_LIBS", names, 1);
    }
    ~Disabled() { unsetenv("QEL_DISABLE_LIBS"); }
};

// Counts the calling thread alone, so work done on another thread does not show in the streaming
// figure.
double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_ReaderDecode(benchmark::State& state) {
    const Backend& b = backends[static_cast<size_t>(state.range(0))];
    state.SetLabel(b.label);
    Disabled off(b.disabled);
    std::vector<float> left(2048), right(2048);
    int64_t frames = 0;
    for (auto _ : state) {
        // The measured time covers constructing the reader, opening, indexing and decoding, but
        // not its destructor, which runs after the time is set.
        const auto start = std::chrono::steady_clock::now();
        // As a sound-file table reads its file: 2048-frame blocks, and for
        // MPEG the whole frame index first.
        tables::SoundFileReader reader;
        reader.setbuffersize(2048);
        reader.open(path(b.file), "bench");
        if (reader.kind() == tables::SoundFileReader::kMpeg) reader.frameIndex().complete();
        while (reader.isOpen()) frames += reader.readBlock(left.data(), right.data());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_CliDecode(benchmark::State& state) {
    const Backend& b = backends[static_cast<size_t>(state.range(0))];
    state.SetLabel(b.label);
    for (auto _ : state) {
        // Process start and exit are part of this time, unlike in BM_ReaderDecode. The long test
        // file keeps their share small.
        const auto start = std::chrono::steady_clock::now();
        if (!run(b.cli)) {
            state.SkipWithError("the reference decoder failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The child reports no frame count, so each run is credited with kFrames: one run of 0.5 s
    // gives 5,292,000 frames per second.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Streams 20 s in 512-frame blocks, looping; range(1) is the speed in percent
// (100: pass-through, otherwise the interpolating path).
void BM_StreamingCpu(benchmark::State& state) {
    const Backend& b = backends[static_cast<size_t>(state.range(0))];
    state.SetLabel(b.label);
    Disabled off(b.disabled);
    files::AudioFromDisk player(nullptr, 1);
    player.setbuffersize(512);
    char command[2048];
    std::snprintf(command, sizeof command, "%s", path(b.file).c_str());
    player.conversate(command);
    player.kin(1, 1);
    player.kin(static_cast<float>(state.range(1)), 2);
    // Input 0 comes last, once the file name and the speed have been given.
    player.kin(1, 0);
    std::vector<float> left(512), right(512);
    float* outs[2] = {left.data(), right.data()};
    // Integer division gives 1722 blocks, or 881,664 frames, about 19.99 s. The audio total is
    // therefore summed from the blocks and not taken as 20 s.
    const int blocks = 20 * 44100 / 512;
    double cpu = 0.0, audio = 0.0;
    // The player is not restarted between iterations: each one carries on where the last stopped,
    // and looping keeps the 60 s file from running out.
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        for (int i = 0; i < blocks; ++i) player.process(nullptr, outs);
        cpu += threadCpuSeconds() - before;
        audio += blocks * 512.0 / 44100.0;
        benchmark::DoNotOptimize(left.data());
    }
    // 10 ms per second of audio means one percent of a core.
    state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / audio;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Must precede registration, because the number of benchmarks follows from the rows it
    // creates.
    if (!makeFiles()) {
        std::fprintf(stderr, "soundfile_bench: could not make the test files (sox, oggenc and lame are needed)\n");
        return 1;
    }
    for (int64_t i = 0; i < static_cast<int64_t>(backends.size()); ++i) {
        // Manual time is needed since the command-line decoder works in a child, whose CPU time
        // this process's own clock would miss. Both sides use it so that their rates compare.
        benchmark::RegisterBenchmark("BM_ReaderDecode", BM_ReaderDecode)->Arg(i)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark("BM_CliDecode", BM_CliDecode)->Arg(i)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
        for (int speed : {100, 73})
            benchmark::RegisterBenchmark("BM_StreamingCpu", BM_StreamingCpu)->Args({i, speed})->Unit(benchmark::kMillisecond);
    }
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printMedians(stdout);
    std::printf("\nDecoding speed, ours / the command-line decoder (frames per second):\n");
    for (size_t i = 0; i < backends.size(); ++i) {
        const std::string arg = "/" + std::to_string(i);
        const double ours = reporter.median("BM_ReaderDecode" + arg, "frames_per_s");
        const double cli = reporter.median("BM_CliDecode" + arg, "frames_per_s");
        // A row is skipped when either side has no result, for example after a filter on the
        // command line. A ratio above 1 means our reader is faster.
        if (ours > 0 && cli > 0) std::printf("  %-40s %6.2f  (%.3g vs %.3g)\n", backends[i].label, ours / cli, ours, cli);
    }
    run({"rm", "-rf", folder});
    benchmark::Shutdown();
    return 0;
}
