// The audio-rate random generators: one value per sample from the
// parameters of that sample.
#pragma once

#include "objects/core/patch_object.h"

namespace noise {

// Audio 0: amplitude.
class ARand : public PatchObject {
public:
    ARand();
    void process(float** ins, float** outs) override;
};

// Audio 0: p1; audio 1: p2.
class ALinRand : public PatchObject {
public:
    ALinRand();
    void process(float** ins, float** outs) override;
};

// Audio 0: mean; silent where the mean is not above 0.
class AExpRand : public PatchObject {
public:
    AExpRand();
    void process(float** ins, float** outs) override;
};

// Audio 0: mean; audio 1: variance; silent where the variance is not above 0.
class AGaussRand : public PatchObject {
public:
    AGaussRand();
    void process(float** ins, float** outs) override;
};

}  // namespace noise
