// libFuzzer target for the SMF reader: any bytes as a file, read through every
// track in batches with meta searches in between, then written back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "io/midi/smf/qelsmf.h"

namespace {

// The process id keeps fuzzing processes that run side by side from overwriting each other's
// files; within one process the same two paths serve every input.
std::string scratch(const char* what) {
    return "/tmp/qel_smf_fuzz_" + std::to_string(getpid()) + what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = scratch(".mid");
    static const std::string out = scratch("_out.mid");
    FILE* file = std::fopen(in.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    int32_t format = 0, tracks = 0;
    SmfHandle* h = OpenSMF(in.c_str(), &format, 'r', &tracks);
    if (!h) return 0;
    int32_t writtenFormat = 1, writtenTracks = 0;
    SmfHandle* w = OpenSMF(out.c_str(), &writtenFormat, 'w', &writtenTracks);
    SmfEvent events[13];
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t t = 0; t < tracks && t < 64; ++t) {
            // Bounds the work per input: at most 10000 batches of 13 events for a track in one
            // pass.
            for (int batch = 0; batch < 10000; ++batch) {
                const int32_t n = ReadSMF(h, t, events, 13);
                // A count outside 0 to 13 would make the write below read past the array, so it is
                // turned into a crash that libFuzzer records.
                if (n < 0 || n > 13) __builtin_trap();
                if (w) WriteSMF(w, t, events, n);
                const uint8_t* meta = nullptr;
                int32_t length = 0;
                // The mask keeps the requested type within 0 to 127 while it varies: batch 20 on
                // track 3 asks for 143 & 0x7F = 15.
                if (ReadMetaEvent(h, t, (batch * 7 + t) & 0x7F, &meta, &length) >= 0 && length > 0 && meta) {
                    // The volatile read forces an access to the last byte, so a sanitizer can
                    // catch a length that runs past the buffer.
                    volatile uint8_t last = meta[length - 1];
                    (void)last;
                }
                if (n < 13) break;
            }
            (void)SMFTrackFault(h, t);
        }
        RewindSMF(h);
    }
    GetSMFResolution(h);
    CloseSMF(h);
    if (w) CloseSMF(w);
    return 0;
}
