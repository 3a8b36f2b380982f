// `filt`: the cookbook equaliser section with seven responses (low-pass,
// high-pass, band-pass, notch, high shelf, low shelf, peaking). Settings only
// mark the coefficients stale; they are recomputed once at the next block.
#pragma once

#include "objects/core/patch_object.h"

namespace filters {

class Filt : public PatchObject {
public:
    Filt();

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;

    struct Coefficients {
        float b0, b1, b2, a1, a2;
    };
    const Coefficients& coefficients() const { return c_; }
    int type() const { return type_; }
    double stateValue(int k) const { return k == 0 ? x1_ : k == 1 ? x2_ : k == 2 ? y1_ : y2_; }

private:
    void computeCoefficients();

    float frequency_ = 4000.0f;
    float q_ = 16.0f;
    float steepness_ = 0.03f;
    int type_ = 0;
    float gainDb_ = 0.0f;
    float rate_ = 44100.0f;
    Coefficients c_{};
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
    bool stale_ = true;
};

}  // namespace filters
