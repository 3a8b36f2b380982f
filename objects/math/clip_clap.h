// clipClap: keeps a signal between an upper and a lower bound (1 and -1 at
// first). Audio form (initial): inputs 0 and 1 set the bounds. Control form:
// inputs 0 and 1 set the bounds, a value at input 2 is clipped and sent.
#pragma once

#include "objects/core/patch_object.h"

namespace math {

class ClipClap : public PatchObject {
public:
    ClipClap();

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    bool conversate(char* text) override;

    // Above the upper bound: the upper bound; else below the lower: the lower.
    static float clip(float x, float upper, float lower) { return x > upper ? upper : (x >= lower ? x : lower); }

private:
    enum Mode : int { kAudio, kControl };
    void enter(int mode);

    int mode_ = kAudio;
    float upper_ = 1.0f, lower_ = -1.0f, result_ = 0.0f;
};

}  // namespace math
