// `delayOK`: a multi-tap delay line with fractional, interpolated taps, in
// an audio form (delay times as audio signals) and a control form. Page
// up/down trade taps and forms; any other text sets the longest delay.
#pragma once

#include <vector>

#include "objects/core/patch_object.h"

namespace delays {

class DelayOK : public PatchObject {
public:
    static constexpr int kMostTaps = 7;

    DelayOK();

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    void setsamplerate(int samplesPerSecond) override;
    void setinterqual(int quality) override { quality_ = quality; }
    void reset() override;
    bool conversate(char* text) override;
    void help(char* text) override;
    void inf(char* text, int kind, int index) override;

    int taps() const { return taps_; }
    bool controlMode() const { return controlMode_; }
    int length() const { return length_; }
    float maximumTime() const { return maximumTime_; }

private:
    void setPorts();
    void setMaximumTime(float seconds);
    double readPosition(double from, float seconds) const;
    float read(double position) const;

    std::vector<float> line_;  // its size is the capacity
    int length_ = 1024;
    float maximumTime_ = 1024.0f / 44100.0f;
    int pos_ = 0;
    double tapPos_[kMostTaps + 2] = {};  // index 1 .. taps in control mode
    int taps_ = 1;
    bool controlMode_ = false;
    float latest_ = 0.0f;  // the control value, for a line of length 0
    int quality_ = 0;
    float rate_ = 44100.0f;
};

}  // namespace delays
