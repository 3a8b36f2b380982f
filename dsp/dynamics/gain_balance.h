// `gain` scales a signal to a target RMS level; `balance` scales it to the
// RMS level of a second signal, gliding to each new gain over 512 samples.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/core/patch_object.h"

namespace dynamics {

class Gain : public PatchObject {
public:
    Gain();

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;

    int window() const { return length_; }

private:
    void makeWindow(int64_t length, float fill);

    float target_ = 0.707f;
    std::vector<float> ring_;
    int length_ = 512;
    int pos_ = 0;
    bool followsBlock_ = true;
    int rate_ = 44100;
};

class Balance : public PatchObject {
public:
    Balance();

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;

    int window() const { return length_; }
    float targetGain() const { return target_; }
    float currentGain() const { return current_; }

private:
    void reserveWindows();
    void makeWindows(int64_t length);

    int length_ = 512;
    std::vector<float> signal_;
    std::vector<float> comparator_;
    int pos_ = 0;
    float target_ = 1.0f;
    float current_ = 1.0f;
    float rate_ = 44100.0f;
};

}  // namespace dynamics
