/*
 * Fills audio blocks with random samples from the same uniform source and, beyond plain uniform
 * noise, the same draw functions as the control-rate objects.
 */
#include "dsp/noise/audio_noise.h"

#include "dsp/noise/control_noise.h"
#include "dsp/noise/uniform.h"

namespace noise {

// The output may share its buffer with input 0: each sample's inputs are read
// before that sample is written.

ARand::ARand() {
    ains = 1;
    aouts = 1;
}

void ARand::process(float** ins, float** outs) {
    const float* amplitude = ins[0];
    float* out = outs[0];
    // Moves 0 .. 1 to -1 .. 1 before scaling: a draw of 0.75 with amplitude 0.5 gives 0.25.
    for (int i = 0; i < buffersize; ++i) out[i] = (uniform() - 0.5f) * 2.0f * amplitude[i];
}

ALinRand::ALinRand() {
    ains = 2;
    aouts = 1;
}

void ALinRand::process(float** ins, float** outs) {
    const float* p1 = ins[0];
    const float* p2 = ins[1];
    float* out = outs[0];
    for (int i = 0; i < buffersize; ++i) out[i] = linearDraw(p1[i], p2[i]);
}

AExpRand::AExpRand() {
    ains = 1;
    aouts = 1;
}

void AExpRand::process(float** ins, float** outs) {
    const float* mean = ins[0];
    float* out = outs[0];
    // The comparison is also false for NaN, so such a mean gives 0. A silent sample takes no draw
    // and does not advance the shared sequence.
    for (int i = 0; i < buffersize; ++i) out[i] = mean[i] > 0.0f ? exponentialDraw(mean[i]) : 0.0f;
}

AGaussRand::AGaussRand() {
    ains = 2;
    aouts = 1;
}

void AGaussRand::process(float** ins, float** outs) {
    const float* mean = ins[0];
    const float* variance = ins[1];
    float* out = outs[0];
    for (int i = 0; i < buffersize; ++i)
        out[i] = variance[i] > 0.0f ? gaussianDraw(mean[i], variance[i]) : 0.0f;
}

}  // namespace noise
