#include "dsp/noise/control_noise.h"

#include <algorithm>
#include <cmath>

#include "dsp/common/constants.h"
#include "dsp/noise/uniform.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace noise {

// Three draws per value, as always, so the shared sequence advances as patches
// expect; the smaller of the first two gives the linearly falling density.
float linearDraw(float p1, float p2) {
    const float a = uniform();
    const float b = uniform();
    (void)uniform();
    return p1 + std::min(a, b) * (p2 - p1);
}

float exponentialDraw(float mean) { return float(-std::log(double(positiveUniform())) * mean); }

// Box-Muller with two fresh draws.
float gaussianDraw(float mean, float variance) {
    const double radius = std::sqrt(-2.0 * std::log(double(positiveUniform())));
    const double angle = dsp::kTwoPi * double(uniform());
    return float(mean + std::sqrt(double(variance)) * radius * std::cos(angle));
}

KRand::KRand() {
    kins = 1;
    kouts = 1;
}

// A single-input object: "_kin=" delivers at index 1, so the index is not checked.
bool KRand::kin(float value, int) {
    amplitude_ = value;
    return true;
}

bool KRand::kout(float* value, int) {
    *value = (uniform() - 0.5f) * 2.0f * amplitude_;
    return true;
}

KLinRand::KLinRand() {
    kins = 3;
    kouts = 1;
}

bool KLinRand::kin(float value, int index) {
    if (index == 0) p1_ = value;
    if (index == 1) p2_ = value;
    return index == 2;
}

bool KLinRand::kout(float* value, int) {
    *value = linearDraw(p1_, p2_);
    return true;
}

KExpRand::KExpRand(const char* refusal) : refusal_(refusal) {
    kins = 1;
    kouts = 1;
}

bool KExpRand::kin(float value, int) {
    if (!(value > 0.0f)) return refusal::refuse(refusal_);
    mean_ = value;
    return true;
}

bool KExpRand::kout(float* value, int) {
    *value = exponentialDraw(mean_);
    return true;
}

KGaussRand::KGaussRand(const char* refusal) : refusal_(refusal) {
    kins = 3;
    kouts = 1;
}

bool KGaussRand::kin(float value, int index) {
    if (index == 0) mean_ = value;
    if (index == 1) {
        if (!(value > 0.0f)) return refusal::refuse(refusal_);
        variance_ = value;
    }
    return index == 2;
}

bool KGaussRand::kout(float* value, int) {
    *value = gaussianDraw(mean_, variance_);
    return true;
}

}  // namespace noise
