// "audioControl": every sample of its audio input leaves control output 0 as
// one control value, in sample order, from inside the audio block.
#pragma once

#include "objects/core/patch_object.h"

class EngineServices;

class AudioControl : public PatchObject {
public:
    AudioControl(EngineServices* engine, int id);

    // The engine delivers the block along the output's wires at once (and
    // returns at once when the output has none).
    void process(float** ins, float** outs) override;

private:
    EngineServices* engine_;
    int id_;
};
