// Audio forms of the operator family: time per block, reported per sample
// through the items counter (items_per_second = samples per second).
#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"

#include <cstring>
#include <memory>
#include <vector>

#include "objects/core/object_registry.h"

namespace {

// Times operator objects that are created by name and stepped to a variant with "_UP" messages.
// makeInForm registers the families before it creates the object, sends the steps, and sets the
// block size last, on the final form. runForm and BM_PlusExtendedRamp then call process in a timed
// loop, with the block size taken from the benchmark's argument. The command buffer is written
// afresh for each step, so nothing left in it by one call reaches the next.
std::unique_ptr<PatchObject> makeInForm(const char* name, int ups, int block) {
    ObjectRegistry::registerAllFamilies();
    auto object = ObjectRegistry::create(name, ObjectContext{});
    for (int i = 0; i < ups; ++i) {
        char command[2048] = "_UP";
        object->conversate(command);
    }
    object->setbuffersize(block);
    return object;
}

// Runs `name` after `ups` variant steps on its inputs; inPlace writes into input 0 as the scheduler may.
void runForm(benchmark::State& state, const char* name, int ups, bool inPlace) {
    const int block = int(state.range(0));
    auto object = makeInForm(name, ups, block);
    // ains is read after the variant steps, so the number of buffers fits the form being measured.
    std::vector<std::vector<float>> ins(size_t(object->ains), std::vector<float>(size_t(block)));
    for (size_t k = 0; k < ins.size(); ++k)
        for (int i = 0; i < block; ++i) ins[k][size_t(i)] = 0.001f * float(i) + float(k) * 0.25f;
    std::vector<float> own(static_cast<size_t>(block));
    std::vector<float*> inPointers;
    for (auto& in : ins) inPointers.push_back(in.data());
    // In place, the result replaces input 0 and isn't refilled, so each pass starts from the last
    // one's output and no copy is timed.
    float* out = inPlace ? ins[0].data() : own.data();
    for (auto _ : state) {
        object->process(inPointers.data(), &out);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
    // Counts output samples, however many inputs are read: 1000 passes of 512 in 0.512 ms give 1
    // ns.
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * block,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlusAudio(benchmark::State& state) { runForm(state, "+", 1, false); }
void BM_PlusAudioInPlace(benchmark::State& state) { runForm(state, "+", 1, true); }
void BM_TimesAudio(benchmark::State& state) { runForm(state, "*", 1, false); }
void BM_PlusExtendedNineInputs(benchmark::State& state) { runForm(state, "+", 10, false); }
void BM_SinAudio(benchmark::State& state) { runForm(state, "sin", 1, false); }

// The one-input extended form while its operand ramps every block.
void BM_PlusExtendedRamp(benchmark::State& state) {
    const int block = int(state.range(0));
    auto object = makeInForm("+", 3, block);
    std::vector<float> in(size_t(block), 0.5f);
    // One pointer is passed, so the form reached by three steps must not read a second audio
    // input.
    float* ins[] = {in.data()};
    float* outs[] = {in.data()};
    float target = 0.0f;
    for (auto _ : state) {
        // A new target before each block keeps the operand moving; with a constant one the ramp
        // would not be what is timed.
        object->kin(target += 0.001f, 0);
        object->process(ins, outs);
        benchmark::DoNotOptimize(in[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * block,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The argument is the block size; at 64 the fixed cost of a process call is spread over an eighth
// of the samples.
BENCHMARK(BM_PlusAudio)->Arg(64)->Arg(512);
BENCHMARK(BM_PlusAudioInPlace)->Arg(64)->Arg(512);
BENCHMARK(BM_TimesAudio)->Arg(512);
BENCHMARK(BM_PlusExtendedNineInputs)->Arg(512);
BENCHMARK(BM_PlusExtendedRamp)->Arg(512);
BENCHMARK(BM_SinAudio)->Arg(512);

}  // namespace

int main(int argc, char** argv) { return bench::runWithSummary(argc, argv); }
