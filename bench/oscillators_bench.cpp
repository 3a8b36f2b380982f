// Cost of the table oscillator per output sample: `oscil` on a 2048-point
// sine, 512-sample blocks, linear reads (quality 0) and 5-point windowed-sinc
// reads (quality 2). "time_per_sample" is the figure to compare.
#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"

#include <cmath>
#include <vector>

#include "objects/core/object_registry.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"

namespace {

constexpr int kBlock = 512;
constexpr int kTableSize = 2048;

void oscilPerSample(benchmark::State& state) {
    const int quality = int(state.range(0));
    ObjectRegistry::registerAllFamilies();
    TableRecord table;
    table.data.resize(kTableSize);
    for (int i = 0; i < kTableSize; ++i) table.data[i] = float(std::sin(2.0 * M_PI * i / kTableSize));
    TableRegistry::add(table.handle());
    {
        auto oscil = ObjectRegistry::create("oscil", ObjectContext{});
        oscil->setbuffersize(kBlock);
        if (quality != 0) oscil->setinterqual(quality);
        oscil->kin(table.handle(), 0);

        std::vector<float> frequency(kBlock, 440.0f);  // 20.43 table samples per step: fractional reads
        std::vector<float> out(kBlock);
        float* ins[] = {frequency.data()};
        float* outs[] = {out.data()};
        for (auto _ : state) {
            oscil->process(ins, outs);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        const double samples = double(state.iterations()) * kBlock;
        state.SetItemsProcessed(int64_t(samples));
        state.counters["time_per_sample"] =
            benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    TableRegistry::remove(table.handle());
}

}  // namespace

BENCHMARK(oscilPerSample)->ArgName("quality")->Arg(0)->Arg(2);

int main(int argc, char** argv) { return bench::runWithSummary(argc, argv); }
