// The control-rate random generators (the i and k forms behave alike): each
// time the object fires, the engine asks `kout`, which makes one new value.
#pragma once

#include "objects/core/patch_object.h"

namespace noise {

// Uniform in -amplitude .. amplitude. Input 0: amplitude (fires).
class KRand : public PatchObject {
public:
    KRand();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;

private:
    float amplitude_ = 0.0f;
};

// Between p1 (input 0, -1) and p2 (input 1, 1), densest at p1 and falling
// linearly to p2. Input 2 fires.
class KLinRand : public PatchObject {
public:
    KLinRand();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;

private:
    float p1_ = -1.0f;
    float p2_ = 1.0f;
};

// Exponential with the given mean. Input 0: mean, above 0 (fires).
class KExpRand : public PatchObject {
public:
    explicit KExpRand(const char* refusal);  // the type's text for a mean not above 0
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;

private:
    const char* refusal_;
    float mean_ = 0.0f;
};

// Gaussian. Input 0: mean (1); input 1: variance, above 0 (1); input 2 fires.
class KGaussRand : public PatchObject {
public:
    explicit KGaussRand(const char* refusal);  // the type's text for a variance not above 0
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;

private:
    const char* refusal_;
    float mean_ = 1.0f;
    float variance_ = 1.0f;
};

// The draws shared with the audio-rate forms.
float linearDraw(float p1, float p2);
float exponentialDraw(float mean);
float gaussianDraw(float mean, float variance);

}  // namespace noise
