// `midiToDisk`: records the packed messages at its input into a new Standard
// MIDI File, one tick per millisecond (division 480 at 480000 microseconds
// per quarter note). Ticks are counted from the start of the recording, so
// the rounding of one delta never adds up over a long take.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "objects/core/patch_object.h"
#include "objects/core/recorders.h"

class EngineServices;
class MidiFileWriter;

namespace midifiles {

// A running recording is in the recorder list, so that a signal that ends
// the process completes its file.
class MidiToDisk : public PatchObject, public recorders::Recorder {
public:
    static constexpr int kMaxNames = 128;
    static constexpr const char* kDefaultName = "../noname.mid";

    MidiToDisk(EngineServices* engine, int id);
    ~MidiToDisk() override;

    bool kin(float value, int index) override;
    bool conversate(char* text) override;

    bool recording() const { return writer_ != nullptr; }
    void finish();  // ends a running recording; nothing otherwise
    void finishRecording() override;

    std::function<double()> clock;  // milliseconds; tests drive their own

private:
    void start(const std::string& path);
    void record(float message);
    void writeSysex(const std::vector<float>& bytes);

    EngineServices* engine_;
    int id_;
    std::vector<std::string> names_;
    bool placeholder_ = true;
    std::mutex fileLock_;  // the control path against a signal's finishRecording
    std::unique_ptr<MidiFileWriter> writer_;
    double startMs_ = 0.0;
    bool warned_ = true;
};

}  // namespace midifiles
