// `midiFromDisk`: plays one track of a Standard MIDI File as packed messages
// on its control output, in real time, with the tempo changes of the track.
// Due times add up exactly (in double milliseconds from the start), so a long
// file keeps its timing; the output is polled.
// Opening a file (which may download it) and starting a track run outside the
// object's claim: on the command thread before it claims for values from the
// front end, else on the disk thread, so no claim waits for a disk and the
// audio thread never touches the file. The output stays quiet meanwhile (an
// unpaced render waits for it instead).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "io/midi/smf/qelsmf.h"
#include "objects/core/disk_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/prepared_input.h"
#include "objects/core/spsc_ring.h"

class EngineServices;

namespace midifiles {

// Milliseconds of a monotonic clock, with fractions.
double nowMs();

class MidiFromDisk : public PatchObject, public disk::Job, public PreparedInput {
public:
    static constexpr int kMaxNames = 128;
    static constexpr int kBatch = 512;

    MidiFromDisk(EngineServices* engine, int id);
    ~MidiFromDisk() override;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }
    bool conversate(char* text) override;
    void prepareInput(float value, int index) override;  // command thread, outside the claim
    void serviceDisk() override;                          // disk thread

    // The clock the object plays against (tests drive their own).
    std::function<double()> clock = nowMs;

    // Test hook: runs inside every open or track start, outside the claim, before the file is touched.
    static void setOperationHook(void (*hook)());

private:
    struct Request {
        uint32_t seq;
        int input;
        float value;
    };

    // An open (input 0) or track start (input 1), under work_; throws its refusal.
    void perform(int input, float value);
    void post(int input, float value);
    bool pending() const { return posted_.load(std::memory_order_acquire) != done_.load(std::memory_order_acquire); }
    void close();
    void openFile(int number);
    void startTrack(int track);
    void takeEvents();  // up to the next message that waits, or the end
    bool nextEvent(SmfEvent* e);

    EngineServices* engine_;
    int id_;
    std::vector<std::string> names_;  // changed under namesLock_ (the disk thread reads it)
    std::mutex namesLock_;
    // The file and play state: held by an open or track start, and by `kout`,
    // which only tries it (a poll during an open finds nothing due).
    std::mutex work_;
    SpscRing<Request> requests_{64};
    std::atomic<uint32_t> posted_{0};  // requests numbered so far
    std::atomic<uint32_t> done_{0};    // requests carried out
    bool diskThread_ = false;
    SmfHandle* file_ = nullptr;
    int tracks_ = 0;
    int division_ = 480;
    int track_ = -1;
    SmfEvent events_[kBatch] = {};
    int count_ = 0;
    int next_ = 0;
    bool playing_ = false;
    double msPerTick_ = 1.0;
    double dueMs_ = 0.0;
    float current_ = 0.0f;
    bool reportedStatus_ = false;
};

}  // namespace midifiles
