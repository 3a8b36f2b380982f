// `compressor`: a look-ahead dynamics processor. The signal is delayed by the
// look-ahead while an envelope follows the detector's level (in dB, 1.0 = 90)
// as it will be when the delayed signal plays; attack and release are the
// times the envelope takes to rise or fall across a level step.
#pragma once

#include <vector>

#include "objects/core/patch_object.h"

namespace dynamics {

class Compressor : public PatchObject {
public:
    Compressor();

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;

    int lookAheadSamples() const { return length_; }
    float envelope() const { return envelope_; }
    float currentGain() const { return gain_; }

    // The gain above both knees, for an envelope in dB on the 90-based scale.
    static float kneeGain(float envelope, float lowKnee, float highKnee, float ratio);

private:
    void reserveLongest();
    void setLookAhead(float seconds);  // throws the memory text; the old rings stay

    float threshold_ = 0.0f;
    float lowKnee_ = 30.0f;
    float highKnee_ = 31.0f;
    float ratio_ = 7.0f;
    float attack_ = 2.0f;
    float release_ = 2.0f;
    float lookAhead_ = 0.3f;
    float rate_ = 44100.0f;
    int length_ = 0;                  // n
    std::vector<float> delayed_;      // ring A; its size is the capacity
    std::vector<float> levels_;       // ring B
    int pos_ = 0;                     // both rings move together
    float envelope_ = 0.0f;
    float envelopeRate_ = 0.0f;       // dB per sample
    float gain_ = 1.0f;
    float releaseThreshold_ = 0.0f;
};

}  // namespace dynamics
