// Standard MIDI File reading: events per second through our SMF functions and
// through libsmf, on the same file (16 tracks of 5000 events with
// running status, tempo and controller changes) made once per run.
#include <benchmark/benchmark.h>
#include <smf.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "io/midi/smf/qelsmf.h"

namespace {

// Each track number doubles as its MIDI channel below, so more than 16 tracks would overflow the
// four channel bits of the status byte.
constexpr int kTracks = 16;
constexpr int kEventsPerTrack = 5000;

// The first benchmark to call this writes the file and the others reuse it. The call stands before
// each timed loop, so the writing is not measured.
const std::string& largeFile() {
    static const std::string path = [] {
        const std::string p = "/tmp/qel_smf_bench_" + std::to_string(getpid()) + ".mid";
        int32_t format = 1, tracks = 0;
        SmfHandle* h = OpenSMF(p.c_str(), &format, 'w', &tracks);
        std::vector<SmfEvent> events;
        for (int t = 0; t < kTracks; ++t) {
            events.clear();
            for (int i = 0; i < kEventsPerTrack; ++i) {
                const uint8_t channel = static_cast<uint8_t>(t);
                // On odd i a note goes out as 0x90 with velocity 0, not with a note-off status, so
                // neighbouring notes share a status byte and running status can apply. A track
                // gets 5 tempo, 500 controller and 4495 note events.
                if (i % 1000 == 0) events.push_back({0, 0, 0x07, 0xA1, static_cast<uint8_t>(i / 1000)});
                else if (i % 10 == 5) events.push_back({3, static_cast<uint8_t>(0xB0 | channel), 7, static_cast<uint8_t>(i % 128), 0});
                else events.push_back({i % 3 ? 0 : 120, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(i % 128),
                                       static_cast<uint8_t>(i % 2 ? 0 : 100), 0});
            }
            WriteSMF(h, t, events.data(), static_cast<int32_t>(events.size()));
        }
        CloseSMF(h);
        // The static string is destroyed before this handler runs, because its destructor is
        // registered only once the initialiser has returned. The handler therefore builds the name
        // again from the process id.
        std::atexit([] { std::remove(("/tmp/qel_smf_bench_" + std::to_string(getpid()) + ".mid").c_str()); });
        return p;
    }();
    return path;
}

void QelSmfReadWholeFile(benchmark::State& state) {
    const std::string& path = largeFile();
    std::vector<SmfEvent> buffer(512);
    int64_t events = 0;
    for (auto _ : state) {
        int32_t format = 0, tracks = 0;
        SmfHandle* h = OpenSMF(path.c_str(), &format, 'r', &tracks);
        int64_t n = 0;
        // A full read means more may follow and a shorter one ends the track: 5000 events take
        // nine reads of 512 and one of 392.
        for (int t = 0; t < tracks; ++t)
            for (int32_t got = 512; got == 512;) n += got = ReadSMF(h, t, buffer.data(), 512);
        CloseSMF(h);
        benchmark::DoNotOptimize(n);
        events += n;
    }
    state.SetItemsProcessed(events);
}

// A player's order: every track in turn, a few events at a time.
void QelSmfReadInterleaved(benchmark::State& state) {
    const std::string& path = largeFile();
    SmfEvent buffer[8];
    int64_t events = 0;
    for (auto _ : state) {
        int32_t format = 0, tracks = 0;
        SmfHandle* h = OpenSMF(path.c_str(), &format, 'r', &tracks);
        // Stops after a pass in which no track fills its 8 slots. 5000 events are exactly 625 full
        // reads, so a 626th pass is needed to find the end.
        for (bool more = true; more;) {
            more = false;
            for (int t = 0; t < tracks; ++t) {
                const int32_t got = ReadSMF(h, t, buffer, 8);
                events += got;
                more = more || got == 8;
            }
        }
        CloseSMF(h);
    }
    state.SetItemsProcessed(events);
}

void LibsmfReadWholeFile(benchmark::State& state) {
    const std::string& path = largeFile();
    int64_t events = 0;
    for (auto _ : state) {
        smf_t* smf = smf_load(path.c_str());
        if (!smf) {
            state.SkipWithError("libsmf could not load the file");
            return;
        }
        int64_t n = 0;
        // The file is already parsed in memory here; the walk returns the events of all tracks
        // merged by time, then null.
        while (smf_event_t* event = smf_get_next_event(smf)) {
            benchmark::DoNotOptimize(event->midi_buffer);
            ++n;
        }
        smf_delete(smf);
        events += n;
    }
    state.SetItemsProcessed(events);
}

}  // namespace

BENCHMARK(QelSmfReadWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(QelSmfReadInterleaved)->Unit(benchmark::kMillisecond);
BENCHMARK(LibsmfReadWholeFile)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) { return bench::runWithSummary(argc, argv); }
