// Poisson event trains: 1 on an event, 0 otherwise, with exponentially
// distributed gaps between events.
#pragma once

#include <cstdint>

#include "objects/core/patch_object.h"

namespace noise {

// One tick per firing, each standing for one block. Input 0: mean time in
// seconds (fires); the output sends 1 or 0 on every tick.
class KPoissonRand : public PatchObject {
public:
    KPoissonRand();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;

private:
    void drawInterval();

    float meanSeconds_ = 0.0f;
    int sampleRate_ = 44100;
    int64_t ticks_ = 1;  // the first tick after creation is an event
};

// Audio mode (initial): audio 0 is the mean time in seconds, one tick per
// sample. Control mode ("_DWN"; "_UP" goes back): control 0 is the mean time
// (fires) and each value received is one tick.
class APoissonRand : public PatchObject {
public:
    APoissonRand();
    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    void process(float** ins, float** outs) override;
    void setsamplerate(int samplesPerSecond) override;
    void reset() override;
    bool conversate(char* text) override;

private:
    float tick(float meanSeconds);  // 1 on an event, else 0

    float meanSeconds_ = 0.0f;
    float sampleRate_ = 44100.0f;
    int64_t ticks_ = 1;
    bool started_ = false;
    bool audioMode_ = true;
};

}  // namespace noise
