// `delay` (a whole-sample delay line, audio or control rate) and `delay1`
// (one sample, or one value).
#pragma once

#include <vector>

#include "objects/core/patch_object.h"
#include "dsp/delays/reserved_line.h"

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
    int capacity() const { return capacity_; }

private:
    void resize(int64_t length);
    // Reserves the longest line a time can ask for at the current rate, so a
    // time that arrives at audio time never allocates. Command thread.
    void reserveLongest();

    ReservedLine memory_;
    float* line_ = nullptr;  // memory_, zero beyond the capacity
    int capacity_ = 0;       // the longest length used since the line was last cleared whole
    int length_ = 0;         // 0: the input passes through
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
