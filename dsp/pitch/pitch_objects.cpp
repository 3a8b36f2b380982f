#include "dsp/pitch/pitch_objects.h"

#include <cmath>

#include "dsp/pitch/tuning.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace pitch {

SetTune::SetTune() {
    kins = 1;
    kouts = 1;
}

// A single-input object: "_kin=" delivers at index 1, so the index is not checked.
bool SetTune::kin(float value, int) {
    // An infinite or NaN tuning would poison every conversion in the process.
    if (!(value > 0.0f) || !std::isfinite(value)) return refusal::refuse("settune:: global pitch must be positive.");
    setTuning(value);
    return true;
}

bool SetTune::kout(float* value, int) {
    *value = tuning();
    return true;
}

GetTune::GetTune() {
    kins = 1;
    kouts = 1;
}

bool GetTune::kin(float, int) { return true; }

bool GetTune::kout(float* value, int) {
    *value = tuning();
    return true;
}

PitchConversion::PitchConversion(Convert convert, const char* refusal) : convert_(convert), refusal_(refusal) {
    kins = 1;
    kouts = 1;
}

bool PitchConversion::kin(float value, int) {
    if (!(value >= 0.0f)) return refusal::refuse(refusal_);  // NaN is refused as well
    result_ = convert_(value, tuning());
    return true;
}

bool PitchConversion::kout(float* value, int) {
    *value = result_;
    return true;
}

}  // namespace pitch
