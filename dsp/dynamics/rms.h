// `rms`: the root-mean-square level of its input over a window, sent once
// per block from inside `process` through the engine (the engine makes this
// type itself so it can hand over the services and the object's id).
#pragma once

#include <cstdint>
#include <vector>

#include "objects/core/patch_object.h"

class EngineServices;

namespace dynamics {

class Rms : public PatchObject {
public:
    Rms(EngineServices* engine, int id);

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;

    int window() const { return length_; }
    float lastLevel() const { return level_; }

private:
    void makeWindow(int64_t length);  // cleared; throws the memory text

    EngineServices* engine_;
    int id_;
    std::vector<float> ring_;
    int length_ = 512;
    int pos_ = 0;
    bool followsBlock_ = true;
    int rate_ = 44100;
    float level_ = 0.0f;
};

}  // namespace dynamics
