// `scoreToDisk`: records the values at its inputs as a Structured Audio score
// (SASL): one instrument instance at time 0 and a control line, stamped with
// the seconds since the start, for every value. The last input starts (non-zero)
// and stops (0) the recording. At audio time starts, values and stops are only
// queued; the disk thread writes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "objects/core/disk_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/recorders.h"
#include "objects/core/spsc_ring.h"

class EngineServices;

namespace score {

// Listed with the recorders and the disk thread for its whole life, so that a
// start at audio time takes no lock and a signal that ends the process
// completes the score.
class ScoreToDisk : public PatchObject, public recorders::Recorder, public disk::Job {
public:
    static constexpr const char* kDefaultName = "../noname.sasl";
    static constexpr const char* kCannotCreate = "scoreToDisk:: can't make your output file.";
    static constexpr const char* kOverrun =
        "scoreToDisk:: the disk did not keep up; the score misses some values.";
    static constexpr int kMaxControls = 10;
    static constexpr int kQueuedEvents = 2048;

    ScoreToDisk(EngineServices* engine = nullptr, int id = 0);
    ~ScoreToDisk() override;

    bool kin(float value, int index) override;
    bool conversate(char* text) override;

    bool recording() const { return file_ != nullptr; }
    void finish();  // ends a running recording; nothing otherwise
    void finishRecording() override;  // signal thread
    void serviceDisk() override;      // disk thread
    // Writes what is queued on the calling thread at once (tests).
    void drainNow() { serviceDisk(); }

    std::function<double()> clock;  // milliseconds; tests drive their own

private:
    // What the audio thread hands the disk thread, in order. `name` is the
    // base name of a start or the control's name.
    struct Event {
        enum Kind : uint8_t { kOpen, kClose, kControl } kind;
        float value;
        double ms;
        char name[128];
    };

    void start();
    void queue(Event::Kind kind, float value, const std::string& name);
    // Under fileLock_:
    void pumpLocked();
    bool openLocked(const char* base);
    void finishLocked(double ms);
    void writeControlLocked(double ms, const char* name, float value);

    EngineServices* engine_;
    int id_;
    std::string base_ = kDefaultName;
    std::string controls_[kMaxControls];

    // The side that calls kin (one thread at a time).
    bool diskThread_ = false;
    bool started_ = false;  // as far as queued starts and stops go
    bool overrunReported_ = false;
    SpscRing<Event> events_{kQueuedEvents};
    std::atomic<bool> openFailed_{false};

    // The file: whoever writes holds fileLock_ (disk, control, command or signal thread).
    std::mutex fileLock_;
    FILE* file_ = nullptr;
    double startMs_ = 0.0;
};

// The maker's address the header names: $QEL_MAKER_URL, else the build's default.
std::string makerAddress();

}  // namespace score
