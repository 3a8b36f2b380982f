// `scoreToDisk`: records the values at its inputs as a Structured Audio score
// (SASL): one instrument instance at time 0 and a control line, stamped with
// the seconds since the start, for every value. The last input starts (non-zero)
// and stops (0) the recording.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "objects/core/patch_object.h"
#include "objects/core/recorders.h"

namespace score {

// A running score is in the recorder list, so that a signal that ends the
// process completes its file.
class ScoreToDisk : public PatchObject, public recorders::Recorder {
public:
    static constexpr const char* kDefaultName = "../noname.sasl";
    static constexpr int kMaxControls = 10;

    ScoreToDisk();
    ~ScoreToDisk() override;

    bool kin(float value, int index) override;
    bool conversate(char* text) override;

    bool recording() const { return file_ != nullptr; }
    void finish();  // ends a running recording; nothing otherwise
    void finishRecording() override;

    std::function<double()> clock;  // milliseconds; tests drive their own

private:
    void start();

    std::string base_ = kDefaultName;
    std::string controls_[kMaxControls];
    std::mutex fileLock_;  // the control path against a signal's finishRecording
    FILE* file_ = nullptr;
    double startMs_ = 0.0;
};

// The maker's address the header names: $QEL_MAKER_URL, else the build's default.
std::string makerAddress();

}  // namespace score
