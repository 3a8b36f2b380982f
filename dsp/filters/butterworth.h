// The second-order Butterworth filters `lopass`, `hipass`, `bandpass` and
// `bandstop`: one class, the response fixed at construction. Frequency jumps
// glide at 2000 Hz per block so the recursion never sees a step in its
// coefficients large enough to click.
#pragma once

#include "objects/core/patch_object.h"

namespace filters {

enum class ButterworthType { LowPass = 0, HighPass = 1, BandPass = 2, BandStop = 3 };

class ButterworthFilter : public PatchObject {
public:
    explicit ButterworthFilter(ButterworthType type);

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;
    bool conversate(char* text) override;

    // One block without the frequency glide (filterQ's gain measurement).
    void filterBlock(const float* in, float* out, int count);

    struct Coefficients {
        float a0, a1, a2, b1, b2;
    };
    const Coefficients& coefficients() const { return c_; }
    float currentFrequency() const { return current_; }
    float targetFrequency() const { return target_; }
    float bandwidth() const { return bandwidth_; }
    bool controlMode() const { return controlMode_; }
    // The recursion's memory, for checks that it stays finite and normal.
    double stateValue(int k) const { return k == 0 ? x1_ : k == 1 ? x2_ : k == 2 ? y1_ : y2_; }

private:
    bool hasBandwidth() const { return type_ == ButterworthType::BandPass || type_ == ButterworthType::BandStop; }
    int signalInput() const { return hasBandwidth() ? 2 : 1; }
    // False when refused (the value is then ignored).
    bool setFrequency(float value);
    bool setBandwidth(float value);
    void computeCoefficients();
    void glide();

    ButterworthType type_;
    Coefficients c_{};
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
    float current_ = 6000.0f;
    float target_ = 6000.0f;
    float bandwidth_ = 1500.0f;
    float rate_ = 44100.0f;
    float rawFrequency_ = 6000.0f;
    float rawBandwidth_ = 1500.0f;
    bool pending_ = false;
    bool controlMode_ = false;
    float controlValue_ = 0.0f;
};

}  // namespace filters
