// `biquad`: a raw second-order section in transposed direct form II whose
// five coefficients arrive on its control inputs, unchecked.
#pragma once

#include "objects/core/patch_object.h"

namespace filters {

class Biquad : public PatchObject {
public:
    Biquad();

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void reset() override;

    void filterBlock(const float* in, float* out, int count);
    double stateValue(int k) const { return k == 0 ? s1_ : s2_; }

private:
    float b0_ = 0.0f, b1_ = 0.0f, b2_ = 0.0f, a1_ = 0.0f, a2_ = 0.0f;
    double s1_ = 0.0, s2_ = 0.0;
};

}  // namespace filters
