// `delay` (a whole-sample delay line, audio or control rate) and `delay1`
// (one sample, or one value).
#pragma once

#include <vector>

#include "objects/core/patch_object.h"

namespace delays {

class Delay : public PatchObject {
public:
    Delay();

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;
    bool conversate(char* text) override;

    int length() const { return length_; }
    int capacity() const { return int(line_.size()); }

private:
    void resize(int64_t length);

    std::vector<float> line_;  // its size is the capacity
    int length_ = 0;           // 0: the input passes through
    int pos_ = 0;
    float rate_ = 44100.0f;
    float passValue_ = 0.0f;
    bool controlMode_ = false;
};

class Delay1 : public PatchObject {
public:
    Delay1();

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    void reset() override;
    bool conversate(char* text) override;

private:
    float lastSample_ = 0.0f;
    float latest_ = 0.0f;
    float previous_ = 0.0f;
    bool controlMode_ = false;
};

}  // namespace delays
