// The whole engine in this process, patched through its request dispatcher and
// rendering as fast as the machine allows:
//   - schedule replay of a 1000-object chain, and the engine's own cost per
//     object and block beyond the objects' work, also as the chain grows
//     from 10 to 20,000 objects;
//   - control propagation through a 990-object chain, in bursts and one value
//     at a time, and the same chain fed sample by sample from inside blocks;
//   - how long a graph change holds the request while a patch plays;
//   - 512 table oscillators summed into one input (quality 0 and 2), less
//     the same patch without them;
//   - chains of 64 filters on white noise.
// Cost figures are CPU time of the engine's threads; the start-up (patch
// building, the first blocks) lies outside every measured stretch.
//
// Run with --benchmark_repetitions=N; the summary quotes medians.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "bench/bench_summary.h"
#include "bench/engine_bench.h"
#include "engine/claims.h"

namespace {

using bench::BenchEngine;
using bench::Clock;
using bench::secondsOf;
using bench::Window;

constexpr double kRate = 44100.0;

void fail(benchmark::State& state, const std::exception& error) { state.SkipWithError(error.what()); }

// `count` audio-form `*` objects, output 0 of each into input 0 of the next.
std::vector<int> buildTimesChain(BenchEngine& engine, int count) {
    std::vector<int> ids;
    engine.expect("_loadon", "_loadon");
    for (int i = 0; i < count; ++i) {
        const int id = engine.make("*");
        engine.up(id, 1);
        if (!ids.empty()) engine.wire(ids.back(), 30, id, 10);
        ids.push_back(id);
    }
    engine.expect("_loadoff", "_loadoff");
    return ids;
}

// A constant audio signal: `+` in its one-input extended form adding `value`
// to the silent buffer its unconnected input reads.
int makeConstant(BenchEngine& engine, float value) {
    const int id = engine.make("+");
    engine.up(id, 3);
    engine.kon(id, value, 0);
    return id;
}

// ---------------------------------------------------------------- schedule

constexpr int kChainObjects = 1000;

struct ReplayFigures {
    double engineNs = 0.0;  // CPU ns per object and block, the engine's threads
    double engineWallNs = 0.0;
    double directNs = 0.0;  // the same steps' `process` called directly
    double directWallNs = 0.0;
    uint64_t blocks = 0;
    double engineOwnNs() const { return engineNs - directNs; }
};

// A chain of `objects` replayed by the audio thread, then the same steps'
// `process` called directly over the same buffers; the difference is the
// engine's part.
ReplayFigures measureReplay(int objects, int block, double seconds) {
    BenchEngine engine;
    buildTimesChain(engine, objects);
    if (block != 512) engine.ask("_setbuffersize " + std::to_string(block));
    engine.expect("_open", "ok");
    engine.waitCycles(50);
    const Window window = bench::measureRunning(engine, seconds, 500);
    engine.expect("_close", "ok");

    const std::vector<ProcessStep> steps = engine.engine().schedule().steps;
    if (steps.size() != size_t(objects))
        throw std::runtime_error("the schedule holds " + std::to_string(steps.size()) + " steps");
    const uint64_t blocks = std::max<uint64_t>(window.blocks, 200);
    const Clock::time_point start = Clock::now();
    const double cpuStart = bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (uint64_t b = 0; b < blocks; ++b) {
        for (const ProcessStep& step : steps)
            step.object->process(const_cast<float**>(step.ins), const_cast<float**>(step.outs));
        benchmark::ClobberMemory();
    }
    const double directCpu = bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
    const double directWall = secondsOf(Clock::now() - start);

    ReplayFigures figures;
    const double objectBlocks = double(window.blocks) * objects;
    figures.engineNs = window.cpuSeconds * 1e9 / objectBlocks;
    figures.engineWallNs = window.wallSeconds * 1e9 / objectBlocks;
    figures.directNs = directCpu * 1e9 / (double(blocks) * objects);
    figures.directWallNs = directWall * 1e9 / (double(blocks) * objects);
    figures.blocks = window.blocks;
    return figures;
}

void BM_ScheduleReplay(benchmark::State& state) {
    const int block = int(state.range(0));
    try {
        ReplayFigures figures;
        for (auto _ : state) {
            figures = measureReplay(kChainObjects, block, 0.6);
            state.SetIterationTime(figures.engineWallNs * 1e-9 * double(figures.blocks) * kChainObjects);
        }
        state.counters["ns_per_object_block"] = figures.engineNs;
        state.counters["wall_ns_per_object_block"] = figures.engineWallNs;
        state.counters["direct_ns_per_object_block"] = figures.directNs;
        state.counters["direct_wall_ns_per_object_block"] = figures.directWallNs;
        state.counters["engine_own_ns_per_object_block"] = figures.engineOwnNs();
        state.counters["ns_per_object_sample"] = figures.engineNs / block;
        state.counters["blocks"] = double(figures.blocks);
    } catch (const std::exception& error) {
        fail(state, error);
    }
}

// The engine's own cost per object and block (scheduling, claims, buffer
// hand-over) as the chain grows, next to a 10-object chain measured in the
// same repetition; "growth" is the ratio of the two, 1 when it stays flat.
void BM_EngineOverheadGrowth(benchmark::State& state) {
    const int objects = int(state.range(0));
    constexpr int kSmall = 10;
    try {
        ReplayFigures small, large;
        for (auto _ : state) {
            small = measureReplay(kSmall, 64, 0.5);
            large = measureReplay(objects, 64, 0.5);
            state.SetIterationTime(large.engineWallNs * 1e-9 * double(large.blocks) * objects);
        }
        state.counters["engine_own_ns_per_object_block"] = large.engineOwnNs();
        state.counters["engine_own_ns_per_object_block_at_10"] = small.engineOwnNs();
        state.counters["growth"] = large.engineOwnNs() / small.engineOwnNs();
        state.counters["direct_ns_per_object_block"] = large.directNs;
    } catch (const std::exception& error) {
        fail(state, error);
    }
}

// One claim and release of an object by one thread, nobody else claiming:
// what the replay pays per step for the claim alone.
void BM_ClaimUncontended(benchmark::State& state) {
    Claims claims;
    uint32_t id = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        claims.claim(ClaimThread::Audio, id);
        id = (id + 1) & 1023;
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_claim"] = secondsOf(Clock::now() - start) * 1e9 / double(state.iterations());
    claims.release(ClaimThread::Audio);
}

// ----------------------------------------------------------------- control

constexpr int kControlObjects = 990;

// 990 control `+` objects adding 1 each: every link carries output 0 into
// input 0 (stores) and input 2 (fires) of the next. The last feeds a watched
// numberField and a counter (`+` adding 1 to its own result on every arrival)
// with a watched numberField of its own.
struct ControlChain {
    int first = -1;
    int valueField = -1;
    int countField = -1;
};

ControlChain buildControlChain(BenchEngine& engine, int objects = kControlObjects) {
    ControlChain chain;
    engine.expect("_loadon", "_loadon");
    int previous = -1;
    for (int i = 0; i < objects; ++i) {
        const int id = engine.make("+");
        engine.kon(id, 1.0f, 1);
        if (previous >= 0) {
            engine.wire(previous, 40, id, 20);
            engine.wire(previous, 40, id, 22);
        } else {
            chain.first = id;
        }
        previous = id;
    }
    chain.valueField = engine.make("numberField");
    engine.wire(previous, 40, chain.valueField, 20);
    const int counter = engine.make("+");
    engine.kon(counter, 1.0f, 0);
    engine.wire(previous, 40, counter, 22);
    engine.wire(counter, 40, counter, 21);
    chain.countField = engine.make("numberField");
    engine.wire(counter, 40, chain.countField, 20);
    engine.expect("_loadoff", "_loadoff");
    engine.message(chain.valueField, "A");
    engine.message(chain.countField, "A");
    return chain;
}

// Sets the head's left operand to `value` and fires it: the head sends value + 1.
void sendValue(BenchEngine& engine, const ControlChain& chain, float value) {
    engine.kon(chain.first, value, 0);
    engine.kon(chain.first, 0.0f, 2);
}

// Waits until the front end is shown `value` by the numberField `field`.
void waitForField(BenchEngine& engine, int field, float value) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        const auto latest = engine.kouts();
        if (const auto found = latest.find(field); found != latest.end() && found->second == bench::bitsOf(value))
            return;
        if (secondsOf(Clock::now() - start) > 10.0) throw std::runtime_error("a value did not arrive");
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Many values sent as fast as the command thread can, timed until the
// counter shows that every one of them has run the whole chain. ns_per_hop is
// that wall time, handing the values over between threads included;
// control_cpu_ns_per_hop is the control thread's own time on the processor
// over the same window, so the gap between the two is the waiting for values
// and the polling at the end.
void BM_ControlChainBurst(benchmark::State& state) {
    const int values = int(state.range(0));
    try {
        BenchEngine engine;
        const ControlChain chain = buildControlChain(engine);
        // One value through first, so that the chain is warm.
        sendValue(engine, chain, -1000.0f);
        const float warmCount = 1.0f;
        waitForField(engine, chain.countField, warmCount);

        double elapsed = 0.0, sending = 0.0, controlCpu = -1.0;
        int32_t lastValue = 0;
        for (auto _ : state) {
            const double controlCpuStart = bench::threadCpuSeconds("qel-control");
            const Clock::time_point start = Clock::now();
            for (int v = 0; v < values; ++v) sendValue(engine, chain, float(v));
            sending = secondsOf(Clock::now() - start);
            const float wanted = warmCount + float(values);
            bool done = false;
            while (!done) {
                if (secondsOf(Clock::now() - start) > 120.0) throw std::runtime_error("the chain did not finish");
                const auto latest = engine.kouts();
                if (const auto v = latest.find(chain.valueField); v != latest.end()) lastValue = v->second;
                if (const auto c = latest.find(chain.countField); c != latest.end())
                    done = bench::floatOfBits(c->second) == wanted;
                if (!done) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            elapsed = secondsOf(Clock::now() - start);
            const double controlCpuEnd = bench::threadCpuSeconds("qel-control");
            if (controlCpuStart >= 0.0 && controlCpuEnd >= 0.0) controlCpu = controlCpuEnd - controlCpuStart;
            state.SetIterationTime(elapsed);
        }
        const float expected = float(values - 1) + float(kControlObjects);
        if (bench::floatOfBits(lastValue) != expected)
            throw std::runtime_error("the last value arrived as " + std::to_string(bench::floatOfBits(lastValue)) +
                                     ", not " + std::to_string(expected));
        const std::string errors = engine.errors();
        if (!errors.empty()) throw std::runtime_error("errors: " + errors);
        state.counters["values_per_second"] = double(values) / elapsed;
        state.counters["ns_per_hop"] = elapsed * 1e9 / (double(values) * kControlObjects);
        state.counters["sending_seconds"] = sending;
        if (controlCpu >= 0.0) {
            state.counters["control_cpu_ns_per_hop"] = controlCpu * 1e9 / (double(values) * kControlObjects);
            state.counters["control_busy_share"] = controlCpu / elapsed;
        }
    } catch (const std::exception& error) {
        fail(state, error);
    }
}

// One value at a time: sent, then waited for at the front end's side.
void BM_ControlChainLatency(benchmark::State& state) {
    const int values = int(state.range(0));
    try {
        BenchEngine engine;
        const ControlChain chain = buildControlChain(engine);
        std::vector<double> latencies;
        for (auto _ : state) {
            const Clock::time_point all = Clock::now();
            for (int v = 0; v < values; ++v) {
                const int32_t wanted = bench::bitsOf(float(v) + float(kControlObjects));
                const Clock::time_point start = Clock::now();
                sendValue(engine, chain, float(v));
                for (bool arrived = false; !arrived;) {
                    if (secondsOf(Clock::now() - start) > 10.0) throw std::runtime_error("a value got lost");
                    const auto latest = engine.kouts();
                    const auto found = latest.find(chain.valueField);
                    arrived = found != latest.end() && found->second == wanted;
                    if (!arrived) std::this_thread::sleep_for(std::chrono::microseconds(10));
                }
                latencies.push_back(secondsOf(Clock::now() - start));
            }
            state.SetIterationTime(secondsOf(Clock::now() - all));
        }
        state.counters["median_latency_us"] = bench::medianOf(latencies) * 1e6;
        state.counters["p90_latency_us"] = bench::quantileOf(latencies, 0.9) * 1e6;
        state.counters["values_per_second"] = 1.0 / bench::medianOf(latencies);
    } catch (const std::exception& error) {
        fail(state, error);
    }
}

// The chain fed from inside the block: `audioControl` sends every sample of
// a constant 0 through it (input 0 stores, input 2 fires, as above), so each
// sample is one audio-time walk through all the objects. ns_per_hop is the
// audio thread's own CPU time per object a sample passes, block 64.
void BM_AudioTimeChain(benchmark::State& state) {
    const int objects = int(state.range(0));
    constexpr int kBlock = 64;
    try {
        BenchEngine engine;
        const ControlChain chain = buildControlChain(engine, objects);
        const int source = makeConstant(engine, 0.0f);
        const int toControl = engine.make("audioControl");
        engine.wire(source, 30, toControl, 10);
        engine.wire(toControl, 40, chain.first, 20);
        engine.wire(toControl, 40, chain.first, 22);
        engine.ask("_setbuffersize " + std::to_string(kBlock));
        engine.expect("_open", "ok");
        engine.waitCycles(20);
        Window window;
        double audioCpu = -1.0;
        for (auto _ : state) {
            const double audioCpuStart = bench::threadCpuSeconds("qel-audio");
            window = bench::measureRunning(engine, 1.5, 50);
            const double audioCpuEnd = bench::threadCpuSeconds("qel-audio");
            if (audioCpuStart >= 0.0 && audioCpuEnd >= 0.0) audioCpu = audioCpuEnd - audioCpuStart;
            state.SetIterationTime(window.wallSeconds);
        }
        engine.expect("_close", "ok");
        // Every block the audio thread ran, for counts of the whole run (perf stat).
        state.counters["blocks_run"] = double(engine.cycles());
        const auto latest = engine.kouts();
        const auto last = latest.find(chain.valueField);
        if (last == latest.end() || bench::floatOfBits(last->second) != float(objects))
            throw std::runtime_error("the samples did not reach the end of the chain");
        const std::string errors = engine.errors();
        if (!errors.empty()) throw std::runtime_error("errors: " + errors);
        // The window runs from one block boundary to another; the scheduler's
        // account of the thread may end a little off it.
        const double hops = double(window.blocks) * kBlock * objects;
        state.counters["wall_ns_per_hop"] = window.wallSeconds * 1e9 / hops;
        if (audioCpu >= 0.0) {
            state.counters["ns_per_hop"] = audioCpu * 1e9 / hops;
            state.counters["audio_busy_share"] = audioCpu / window.wallSeconds;
        }
    } catch (const std::exception& error) {
        fail(state, error);
    }
}

// -------------------------------------------------------------------- hold

// "_newobj=+" and its "_delobj=", timed from request to reply, next to a
// 500-object audio chain that plays (argument 1) or stands (argument 0).
void BM_HoldLatency(benchmark::State& state) {
    const bool playing = state.range(0) != 0;
    constexpr int kChanges = 300;
    try {
        BenchEngine engine;
        buildTimesChain(engine, 500);
        if (playing) {
            engine.expect("_open", "ok");
            engine.waitCycles(50);
        }
        std::vector<double> made, deleted;
        for (auto _ : state) {
            const Clock::time_point all = Clock::now();
            for (int i = 0; i < kChanges; ++i) {
                const Clock::time_point start = Clock::now();
                const int id = engine.make("+");
                const Clock::time_point between = Clock::now();
                engine.expect("_delobj=" + std::to_string(id), "ok");
                const Clock::time_point end = Clock::now();
                made.push_back(secondsOf(between - start));
                deleted.push_back(secondsOf(end - between));
                // Front-end edits come apart; let the audio thread rebuild in between.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            state.SetIterationTime(secondsOf(Clock::now() - all));
        }
        if (playing) engine.waitCycles(5);  // still playing after all the changes
        state.counters["newobj_median_us"] = bench::medianOf(made) * 1e6;
        state.counters["newobj_p99_us"] = bench::quantileOf(made, 0.99) * 1e6;
        state.counters["delobj_median_us"] = bench::medianOf(deleted) * 1e6;
        state.counters["delobj_p99_us"] = bench::quantileOf(deleted, 0.99) * 1e6;
    } catch (const std::exception& error) {
        fail(state, error);
    }
}

// ------------------------------------------------------------- oscillators

constexpr int kOscillators = 512;

// The handle of a new table defined by `definition`, read back through a
// watched numberField that the table's output feeds.
int32_t makeTableHandle(BenchEngine& engine, const std::string& definition) {
    const int table = engine.make("table");
    engine.message(table, definition);
    const int field = engine.make("numberField");
    engine.message(field, "A");
    engine.wire(table, 40, field, 20);
    const Clock::time_point start = Clock::now();
    while (secondsOf(Clock::now() - start) < 5.0) {
        const auto latest = engine.kouts();
        if (const auto found = latest.find(field); found != latest.end()) return found->second;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    throw std::runtime_error("the table did not report its handle");
}

double rmsOf(const float* samples, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / count);
}

// RMS of the block the step with object id `id` last read at input 0.
double lastInputRms(const Engine& engine, int id, int block) {
    for (const ProcessStep& step : engine.schedule().steps) {
        if (step.id == id) return rmsOf(step.ins[0], block);
    }
    return -1.0;
}

struct OscillatorRun {
    Window window;
    double sumRms = 0.0;
    double steps = 0.0;
};

// 512 `oscil` (100 + 7.3 i Hz from constant audio signals, one 2048-point
// `harm` table) whose outputs all meet at input 0 of one `+`, so the engine
// mixes them. Without oscillators the constants meet there themselves: the
// same sources, mixing and schedule, less the oscillators' work.
OscillatorRun runOscillators(int quality, int block, bool withOscillators) {
    BenchEngine engine;
    const int32_t table = makeTableHandle(engine, "harm 2048 1");
    engine.expect("_loadon", "_loadon");
    const int sum = makeConstant(engine, 0.0f);
    std::vector<int> oscillators;
    for (int i = 0; i < kOscillators; ++i) {
        const int frequency = makeConstant(engine, float(100.0 + 7.3 * i));
        if (!withOscillators) {
            engine.wire(frequency, 30, sum, 10);
            continue;
        }
        const int oscillator = engine.make("oscil");
        oscillators.push_back(oscillator);
        engine.konBits(oscillator, table, 0);
        engine.wire(frequency, 30, oscillator, 10);
        engine.wire(oscillator, 30, sum, 10);
    }
    engine.expect("_loadoff", "_loadoff");
    if (quality != 0) engine.ask("_setinterqual " + std::to_string(quality));
    if (block != 512) engine.ask("_setbuffersize " + std::to_string(block));
    engine.expect("_open", "ok");
    engine.waitCycles(10, 120.0);
    OscillatorRun run;
    run.window = bench::measureRunning(engine, 1.0, 20);
    engine.expect("_close", "ok");
    // The frequencies make the sum a periodic pulse train, quiet most of the
    // time, so each oscillator is checked on its own: audio stopped, one
    // direct block at 440 Hz must be a full-scale sine.
    const size_t size = size_t(block);
    std::vector<float> at440(size, 440.0f), out(size);
    float* ins[] = {at440.data()};
    float* outs[] = {out.data()};
    for (const int id : oscillators) {
        engine.engine().entry(id)->object()->process(ins, outs);
        if (!(std::fabs(rmsOf(out.data(), block) - std::sqrt(0.5)) < 0.05))
            throw std::runtime_error("oscillator " + std::to_string(id) + " does not play its table");
    }
    run.sumRms = lastInputRms(engine.engine(), sum, block);
    if (!(run.sumRms > 0.01 && std::isfinite(run.sumRms)))
        throw std::runtime_error("the sum is silent (rms " + std::to_string(run.sumRms) + ")");
    const std::string errors = engine.errors();
    if (!errors.empty()) throw std::runtime_error("errors: " + errors);
    run.steps = double(engine.engine().schedule().steps.size());
    return run;
}

// The oscillator patch and, in the same repetition, the patch without them;
// the difference is the oscillators' share.
void BM_Oscillators(benchmark::State& state) {
    const int quality = int(state.range(0));
    const int block = int(state.range(1));
    try {
        OscillatorRun without, with;
        for (auto _ : state) {
            without = runOscillators(quality, block, false);
            with = runOscillators(quality, block, true);
            state.SetIterationTime(with.window.wallSeconds);
        }
        const double withSamples = double(with.window.blocks) * block;
        const double withoutSamples = double(without.window.blocks) * block;
        const double withNs = with.window.cpuSeconds * 1e9 / withSamples;
        const double withoutNs = without.window.cpuSeconds * 1e9 / withoutSamples;
        state.counters["cpu_s_per_audio_s"] = withNs * 1e-9 * kRate;
        state.counters["without_oscillators_cpu_s_per_audio_s"] = withoutNs * 1e-9 * kRate;
        state.counters["ns_per_oscillator_sample"] = (withNs - withoutNs) / kOscillators;
        state.counters["steps"] = with.steps;
        state.counters["sum_rms"] = with.sumRms;
    } catch (const std::exception& error) {
        fail(state, error);
    }
}

// ----------------------------------------------------------------- filters

constexpr int kFilters = 64;

enum FilterKind { kBiquad = 0, kLopass = 1 };

// Butterworth low-pass coefficients b0 b1 b2 a1 a2 for `biquad`.
std::vector<float> butterworthLowPass(double cutoff) {
    const double k = 1.0 / std::tan(std::numbers::pi * cutoff / kRate);
    const double a0 = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    return {float(a0), float(2.0 * a0), float(a0), float(2.0 * (1.0 - k * k) * a0),
            float((1.0 - std::sqrt(2.0) * k + k * k) * a0)};
}

struct FilterRun {
    Window window;
    double rms = 0.0;
};

// White noise (`arand` at amplitude 1) through `count` filters, block 512.
FilterRun runFilterChain(FilterKind kind, int count) {
    BenchEngine engine;
    engine.expect("_loadon", "_loadon");
    const int amplitude = makeConstant(engine, 1.0f);
    const int noise = engine.make("arand");
    engine.wire(amplitude, 30, noise, 10);
    int previous = noise;
    for (int i = 0; i < count; ++i) {
        const double cutoff = 2000.0 + 100.0 * i;
        int filter;
        if (kind == kBiquad) {
            filter = engine.make("biquad");
            const std::vector<float> c = butterworthLowPass(cutoff);
            for (int k = 0; k < 5; ++k) engine.kon(filter, c[size_t(k)], k);
        } else {
            filter = engine.make("lopass");
            engine.kon(filter, float(cutoff), 0);
        }
        engine.wire(previous, 30, filter, 10);
        previous = filter;
    }
    // The last object passes its input on unchanged (in place), so its buffer
    // shows the signal after the chain once the audio has stopped.
    const int probe = makeConstant(engine, 0.0f);
    engine.wire(previous, 30, probe, 10);
    engine.expect("_loadoff", "_loadoff");
    engine.expect("_open", "ok");
    engine.waitCycles(20);
    FilterRun run;
    run.window = bench::measureRunning(engine, 0.7, 300);
    engine.expect("_close", "ok");
    run.rms = lastInputRms(engine.engine(), probe, 512);
    const std::string errors = engine.errors();
    if (!errors.empty()) throw std::runtime_error("errors: " + errors);
    return run;
}

// The chain and, in the same repetition, the noise alone; the difference is
// the filters' share.
void BM_FilterChain(benchmark::State& state) {
    const FilterKind kind = FilterKind(state.range(0));
    try {
        FilterRun noiseOnly, chain;
        for (auto _ : state) {
            noiseOnly = runFilterChain(kind, 0);
            chain = runFilterChain(kind, kFilters);
            state.SetIterationTime(chain.window.wallSeconds);
        }
        if (!(chain.rms > 1e-4 && std::isfinite(chain.rms)))
            throw std::runtime_error("the filtered noise is silent or not finite (rms " + std::to_string(chain.rms) +
                                     ")");
        const double chainSamples = double(chain.window.blocks) * 512.0;
        const double noiseSamples = double(noiseOnly.window.blocks) * 512.0;
        const double chainNsPerSample = chain.window.cpuSeconds * 1e9 / chainSamples;
        const double noiseNsPerSample = noiseOnly.window.cpuSeconds * 1e9 / noiseSamples;
        state.counters["ns_per_filter_sample"] = (chainNsPerSample - noiseNsPerSample) / kFilters;
        state.counters["cpu_s_per_audio_s"] = chainNsPerSample * 1e-9 * kRate;
        state.counters["noise_only_cpu_s_per_audio_s"] = noiseNsPerSample * 1e-9 * kRate;
        state.counters["output_rms"] = chain.rms;
    } catch (const std::exception& error) {
        fail(state, error);
    }
}

BENCHMARK(BM_ScheduleReplay)->Arg(512)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineOverheadGrowth)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClaimUncontended);
BENCHMARK(BM_ControlChainBurst)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlChainLatency)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioTimeChain)->Arg(kControlObjects)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldLatency)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Oscillators)
    ->Args({0, 512})
    ->Args({0, 64})
    ->Args({2, 512})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterChain)->Arg(kBiquad)->Arg(kLopass)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QEL_NO_REALTIME", "1", 1);
    setenv("QEL_TIMESCALE", "0", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printMedians(stdout);
    benchmark::Shutdown();
    return 0;
}
