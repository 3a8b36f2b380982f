// The VST wrapper's cost per block against the effect's own process function,
// side by side in one run: two instances of 3BandEQ-vst.so at the same
// parameters over the same noise, one called straight through processReplacing,
// one through VstWrapper::process. Block sizes 64 and 512; the summary prints
// the median time per block of each and the wrapper's overhead in percent.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cfenv>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "engine/plugins/plugin_host.h"
#include "engine/plugins/vst_wrapper.h"

namespace {

const char kEffect[] = "/usr/lib/vst/3BandEQ-vst.so";
// Indexed by parameter number. Direct passes the index to setParameter and Wrapper uses it as the
// inlet of kin, so the two sides do the same work only while both read this one table.
const float kParameters[] = {0.2f, 0.7f, 0.9f, 0.5f, 0.3f, 0.6f};

// The fixed seed gives Direct and Wrapper identical noise at the same block size. ins and outs
// point into the vectors of this very object, so a copy would still point at the original's
// samples.
struct Buffers {
    explicit Buffers(int frames) : in(2, std::vector<float>(size_t(frames))), out(2, std::vector<float>(size_t(frames))) {
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        for (auto& channel : in)
            for (float& v : channel) v = uniform(generator);
        for (int c = 0; c < 2; ++c) {
            ins[c] = in[size_t(c)].data();
            outs[c] = out[size_t(c)].data();
        }
    }
    std::vector<std::vector<float>> in, out;
    float* ins[2];
    float* outs[2];
};

// Effects commonly ask for the host's version inside their entry function and give up on 0, so
// this question needs a real answer; other requests get 0.
intptr_t host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::audioMasterVersion ? 2 : 0;
}

// Call it after the loop, when the iteration count is complete. A million iterations in 0.5 s give
// 0.001 / 0.5 = 0.002, inverted 500 ns.
void perBlock(benchmark::State& state) {
    // Inverted rate: time / (iterations * 1e-9), nanoseconds per block.
    state.counters["ns_per_block"] = benchmark::Counter(double(state.iterations()) * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Direct(benchmark::State& state) {
    const int frames = int(state.range(0));
    std::fenv_t saved;
    // Loading runs the library's initialisers and entry function, which may change this thread's
    // floating-point modes; restoring them keeps such a change out of the timed loop.
    std::fegetenv(&saved);
    void* module = dlopen(kEffect, RTLD_NOW | RTLD_LOCAL);
    auto entry = module ? reinterpret_cast<vst2::EntryFunction>(dlsym(module, "main")) : nullptr;
    vst2::Effect* effect = entry ? entry(host) : nullptr;
    std::fesetenv(&saved);
    if (!effect) {
        state.SkipWithError("3BandEQ-vst.so is not installed");
        return;
    }
    auto dispatch = [&](int32_t opcode, intptr_t value = 0, float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, 0, value, nullptr, opt);
    };
    // Program 0 is chosen before the parameters are set, since a program change may overwrite
    // them. Sample rate and block size are given while the effect is still switched off.
    dispatch(vst2::effSetProgram);
    dispatch(vst2::effOpen);
    dispatch(vst2::effSetSampleRate, 0, 44100.0f);
    dispatch(vst2::effSetBlockSize, frames);
    for (int p = 0; p < 6; ++p) effect->setParameter(effect, p, kParameters[p]);
    dispatch(vst2::effMainsChanged, 1);
    Buffers buffers(frames);
    for (auto _ : state) {
        effect->processReplacing(effect, buffers.ins, buffers.outs, frames);
        benchmark::DoNotOptimize(buffers.out[0][0]);
    }
    perBlock(state);
    // Shutdown runs in reverse: off, then close, after which effect must not be used, and the
    // library last because the effect's code lives in it.
    dispatch(vst2::effMainsChanged, 0);
    dispatch(vst2::effClose);
    dlclose(module);
}

void Wrapper(benchmark::State& state) {
    const int frames = int(state.range(0));
    std::unique_ptr<PatchObject> wrapper(plugins::PluginHost::instance().loadPlugin(kEffect, "."));
    if (!wrapper) {
        state.SkipWithError("3BandEQ-vst.so is not installed");
        return;
    }
    // process() takes no frame count, so the size set here must match the length of the buffers.
    wrapper->setbuffersize(frames);
    for (int p = 0; p < 6; ++p) wrapper->kin(kParameters[p], p);
    Buffers buffers(frames);
    for (auto _ : state) {
        wrapper->process(buffers.ins, buffers.outs);
        benchmark::DoNotOptimize(buffers.out[0][0]);
    }
    perBlock(state);
}

// main() looks the results up by names such as "Direct/64", so function names and sizes here must
// agree with the ones there.
BENCHMARK(Direct)->Arg(64)->Arg(512);
BENCHMARK(Wrapper)->Arg(64)->Arg(512);

}  // namespace

int main(int argc, char** argv) {
    // Repetitions interleaved at random, so both sides see the same machine.
    std::vector<char*> arguments(argv, argv + argc);
    // arguments holds pointers into these strings, so they must stay alive and unchanged while it
    // is in use.
    std::string repetitions = "--benchmark_repetitions=15", interleave = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    // The prefix test finds the flag with any value; a caller who sets it gets neither default,
    // interleaving included.
    for (int i = 1; i < argc; ++i) given |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) {
        arguments.push_back(repetitions.data());
        arguments.push_back(interleave.data());
    }
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printMedians(stdout);
    std::printf("\nWrapper against the effect's own process function (medians):\n");
    for (int frames : {64, 512}) {
        const double direct = reporter.median("Direct/" + std::to_string(frames), "ns_per_block");
        const double wrapped = reporter.median("Wrapper/" + std::to_string(frames), "ns_per_block");
        // Both medians must be positive, which also rules out a division by zero. Direct 1000 ns
        // against wrapper 1025 ns prints +2.50 %.
        if (direct > 0 && wrapped > 0)
            std::printf("  block %3d: direct %9.1f ns, wrapper %9.1f ns, overhead %+.2f %%\n", frames, direct, wrapped,
                        100.0 * (wrapped / direct - 1.0));
    }
    return 0;
}
