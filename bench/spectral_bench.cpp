// Microseconds per transform of the spectral objects and of their real FFT,
// against FFTW's single-precision real transforms in the same run; the table
// printed at the end gives the ratio (ours / FFTW) per size.
//
// The FFTW side needs QEL_BENCH_FFTW defined and `pkg-config --libs fftw3f`
// linked; without them the benchmark builds and runs ours alone.
#include <benchmark/benchmark.h>
#ifdef QEL_BENCH_FFTW
#include <fftw3.h>
#endif

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "objects/spectral/real_fft.h"
#include "objects/spectral/spectral_objects.h"

namespace {

#ifdef QEL_BENCH_FFTW
constexpr bool kFftwLinked = true;
#else
constexpr bool kFftwLinked = false;
#endif

// The fixed start state makes calls with the same n return the same samples, so our transforms and
// FFTW's get equal input without sharing a buffer.
std::vector<float> noise(int n) {
    std::vector<float> v(n);
    uint32_t state = 1;
    for (float& x : v) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, and dividing by 2^23 gives 0 up to just under 2, so
        // samples lie in [-1, 1). The first state, 1015568748, shifts to 3967065 and gives about
        // -0.527.
        x = float(state >> 8) / float(1 << 23) - 1.0f;
    }
    return v;
}

