// The reverberator building blocks `allpass`, `allpassrev`, `comb` and
// `comblpf`: one recirculating line each, with the 0.00003 guard added to
// every input sample so the recirculation never decays into denormals.
#pragma once

#include <span>

#include "objects/core/patch_object.h"
#include "dsp/delays/reserved_line.h"

namespace delays {

class Reverberator : public PatchObject {
public:
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;

    int length() const { return length_; }
    int capacity() const { return capacity_; }
    float gain() const { return gain_; }
    std::span<const float> line() const { return {line_, size_t(capacity_)}; }

protected:
    struct Texts {
        const char* notPositive;
        const char* underOneSample;
    };
    explicit Reverberator(Texts texts);

    // Time in seconds, checked against `texts_` and applied.
    bool setTime(float seconds);  // false when refused (the value is then ignored)
    void setLength(double samples);  // throws the memory text; the old line stays
    // Reserves the longest line allowed at the current rate, so a time that
    // arrives at audio time never allocates. Command thread.
    void reserveLongest();
    void setGain(float value);

    // Runs `step(line value) -> new line value` over each stretch of the
    // block that does not wrap; `step` also writes the output.
    template <class Step>
    void recirculate(int count, Step step);

    Texts texts_;
    ReservedLine memory_;
    float* line_ = nullptr;  // memory_, zero beyond the capacity
    int capacity_ = 0;       // the longest length used so far
    int length_ = 0;
    int pos_ = 0;
    float gain_ = 0.83f;
    float rate_ = 44100.0f;
};

class Allpass : public Reverberator {
public:
    Allpass();
    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
};

class AllpassRev : public Reverberator {
public:
    AllpassRev();
    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;

private:
    float oneMinusGainSquared_ = 1.0f - 0.83f * 0.83f;
};

class Comb : public Reverberator {
public:
    Comb();
    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
};

// A comb with a one-pole low-pass (coefficient g1) inside its loop; the loop
// gain G = gain * (1 - g1) keeps the loop's DC gain, G / (1 - g1), below 1.
class CombLpf : public Reverberator {
public:
    CombLpf();
    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void reset() override;

    float loopGain() const { return loopGain_; }
    float lowPass() const { return lowPass_; }

private:
    float lowPass_ = 0.0f;   // g1
    float loopGain_ = 0.0f;  // G
    double state_ = 0.0;
};

}  // namespace delays
