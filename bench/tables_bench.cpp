// Time to make a 65536-point table with `harm` and with `lineseg`.
#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"

#include <string>
#include <vector>

#include "objects/core/table_record.h"
#include "objects/tables/table_definition.h"

namespace {

// Only the numeric value is set; the other fields of each argument keep their defaults.
std::vector<TableArg> arguments(const std::vector<float>& values) {
    std::vector<TableArg> result;
    for (float v : values) {
        TableArg a;
        a.value = v;
        result.push_back(a);
    }
    return result;
}

// Each iteration fills a new TableContent, so its allocation and release are part of the time. The
// 65536 items per iteration must match the size that both callers put first in their arguments.
void run(benchmark::State& state, int generator, const std::vector<TableArg>& args) {
    for (auto _ : state) {
        TableContent scratch;
        tables::runGenerator(generator, scratch, args);
        benchmark::DoNotOptimize(scratch.data.data());
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}

void HarmTable(benchmark::State& state) {
    std::vector<float> values = {65536};
    for (int k = 1; k <= state.range(0); ++k) values.push_back(1.0f / k);
    run(state, tables::kHarm, arguments(values));
}
BENCHMARK(HarmTable)->Arg(1)->Arg(8)->Arg(64);

void LinesegTable(benchmark::State& state) {
    // size, then x-y pairs: 0 0, then state.range(0) segments across the table.
    std::vector<float> values = {65536, 0, 0};
    const int segments = static_cast<int>(state.range(0));
    for (int s = 1; s <= segments; ++s) {
        // Integer division truncates, yet the last point lands exactly on index 65535: with 16
        // segments the first x is 4095 and the sixteenth 65535. The y values alternate between 1
        // and -1.
        values.push_back(static_cast<float>(65535LL * s / segments));
        values.push_back(s % 2 ? 1.0f : -1.0f);
    }
    run(state, tables::kLineseg, arguments(values));
}
BENCHMARK(LinesegTable)->Arg(1)->Arg(16)->Arg(256);

}  // namespace

int main(int argc, char** argv) { return bench::runWithSummary(argc, argv); }
