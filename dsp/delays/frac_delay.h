// `fracdelay`: an addressable delay line driven entirely by control values.
// Positions are in seconds relative to a moving origin; reads interpolate,
// writes and additions go to the nearest sample, and a shift moves the
// origin back by one sample, handing out the value that falls off.
#pragma once

#include <vector>

#include "dsp/delays/reserved_line.h"
#include "objects/core/patch_object.h"

namespace delays {

class FracDelay : public PatchObject {
public:
    FracDelay();

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void setsamplerate(int samplesPerSecond) override;
    void setinterqual(int quality) override { quality_ = quality; }
    void reset() override;

    int length() const { return length_; }

private:
    void makeLine(double length);
    // The longest line allowed at the current rate, reserved on the command
    // thread, so a size that arrives at audio time never allocates.
    void reserveLongest();
    int nearestPosition(float seconds) const;

    ReservedLine memory_;
    float* line_ = nullptr;  // memory_, zero beyond the length
    int length_ = 0;  // 0: no line yet
    int origin_ = 0;
    int setPos_ = 0;
    int addPos_ = 0;
    float value_ = 0.0f;
    int ready_ = -1;  // the output with a value to send, or none
    int quality_ = 0;
    float rate_ = 44100.0f;
};

}  // namespace delays
