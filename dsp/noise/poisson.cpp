/*
 * Both objects count down to their next event: ticks_ holds the ticks left, the output is 0 while
 * the count runs and 1 when it is down to 1, and drawTicks then supplies a new random count. The
 * control object measures its mean time in blocks, the audio one in samples. The audio object
 * draws its first count only when a mean arrives, which started_ records.
 */
#include "dsp/noise/poisson.h"

#include <cstring>

#include "dsp/noise/uniform.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace noise {

KPoissonRand::KPoissonRand() {
    kins = 1;
    kouts = 1;
}

// A single-input object: "_kin=" delivers at index 1, so the index is not checked.
bool KPoissonRand::kin(float value, int) {
    // The negated test refuses NaN as well. Zero passes, and from the next draw on each tick is
    // then an event.
    if (!(value >= 0.0f)) return refusal::refuse("kpoissonrand: the mean time must be a positive number.");
    meanSeconds_ = value;  // takes effect with the next interval drawn
    return true;
}

bool KPoissonRand::kout(float* value, int) {
    if (ticks_ <= 1) {
        *value = 1.0f;
        drawInterval();
    } else {
        --ticks_;
        *value = 0.0f;
    }
    return true;
}

void KPoissonRand::drawInterval() {
    // A mean of 1 s at 44100 Hz in blocks of 441 samples gives a mean of 100 ticks.
    ticks_ = drawTicks(double(sampleRate_) * meanSeconds_ / double(buffersize > 0 ? buffersize : 1));
}

void KPoissonRand::setbuffersize(int samples) {
    buffersize = samples;
    drawInterval();
}

void KPoissonRand::setsamplerate(int samplesPerSecond) {
    sampleRate_ = samplesPerSecond;
    drawInterval();
}

void KPoissonRand::reset() { ticks_ = 1; }

APoissonRand::APoissonRand() {
    ains = 1;
    aouts = 1;
}

float APoissonRand::tick(float meanSeconds) {
    // A count of 3 gives 0, 0, 1: the event falls on the third tick.
    if (ticks_ <= 1) {
        ticks_ = drawTicks(double(meanSeconds) * sampleRate_);
        return 1.0f;
    }
    --ticks_;
    return 0.0f;
}

void APoissonRand::process(float** ins, float** outs) {
    const float* mean = ins[0];
    float* out = outs[0];
    if (!started_) {
        ticks_ = drawTicks(double(sampleRate_) * mean[0]);
        started_ = true;
    }
    for (int i = 0; i < buffersize; ++i) out[i] = tick(mean[i]);  // reads mean[i] before writing
}

bool APoissonRand::kin(float value, int) {
    if (value < 0.0f) return false;  // ignored without a message
    meanSeconds_ = value;
    if (!started_) {
        ticks_ = drawTicks(double(sampleRate_) * meanSeconds_);
        started_ = true;
    }
    return true;
}

bool APoissonRand::kout(float* value, int) {
    *value = tick(meanSeconds_);
    return true;
}

void APoissonRand::setsamplerate(int samplesPerSecond) {
    sampleRate_ = float(samplesPerSecond);
    started_ = false;  // the next input or block draws an interval at the new rate
}

// Unlike the control object's reset, this does not make the next tick an event: a new interval is
// drawn first.
void APoissonRand::reset() { started_ = false; }

bool APoissonRand::conversate(char* text) {
    if (!text) return false;
    if (std::strcmp(text, "_DWN") == 0 && audioMode_) {
        audioMode_ = false;
        ains = aouts = 0;
        kins = kouts = 1;
    } else if (std::strcmp(text, "_UP") == 0 && !audioMode_) {
        audioMode_ = true;
        ains = aouts = 1;
        kins = kouts = 0;
    }
    return false;
}

}  // namespace noise