// Input, result arrays and scratch are made before the loop, so only forwardReal is timed. n real
// samples give n / 2 + 1 bins, 129 for 256.
void QelForward(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> x = noise(n);
    std::vector<float> re(n / 2 + 1), im(n / 2 + 1);
    auto scratch = std::make_unique<spectral::FftScratch>();
    for (auto _ : state) {
        spectral::forwardReal(x.data(), n, re.data(), im.data(), *scratch);
        // DoNotOptimize lets the pointer escape and ClobberMemory counts as a read of escaped
        // memory; without the pair the compiler could drop work whose result nobody uses.
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
}

void QelInverse(benchmark::State& state) {
    const int n = int(state.range(0));
    // Both calls start from the same state, so the real and imaginary parts hold equal numbers;
    // FftwInverse builds its bins the same way.
    const std::vector<float> re = noise(n / 2 + 1), im = noise(n / 2 + 1);
    std::vector<float> y(n);
    auto scratch = std::make_unique<spectral::FftScratch>();
    for (auto _ : state) {
        spectral::inverseReal(re.data(), im.data(), n, y.data(), *scratch);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

#ifdef QEL_BENCH_FFTW
void FftwForward(benchmark::State& state) {
    const int n = int(state.range(0));
    float* x = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    auto* bins = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
    // Planning with FFTW_MEASURE runs trial transforms that overwrite both arrays, so the input is
    // copied in only after the plan exists.
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, x, bins, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    const std::vector<float> input = noise(n);
    std::copy(input.begin(), input.end(), x);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(bins);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(bins);
    fftwf_free(x);
}

void FftwInverse(benchmark::State& state) {
    const int n = int(state.range(0));
    auto* bins = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
    float* y = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    // A complex-to-real transform may destroy its input by default; FFTW_PRESERVE_INPUT keeps the
    // bins, so that each iteration transforms the same spectrum.
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, bins, y, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    const std::vector<float> re = noise(n / 2 + 1), im = noise(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k) {
        bins[k][0] = re[k];
        bins[k][1] = im[k];
    }
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(y);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(y);
    fftwf_free(bins);
}
#endif

// The objects with len = size = shift = block: one frame, with its ring,
// window-free copy and table writes under the locks, per process call.
struct ObjectRig {
    TableRecord re, im;
    std::vector<float> in, out;
    explicit ObjectRig(PatchObject& o, int n) : in(noise(n)), out(n) {
        // The tables get their n entries before their handles are registered, and are registered
        // before the object receives the handles at inputs 0 and 1.
        re.data.assign(n, 0.0f);
        im.data.assign(n, 0.0f);
        TableRegistry::add(re.handle());
        TableRegistry::add(im.handle());
        o.setbuffersize(n);
        o.kin(float(n), 2);
        o.kin(float(n), 3);
        o.kin(float(n), 4);
        o.kin(re.handle(), 0);
        o.kin(im.handle(), 1);
    }
    // The registry entries go while both records are still alive, since members are destroyed
    // after this body.
    ~ObjectRig() {
        TableRegistry::remove(re.handle());
        TableRegistry::remove(im.handle());
    }
};

void FftObject(benchmark::State& state) {
    const int n = int(state.range(0));
    auto fft = std::make_unique<spectral::Fft>(nullptr, 0);
    ObjectRig rig(*fft, n);
    float* ins[] = {rig.in.data()};
    for (auto _ : state) {
        fft->process(ins, nullptr);
        benchmark::ClobberMemory();
    }
}

void IfftObject(benchmark::State& state) {
    const int n = int(state.range(0));
    auto ifft = std::make_unique<spectral::Ifft>();
    ObjectRig rig(*ifft, n);
    // The rig leaves both tables at zero; noise goes into the real one to give the inverse a
    // spectrum, while the imaginary one stays zero.
    rig.re.data = noise(n);
    float* ins[] = {rig.in.data()};
    float* outs[] = {rig.out.data()};
    for (auto _ : state) {
        ifft->process(ins, outs);
        benchmark::DoNotOptimize(rig.out.data());
        benchmark::ClobberMemory();
    }
}

// The leading arrow continues the pointer that BENCHMARK returns. The multiplier must be set ahead
// of Range, which uses it to build the sizes 256, 512 and so on to 8192; main steps through the
// same sizes.
#define SPECTRAL_SIZES ->RangeMultiplier(2)->Range(256, 8192)->Unit(benchmark::kMicrosecond)
BENCHMARK(QelForward) SPECTRAL_SIZES;
BENCHMARK(QelInverse) SPECTRAL_SIZES;
#ifdef QEL_BENCH_FFTW
BENCHMARK(FftwForward) SPECTRAL_SIZES;
BENCHMARK(FftwInverse) SPECTRAL_SIZES;
#endif
BENCHMARK(FftObject) SPECTRAL_SIZES;
BENCHMARK(IfftObject) SPECTRAL_SIZES;

// Keeps each run's time per iteration (µs) by name and size for the ratio table.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::map<int, double>> microseconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the median stands for the size.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || !(run.run_type == Run::RT_Iteration || median)) continue;
            const std::string name = run.benchmark_name();
            // A name such as QelForward/256_median splits at the first slash and stoi stops at the
            // underscore, so its key is 256, as for QelForward/256. A later run with the same key
            // replaces the earlier value.
            const size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            microseconds[name.substr(0, slash)][std::stoi(name.substr(slash + 1))] = run.GetAdjustedRealTime();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& t = reporter.microseconds;
    std::printf("\n%6s  %10s %10s %7s   %10s %10s %7s   %10s %10s\n", "size", "forward", "FFTW", "ratio", "inverse",
                "FFTW", "ratio", "fft obj", "ifft obj");
    for (int n = 256; n <= 8192; n *= 2) {
        // A size that did not run has no entry and reads 0, and ratio then gives 0 instead of
        // dividing by it. With 30 µs against 20 µs it gives 1.50: above 1, ours takes longer.
        auto at = [&](const char* name) { return t[name].count(n) ? t[name][n] : 0.0; };
        auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
        std::printf("%6d  %10.2f %10.2f %7.2f   %10.2f %10.2f %7.2f   %10.2f %10.2f\n", n, at("QelForward"),
                    at("FftwForward"), ratio(at("QelForward"), at("FftwForward")), at("QelInverse"), at("FftwInverse"),
                    ratio(at("QelInverse"), at("FftwInverse")), at("FftObject"), at("IfftObject"));
    }
    if (!kFftwLinked) std::printf("Built without QEL_BENCH_FFTW: no FFTW comparison (ratios 0).\n");
    return 0;
}
