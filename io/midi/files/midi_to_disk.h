// `midiToDisk`: records the packed messages at its input into a new Standard
// MIDI File, one tick per millisecond (division 480 at 480000 microseconds
// per quarter note). Ticks are counted from the start of the recording, so
// the rounding of one delta never adds up over a long take. At audio time
// starts, stops and messages are only queued; the disk thread writes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "objects/core/disk_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/recorders.h"
#include "objects/core/spsc_ring.h"

class EngineServices;
class MidiFileWriter;

namespace midifiles {

// Listed with the recorders and the disk thread for its whole life, so that a
// start at audio time takes no lock and a signal that ends the process
// completes the file.
class MidiToDisk : public PatchObject, public recorders::Recorder, public disk::Job {
public:
    static constexpr int kMaxNames = 128;
    static constexpr const char* kDefaultName = "../noname.mid";
    static constexpr const char* kCannotCreate = "midiToDisk:: 1st input: error creating the midi file.";
    static constexpr const char* kNotStarted =
        "midiMessage:: 1st input: one time warning: writing is not started (use the 1st input to do so).";
    static constexpr const char* kInvalid = "Error: this isn't a valid midiMessage.";
    static constexpr const char* kOverrun =
        "midiToDisk:: the disk did not keep up; the recording misses some messages.";
    static constexpr int kQueuedEvents = 8192;
    static constexpr int kQueuedSysexBytes = 1 << 16;

    MidiToDisk(EngineServices* engine, int id);
    ~MidiToDisk() override;

    bool kin(float value, int index) override;
    bool conversate(char* text) override;

    bool recording() const { return writer_ != nullptr; }
    void finish();  // ends a running recording; nothing otherwise
    void finishRecording() override;  // signal thread
    void serviceDisk() override;      // disk thread
    // Writes what is queued on the calling thread at once (tests).
    void drainNow();

    std::function<double()> clock;  // milliseconds; tests drive their own

private:
    // What the audio thread hands the disk thread, in order.
    struct Event {
        enum Kind : uint8_t { kOpen, kClose, kMessage, kSysex, kTime } kind;
        uint32_t message;  // kMessage: the packed bits; kSysex: the body's length
        double ms;
    };
    struct Path {
        char text[4096];
    };

    void start(const std::string& path);
    void record(float message);
    void startAtAudioTime(const std::string& path);
    void finishAtAudioTime();
    void recordAtAudioTime(float message);
    bool queue(const Event& event);
    template <class T>
    bool makeRoom(const SpscRing<T>& ring, size_t count);
    void report(const char* text);
    // Under fileLock_:
    void pumpLocked();
    bool openLocked(const char* path, double ms);
    void finishLocked();
    void advanceLocked(double ms);
    void writeMessageLocked(uint32_t message);
    void writeSysexLocked(const uint8_t* body, size_t length);

    EngineServices* engine_;
    int id_;
    std::vector<std::string> names_;
    bool placeholder_ = true;
    bool warned_ = true;

    // The side that calls kin (one thread at a time).
    bool diskThread_ = false;
    bool started_ = false;  // as far as queued starts and stops go
    bool overrunReported_ = false;
    SpscRing<Event> events_{kQueuedEvents};
    SpscRing<uint8_t> sysex_{kQueuedSysexBytes};
    SpscRing<Path> paths_{4};
    std::atomic<bool> openFailed_{false};

    // The file: whoever writes holds fileLock_ (disk, control, command or signal thread).
    std::mutex fileLock_;
    std::unique_ptr<MidiFileWriter> writer_;
    double startMs_ = 0.0;
    std::vector<uint8_t> body_;
};

}  // namespace midifiles
