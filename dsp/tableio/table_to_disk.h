// Saves a whole table to a file. Control 0: table; control 1: save now (any
// value); control 2: format (0 WAV, 1 value elements, 2 index,value lines).
// Any text other than "_UP" and "_DWN" is the new file name, used as given.
// A save at audio time copies the table into a snapshot reserved ahead and
// leaves the file to the disk thread; its failures reach the error list.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "objects/core/disk_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/spsc_ring.h"
#include "objects/core/table_input.h"
#include "objects/core/text.h"

class EngineServices;

namespace tableio {

class TableToDisk : public PatchObject, public disk::Job {
public:
    static constexpr const char* kNoTable = "tableToDisk:: 2nd input: no table given.";
    static constexpr const char* kOverrun =
        "tableToDisk:: the disk did not keep up; a save at audio time was skipped.";
    static constexpr const char* kNoRoom =
        "tableToDisk:: the table grew since it was connected; this save at audio time was skipped.";
    static constexpr int kSnapshots = 2;

    TableToDisk(EngineServices* engine = nullptr, int id = 0);
    ~TableToDisk() override;
    bool kin(float value, int index) override;
    bool conversate(char* text) override;

    void serviceDisk() override;  // disk thread
    // Returns once every save queued at audio time is written (tests, command-time saves).
    void waitForDisk();

private:
    // A table's content taken at audio time, or (`grow`) a request for the disk
    // thread to make room for that many values.
    struct Snapshot {
        std::vector<float> values;
        size_t count = 0;
        size_t grow = 0;
        int32_t sampleRate = 0;
        int format = 0;
        char path[text::kBufferSize] = {};
    };

    void save();
    void saveAtAudioTime();
    void reserveSnapshots(size_t values);  // not at audio time
    void requestRoomAtAudioTime(size_t values);
    void queue(uint8_t slot);
    void report(const char* text);

    EngineServices* engine_;
    int id_;
    TableInput table_;
    std::string fileName_ = "tablenoname.wav";
    int format_ = 0;

    bool diskThread_ = false;
    Snapshot snapshots_[kSnapshots];
    SpscRing<uint8_t> free_{kSnapshots};    // slots the saving side may fill
    SpscRing<uint8_t> queued_{kSnapshots};  // filled slots, in order, for the disk thread
    std::atomic<int> pending_{0};           // slots away at the disk thread
    bool overrunReported_ = false;
};

}  // namespace tableio
