// Turns control values (control 0) into an audio signal that glides to each
// new value. Control 1: the glide time in seconds (at most 60), or a shape
// table that sets the glide length and scales the glide; 0 removes the table,
// or without one makes values jump.
#pragma once

#include <cstdint>

#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

namespace rate {

class Upsamp : public PatchObject {
public:
    Upsamp();
    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setsamplerate(int samplesPerSecond) override;
    bool isAudioSource() override { return true; }
    void reset() override;

private:
    void startGlide(float target);
    void setGlideTime(float seconds);
    void advance();

    float current_ = 0.0f;
    float target_ = 0.0f;
    float step_ = 0.0f;
    int64_t remaining_ = 0;
    bool gliding_ = false;
    float glideTime_ = 2.0f / 44100.0f;
    int64_t glideLength_ = 2;
    float sampleRate_ = 44100.0f;
    TableInput shape_;
};

}  // namespace rate
