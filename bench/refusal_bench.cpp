// What a refused value costs the audio thread: an ordinary out-of-range value
// into a running object, kept for the error list inside a delivery, against
// the thrown and caught refusal it replaced.
#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"

#include <memory>

#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace {

std::unique_ptr<PatchObject> makeFilter() {
    ObjectRegistry::registerAllFamilies();
    auto object = ObjectRegistry::create("filt", ObjectContext{});
    object->setbuffersize(512);
    return object;
}

void perRefusal(benchmark::State& state) {
    state.counters["ns_per_refusal"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// "filt" refuses a type above 6.
void BM_RefusalKept(benchmark::State& state) {
    auto object = makeFilter();
    refusal::Slot slot;
    const refusal::DeliveryScope delivery(slot);
    for (auto _ : state) {
        benchmark::DoNotOptimize(object->kin(9.0f, 2));
        slot.clear();
    }
    perRefusal(state);
}

void BM_RefusalThrown(benchmark::State& state) {
    auto object = makeFilter();
    for (auto _ : state) {
        try {
            object->kin(9.0f, 2);
        } catch (const QelError& error) {
            benchmark::DoNotOptimize(error.text()[0]);
        }
    }
    perRefusal(state);
}

BENCHMARK(BM_RefusalKept);
BENCHMARK(BM_RefusalThrown);

}  // namespace

int main(int argc, char** argv) { return bench::runWithSummary(argc, argv); }
