// Collects control values (control 0) into an audio block: a block whose
// values all arrived in time is played, any other block is silent.
#pragma once

#include <vector>

#include "objects/core/patch_object.h"

namespace rate {

class ControlAudio : public PatchObject {
public:
    ControlAudio();
    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    bool isAudioSource() override { return true; }
    void reset() override { count_ = 0; }

private:
    std::vector<float> collected_;
    int count_ = 0;
};

// Sample and hold. Audio mode (initial): audio 0 signal, control 0 gate; with
// the gate open the signal passes and its last sample is held, closed the held
// value plays. Control mode ("_UP"; "_DWN" goes back): control 0 gate, control
// 1 a value that is held while the gate is open (fires); the output sends the
// held value.
class SampHold : public PatchObject {
public:
    SampHold();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    bool conversate(char* text) override;
    void reset() override { held_ = 0.0f; }

private:
    float gate_ = 1.0f;
    float held_ = 0.0f;
    bool audioMode_ = true;
};

}  // namespace rate
