// The tuning objects and the pitch conversion objects: one control input, one
// control output; every value is handled at once in `kin`.
#pragma once

#include "objects/core/patch_object.h"

namespace pitch {

// Sets the global tuning and sends the tuning now in force.
class SetTune : public PatchObject {
public:
    SetTune();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
};

// Any value makes it send the tuning now in force.
class GetTune : public PatchObject {
public:
    GetTune();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
};

// One of the twelve conversions, with the tuning in force when a value arrives.
class PitchConversion : public PatchObject {
public:
    using Convert = float (*)(float value, float tuning);

    // `refusal` is the text for a negative argument; it must outlive the object.
    PitchConversion(Convert convert, const char* refusal);
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;

private:
    Convert convert_;
    const char* refusal_;
    float result_ = 0.0f;
};

}  // namespace pitch
