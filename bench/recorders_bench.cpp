// What a save or a recorded message costs the thread that triggers it: on a
// thread marked as the audio thread (copy or queue, the disk thread writes)
// against the same call outside it (the file is written in the call). The
// disk thread is given the time to catch up outside the timed region.
#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dsp/tableio/table_to_disk.h"
#include "io/midi/files/midi_to_disk.h"
#include "objects/core/disk_thread.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "platform/thread.h"

namespace {

std::string benchFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/qel-recorders-bench-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return folder;
}

// Arguments: table length, 1 = triggered at audio time.
void TableSave(benchmark::State& state) {
    TableRecord table;
    table.data.assign(size_t(state.range(0)), 0.25f);
    TableRegistry::add(table.handle());
    {
        tableio::TableToDisk saver;
        char name[256];
        std::snprintf(name, sizeof name, "%s/table.wav", benchFolder().c_str());
        saver.conversate(name);
        saver.kin(table.handle(), 0);
        const bool audioTime = state.range(1) != 0;
        disk::setUnpaced(false);  // a paced cycle: the save returns once the copy is queued
        platform::markAudioThread(audioTime);
        for (auto _ : state) {
            saver.kin(1.0f, 1);
            state.PauseTiming();
            saver.waitForDisk();
            state.ResumeTiming();
        }
        platform::markAudioThread(false);
        disk::setUnpaced(true);
        state.SetItemsProcessed(state.iterations());  // saves per second
    }
    TableRegistry::remove(table.handle());
}
BENCHMARK(TableSave)->Args({4096, 0})->Args({4096, 1})->Args({262144, 0})->Args({262144, 1});

// Arguments: 1 = delivered at audio time. Each iteration records 64 note messages.
void MidiMessages(benchmark::State& state) {
    midifiles::MidiToDisk recorder(nullptr, 0);
    double now = 0.0;
    recorder.clock = [&now] { return now; };
    const std::string path = benchFolder() + "/take.mid";
    std::string name = path;
    recorder.conversate(name.data());
    recorder.kin(1, 0);
    const bool audioTime = state.range(0) != 0;
    disk::setUnpaced(false);
    platform::markAudioThread(audioTime);
    uint32_t note = 0x00403C90;
    float message;
    std::memcpy(&message, &note, sizeof message);
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            now += 1.0;
            recorder.kin(message, 1);
        }
        state.PauseTiming();
        recorder.drainNow();
        state.ResumeTiming();
    }
    platform::markAudioThread(false);
    disk::setUnpaced(true);
    recorder.kin(0, 0);
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(MidiMessages)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    const int result = bench::runWithSummary(argc, argv);
    std::system(("rm -rf '" + benchFolder() + "'").c_str());
    return result;
}
