// `midiFromDisk`: plays one track of a Standard MIDI File as packed messages
// on its control output, in real time, with the tempo changes of the track.
// Due times add up exactly (in double milliseconds from the start), so a long
// file keeps its timing; the output is polled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "io/midi/smf/qelsmf.h"
#include "objects/core/patch_object.h"

class EngineServices;

namespace midifiles {

// Milliseconds of a monotonic clock, with fractions.
double nowMs();

class MidiFromDisk : public PatchObject {
public:
    static constexpr int kMaxNames = 128;
    static constexpr int kBatch = 512;

    MidiFromDisk(EngineServices* engine, int id);
    ~MidiFromDisk() override;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }
    bool conversate(char* text) override;

    // The clock the object plays against (tests drive their own).
    std::function<double()> clock = nowMs;

private:
    void close();
    void openFile(int number);
    void startTrack(int track);
    void takeEvents();  // up to the next message that waits, or the end
    bool nextEvent(SmfEvent* e);

    EngineServices* engine_;
    int id_;
    std::vector<std::string> names_;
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
