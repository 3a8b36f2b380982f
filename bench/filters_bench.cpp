// Filters, delays and the compressor: time per sample over white noise at
// block 512 (ns_per_sample reads as seconds per sample: "2.1n" is 2.1 ns).
// The chains report per filter-sample: 64 filters in series, one block each.
#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "dsp/delays/frac_delay.h"
#include "dsp/delays/reverberators.h"
#include "dsp/dynamics/compressor.h"
#include "dsp/filters/biquad.h"
#include "dsp/filters/butterworth.h"
#include "dsp/filters/filt.h"
#include "dsp/filters/filter_q.h"
#include "dsp/filters/fir_iir.h"
#include "dsp/filters/firt_fast.h"
#include "dsp/filters/table_filters.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"

namespace {

// Times filters, delays and a compressor one by one, then 64 filters in series. Each benchmark
// function builds and sets up its object before the timing loop, so construction, coefficient
// loading and warm-up stay out of the figure. Most then call runBlocks; the two chains call
// runChain, and BM_Fracdelay has a loop of its own. All three loops end in perSample, which turns
// the iteration count into time per sample.
constexpr int kBlock = 512;

// The fixed seed gives the same sequence on each call, so the filters are compared on identical
// input.
std::vector<float> whiteNoise(size_t length) {
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(length);
    for (float& v : x) v = uniform(generator);
    return x;
}

// kIsRate divides the sample count by the elapsed time and kInvert flips the result into seconds
// per sample. 1000 iterations of 512 samples in 1.024 ms are 512000 samples, so 2 ns each.
// samplesPerIteration has to match the work of one loop pass, or the figure is off by that factor.
void perSample(benchmark::State& state, double samplesPerIteration) {
    state.SetItemsProcessed(int64_t(double(state.iterations()) * samplesPerIteration));
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * samplesPerIteration,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One block of noise through `object` (ains inputs, all fed the same noise), in place.
void runBlocks(benchmark::State& state, PatchObject& object) {
    object.setbuffersize(kBlock);
    const std::vector<float> noise = whiteNoise(kBlock);
    // At least one buffer exists even when ains is 0, because outs points at buffers[0].
    std::vector<std::vector<float>> buffers(size_t(std::max(object.ains, 1)), noise);
    std::vector<float*> ins;
    for (auto& b : buffers) ins.push_back(b.data());
    float* outs[] = {buffers[0].data()};
    for (auto _ : state) {
        // The output overwrites buffers[0], so without this refill the next pass would filter its
        // own result instead of noise. The copy is timed too, once per buffer.
        for (auto& b : buffers) std::copy(noise.begin(), noise.end(), b.begin());
        object.process(ins.data(), outs);
        // Together with ClobberMemory this makes the compiler treat the output as used, so it
        // can't drop the writes.
        benchmark::DoNotOptimize(buffers[0][0]);
        benchmark::ClobberMemory();
    }
    perSample(state, kBlock);
}

// A table visible on wires for the benchmark's life.
struct WiredTable {
    explicit WiredTable(std::vector<float> values) {
        // The data is in place before the handle is registered, and the destructor body removes
        // the handle while record still exists.
        record.data = std::move(values);
        TableRegistry::add(record.handle());
    }
    ~WiredTable() { TableRegistry::remove(record.handle()); }
    TableRecord record;
};

void BM_Lopass(benchmark::State& s) {
    filters::ButterworthFilter f(filters::ButterworthType::LowPass);
    runBlocks(s, f);
}
void BM_Hipass(benchmark::State& s) {
    filters::ButterworthFilter f(filters::ButterworthType::HighPass);
    runBlocks(s, f);
}
void BM_Bandpass(benchmark::State& s) {
    filters::ButterworthFilter f(filters::ButterworthType::BandPass);
    runBlocks(s, f);
}
void BM_Bandstop(benchmark::State& s) {
    filters::ButterworthFilter f(filters::ButterworthType::BandStop);
    runBlocks(s, f);
}
void BM_Biquad(benchmark::State& s) {
    filters::Biquad f;
    const float coefficients[] = {0.2f, 0.4f, 0.2f, -0.6f, 0.3f};
    for (int i = 0; i < 5; ++i) f.kin(coefficients[i], i);
    runBlocks(s, f);
}
void BM_Filt(benchmark::State& s) {
    filters::Filt f;
    f.kin(float(s.range(0)), 2);
    runBlocks(s, f);
}
void BM_FilterQ(benchmark::State& s) {
    filters::FilterQ f;
    f.kin(float(s.range(0)), 3);
    f.setbuffersize(kBlock);
    std::vector<float> warm(kBlock, 0.0f);
    float* io[] = {warm.data()};
    // 64 blocks of silence are 32768 samples. The buffer size has to be set before these calls,
    // ahead of the same call in runBlocks.
    for (int i = 0; i < 64; ++i) f.process(io, io);  // past the gain measurement
    runBlocks(s, f);
}
void BM_Fir(benchmark::State& s) {
    filters::Fir f;
    std::string list;
    for (int k = 0; k < s.range(0); ++k) list += "0.01 ";
    std::vector<char> text(list.begin(), list.end());
    // conversate takes writable, terminated text, hence the copy out of the string. For Arg(8)
    // that is 8 times 5 characters plus the terminator, 41 bytes.
    text.push_back('\0');
    f.conversate(text.data());
    runBlocks(s, f);
}
void BM_Iir(benchmark::State& s) {
    filters::Iir f;
    char text[] = "0.2 -0.6 0.4 0.3 0.2";
    f.conversate(text);
    runBlocks(s, f);
}
void BM_Firt(benchmark::State& s) {
    // Declared before the filter, so it is destroyed after it and the handle stays registered for
    // the filter's whole life.
    WiredTable table(std::vector<float>(size_t(s.range(0)), 0.01f));
    filters::Firt f;
    f.kin(table.record.handle(), 0);
    f.kin(float(s.range(0)), 1);
    runBlocks(s, f);
}
void BM_Iirt(benchmark::State& s) {
    WiredTable table({0.2f, -0.6f, 0.4f, 0.3f, 0.2f});
    filters::Iirt f;
    f.kin(table.record.handle(), 0);
    // Matches the five values in the table above.
    f.kin(5.0f, 1);
    runBlocks(s, f);
}
void BM_FirtFast(benchmark::State& s) {
    WiredTable table(std::vector<float>(size_t(s.range(0)), 0.01f));
    filters::FirtFast f;
    f.kin(table.record.handle(), 0);
    runBlocks(s, f);
}
void BM_Comb(benchmark::State& s) {
    delays::Comb f;
    runBlocks(s, f);
}
void BM_Allpass(benchmark::State& s) {
    delays::Allpass f;
    runBlocks(s, f);
}
void BM_Compressor(benchmark::State& s) {
    dynamics::Compressor f;
    runBlocks(s, f);
}

// fracdelay has no audio: one sample is a shift, a write and a fractional read.
void BM_Fracdelay(benchmark::State& s) {
    delays::FracDelay f;
    f.kin(1.0f, 0);
    f.kin(0.25f, 2);
    float value = 0.0f, position = 0.0f;
    for (auto _ : s) {
        f.kin(0.0f, 6);
        f.kout(&value, 1);
        f.kin(value + 0.5f, 3);
        // The position creeps on by a tiny step each pass, to about 0.0137 after 1000, so the
        // fractional read doesn't stay on one spot.
        f.kin(position += 0.0000137f, 1);
        f.kout(&value, 0);
        benchmark::DoNotOptimize(value);
    }
    perSample(s, 1);
}

// 64 filters in series over one block, reported per filter-sample.
void runChain(benchmark::State& state, std::vector<std::unique_ptr<PatchObject>>& chain) {
    const std::vector<float> noise = whiteNoise(kBlock);
    std::vector<float> buffer(kBlock);
    float* io[] = {buffer.data()};
    for (auto& f : chain) f->setbuffersize(kBlock);
    for (auto _ : state) {
        std::copy(noise.begin(), noise.end(), buffer.begin());
        // Each filter works in place on what the one before it left, so the order of the chain is
        // the signal path.
        for (auto& f : chain) f->process(io, io);
        benchmark::DoNotOptimize(buffer[0]);
        benchmark::ClobberMemory();
    }
    // 512 samples times 64 filters are 32768 filter-samples per pass, which keeps the figure
    // comparable with that of a single filter.
    perSample(state, double(kBlock) * double(chain.size()));
}

void BM_BiquadChain64(benchmark::State& s) {
    std::vector<std::unique_ptr<PatchObject>> chain;
    for (int i = 0; i < 64; ++i) {
        // Butterworth low-pass by the bilinear transform: b0 b1 b2 a1 a2.
        const double k = 1.0 / std::tan(M_PI * (2000.0 + 100.0 * i) / 44100.0);
        const double a0 = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
        // For i = 0, k is about 6.971 and a0 about 0.01682, giving b = 0.0168, 0.0336, 0.0168, a1
        // = -1.601 and a2 = 0.668. Both the b sum and 1 + a1 + a2 come to about 0.067, so the gain
        // at DC is 1.
        const float c[] = {float(a0), float(2 * a0), float(a0), float(2 * (1 - k * k) * a0),
                           float((1 - std::sqrt(2.0) * k + k * k) * a0)};
        auto f = std::make_unique<filters::Biquad>();
        for (int j = 0; j < 5; ++j) f->kin(c[j], j);
        chain.push_back(std::move(f));
    }
    runChain(s, chain);
}

void BM_LopassChain64(benchmark::State& s) {
    std::vector<std::unique_ptr<PatchObject>> chain;
    for (int i = 0; i < 64; ++i) {
        auto f = std::make_unique<filters::ButterworthFilter>(filters::ButterworthType::LowPass);
        f->kin(2000.0f + 100.0f * float(i), 0);
        std::vector<float> settle(kBlock, 0.0f);
        float* io[] = {settle.data()};
        f->setbuffersize(kBlock);
        // Eight blocks of silence are 4096 samples, run before the timing so that the glide's cost
        // stays out of it.
        for (int b = 0; b < 8; ++b) f->process(io, io);  // through the frequency glide
        chain.push_back(std::move(f));
    }
    runChain(s, chain);
}

}  // namespace

BENCHMARK(BM_Lopass);
BENCHMARK(BM_Hipass);
BENCHMARK(BM_Bandpass);
BENCHMARK(BM_Bandstop);
BENCHMARK(BM_Biquad);
// DenseRange includes both ends, so this makes seven benchmarks, with range(0) from 0 to 6.
BENCHMARK(BM_Filt)->DenseRange(0, 6);
BENCHMARK(BM_FilterQ)->Arg(2)->Arg(8);
BENCHMARK(BM_Fir)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_Iir);
BENCHMARK(BM_Firt)->Arg(32)->Arg(128);
BENCHMARK(BM_Iirt);
BENCHMARK(BM_FirtFast)->Arg(128)->Arg(512)->Arg(4096);
BENCHMARK(BM_Comb);
BENCHMARK(BM_Allpass);
BENCHMARK(BM_Fracdelay);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_BiquadChain64);
BENCHMARK(BM_LopassChain64);

int main(int argc, char** argv) { return bench::runWithSummary(argc, argv); }
