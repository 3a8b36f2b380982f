// audioOutExtra: more output channels on the callback stream, after the
// channels of audioOut. Only the newest audioOutExtra plays.
#pragma once

#include "objects/core/patch_object.h"

namespace audio {

class AudioOutExtra final : public PatchObject {
public:
    AudioOutExtra();
    ~AudioOutExtra() override;

    void process(float** ins, float** outs) override;
    bool conversate(char* text) override;
};

}  // namespace audio
