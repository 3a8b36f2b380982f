// What reporting a value costs the thread that sends it: written from the
// audio thread (staged, no lock) against the same writes from another thread
// (under the ring's lock). 32 objects report in turn; a drain every 256
// writes, as the front end's polls would, is part of both loops.
#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"

#include <memory>

#include "objects/core/kout_ring.h"
#include "platform/thread.h"

namespace {

void reportInTurn(benchmark::State& state, bool fromAudio) {
    auto ring = std::make_unique<KoutRing>();
    char reply[4096];
    platform::markAudioThread(fromAudio);
    int k = 0;
    for (auto _ : state) {
        ring->write(k % 32, float(k));
        if (++k % 256 == 0) ring->drain(reply, sizeof reply);
    }
    platform::markAudioThread(false);
    state.counters["ns_per_write"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_KoutWriteFromTheAudioThread(benchmark::State& state) { reportInTurn(state, true); }
void BM_KoutWriteUnderTheLock(benchmark::State& state) { reportInTurn(state, false); }

BENCHMARK(BM_KoutWriteFromTheAudioThread);
BENCHMARK(BM_KoutWriteUnderTheLock);

}  // namespace

int main(int argc, char** argv) { return bench::runWithSummary(argc, argv); }
