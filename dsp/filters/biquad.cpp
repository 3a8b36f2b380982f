/*
 * Runs a second-order recursive filter over blocks of audio. Control values only overwrite the
 * stored coefficients; filterBlock reads them once at its start, so a change waits for the next
 * block, while the two state values carry on from block to block until reset clears them.
 */
#include "dsp/filters/biquad.h"

#include "dsp/filters/state_flush.h"

namespace filters {

Biquad::Biquad() {
    ains = 1;
    aouts = 1;
    kins = 5;
}

bool Biquad::kin(float value, int index) {
    switch (index) {
        case 0: b0_ = value; break;
        case 1: b1_ = value; break;
        case 2: b2_ = value; break;
        case 3: a1_ = value; break;
        case 4: a2_ = value; break;
        default: break;
    }
    return false;
}

void Biquad::filterBlock(const float* in, float* out, int count) {
    const double b0 = b0_, a1 = a1_, a2 = a2_;
    // s1 and s2 with y = b0*x + s1 substituted: the recursion then runs
    // through one multiply and one subtraction per sample.
    const double c1 = double(b1_) - a1 * b0;
    const double c2 = double(b2_) - a2 * b0;
    double s1 = s1_, s2 = s2_;
    for (int i = 0; i < count; ++i) {
        const double x = in[i];
        const double y = b0 * x + s1;
        // Both updates need the old s1, so the new value waits in next1 until s2 is done.
        const double next1 = (s2 + c1 * x) - a1 * s1;
        s2 = c2 * x - a2 * s1;
        s1 = next1;
        out[i] = flushedOutput(y);
    }
    flush(s1);
    flush(s2);
    s1_ = s1;
    s2_ = s2;
}

void Biquad::process(float** ins, float** outs) { filterBlock(ins[0], outs[0], buffersize); }

void Biquad::reset() { s1_ = s2_ = 0.0; }

}  // namespace filters
