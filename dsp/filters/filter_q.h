// `filterQ`: up to eight cascaded state-variable stages with automatic gain.
// A shadow cascade with the same settings filters high-passed white noise for
// half a second after every change; the output gain keeps the loudest shadow
// peak at 0.7, so raising the resonance does not raise the level.
#pragma once

#include <vector>

#include "dsp/filters/butterworth.h"
#include "objects/core/patch_object.h"

namespace filters {

class SvfCascade {
public:
    static constexpr int kMaxStages = 8;

    SvfCascade();
    void setRate(float rate);
    void setFrequency(float value);
    void setQ(float value);
    void setResponse(float value);
    void setStages(float value);
    void clear();
    void filterInPlace(float* block, int count);

    float f() const { return f_; }
    float q() const { return q_; }
    int response() const { return response_; }
    int stages() const { return stageCount_; }
    float frequency() const { return frequency_; }
    double stateValue(int stage, int k) const { return k == 0 ? stages_[stage].low : stages_[stage].band; }

private:
    struct Stage {
        double low = 0.0;
        double band = 0.0;
    };
    template <int Response>
    void runStage(Stage& stage, float* block, int count) const;

    Stage stages_[kMaxStages];
    int stageCount_ = 2;
    int response_ = 0;
    float frequency_ = 6000.0f;
    float lastQ_ = 8.0f;
    float f_ = 0.0f;
    float q_ = 0.0f;
    float rate_ = 44100.0f;
    float invRate_ = 1.0f / 44100.0f;
    float halfRate_ = 22050.0f;
};

class FilterQ : public PatchObject {
public:
    FilterQ();

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;

    const SvfCascade& cascade() const { return main_; }
    float outputGain() const { return gain_; }
    int measuredSamples() const { return measured_; }

private:
    void measureOnce();

    SvfCascade main_;
    SvfCascade shadow_;
    ButterworthFilter shadowHighPass_{ButterworthType::HighPass};
    std::vector<float> noise_;
    float peak_ = 1.0f;
    int measured_ = 0;
    float gain_ = 0.7f;
};

}  // namespace filters
