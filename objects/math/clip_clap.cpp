/*
 * Clips a signal between two stored bounds, a whole block at a time or one value per trigger. The
 * mode picks the live path: process runs in audio form, while input 2 and kout work in control
 * form, with kin storing the result that kout hands out. enter sets the port counts for either
 * form.
 */
#include "objects/math/clip_clap.h"

#include "objects/math/math_kernels.h"

namespace math {

ClipClap::ClipClap() { enter(kAudio); }

bool ClipClap::kin(float value, int index) {
    if (index == 0) upper_ = value;
    if (index == 1) lower_ = value;
    if (index != 2 || mode_ != kControl) return false;
    result_ = clip(value, upper_, lower_);
    return true;
}

bool ClipClap::kout(float* value, int index) {
    if (mode_ != kControl || index != 0) return false;
    *value = result_;
    return true;
}

void ClipClap::process(float** ins, float** outs) {
    if (mode_ != kAudio) return;
    const float upper = upper_, lower = lower_;
    mapOne(ins[0], outs[0], buffersize, [upper, lower](float x) { return clip(x, upper, lower); });
}

// The bounds are settings, not operands: they survive the change of form.
bool ClipClap::conversate(char* text) {
    const int next = mode_ + variantStep(text);
    // Steps past either end are ignored.
    if (next != mode_ && next >= kAudio && next <= kControl) enter(next);
    return false;
}

void ClipClap::enter(int mode) {
    mode_ = mode;
    ains = aouts = kouts = 0;
    if (mode == kAudio) {
        ains = aouts = 1;
        kins = 2;
    } else {
        kins = 3;
        kouts = 1;
    }
}

}  // namespace math
