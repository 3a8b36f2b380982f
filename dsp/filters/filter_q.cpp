/*
 * Filters the signal through a cascade and scales it by a gain measured on noise. `kin` gives both
 * cascades the same settings and restarts the measurement; `process` then filters the block,
 * measures until enough noise has been seen, and applies the gain. The peak only grows during a
 * measurement, so the gain can only fall until the next change.
 */
#include "dsp/filters/filter_q.h"

#include <algorithm>
#include <cmath>

#include "dsp/common/constants.h"
#include "dsp/filters/state_flush.h"
#include "platform/random.h"

namespace filters {

namespace {
const double kHalfPi = 2.0 * std::atan(1.0);
constexpr int kMeasureSamples = 22050;
constexpr float kTargetPeak = 0.7f;
constexpr float kNoiseHighPass = 1300.0f;
constexpr float kHighestDamping = 0.9999f;
constexpr float kSmallestQ = 0.00001f;
}  // namespace

SvfCascade::SvfCascade() {
    // `f_` and `q_` start at zero, so the default settings have to pass through the setters before
    // the first block.
    setFrequency(frequency_);
    setQ(lastQ_);
}

void SvfCascade::setRate(float rate) {
    rate_ = rate;
    invRate_ = 1.0f / rate;
    halfRate_ = rate * 0.5f;
    // This comes last because it reads the new `halfRate_` and `invRate_`.
    setFrequency(frequency_);
}

void SvfCascade::setFrequency(float value) {
    const float magnitude = std::fabs(value);
    // NaN fails both comparisons and gives 0. At half the rate `f_` reaches its largest value,
    // pi/4.
    frequency_ = magnitude > halfRate_ ? halfRate_ : (magnitude >= 0.0f ? magnitude : 0.0f);
    f_ = float(kHalfPi * frequency_ * invRate_);
}

void SvfCascade::setQ(float value) {
    lastQ_ = value;
    // The resonance is shared among the stages: the defaults 8 and 2 stages give c = 1 and a
    // damping of 0.5. Larger values mean less damping.
    float c = value / (4.0f * float(stageCount_));
    if (c == 0.0f || std::isnan(c)) c = kSmallestQ;
    c = std::fabs(c);
    q_ = std::min(1.0f / (c + 1.0f), kHighestDamping);
}

void SvfCascade::setResponse(float value) {
    const float r = std::fabs(value) + 0.5f;
    response_ = r < 3.0f ? int(r) : 3;  // NaN lands on the last response
}

void SvfCascade::setStages(float value) {
    const float magnitude = std::fabs(value);
    const float limited = magnitude >= 1.0f ? std::min(magnitude, float(kMaxStages)) : 1.0f;
    stageCount_ = int(limited + 0.5f);
    // Stages that drop out are cleared so that they return later without old signal in them. The
    // resonance is then shared out again for the new count.
    for (int k = stageCount_; k < kMaxStages; ++k) stages_[k] = Stage{};
    setQ(lastQ_);
}

void SvfCascade::clear() {
    for (Stage& stage : stages_) stage = Stage{};
}

template <int Response>
void SvfCascade::runStage(Stage& stage, float* block, int count) const {
    // low' = low + f*band, high = x - low' - q*band, band' = band + f*high,
    // with high substituted so band' = k*band + f*(x - low): both updates then
    // depend on the previous pair only, which halves the loop-carried latency.
    const double f = f_, q = q_;
    // With f = 0.2 and q = 0.5, k is 1 - 0.04 - 0.1 = 0.86.
    const double k = 1.0 - f * f - f * q;
    double low = stage.low, band = stage.band;
    for (int i = 0; i < count; ++i) {
        const double x = block[i];
        const double nextLow = low + f * band;
        const double nextBand = k * band + f * (x - low);
        double y;
        if constexpr (Response == 0) y = nextLow;
        else if constexpr (Response == 1) y = x - nextLow - q * band;
        else if constexpr (Response == 2) y = nextBand;
        else y = x - q * band;  // low' + high
        // The pair moves on only after y is known, because responses 1 and 3 still need the old
        // band value.
        low = nextLow;
        band = nextBand;
        block[i] = flushedOutput(y);
    }
    flush(low);
    flush(band);
    stage.low = low;
    stage.band = band;
}

void SvfCascade::filterInPlace(float* block, int count) {
    // Each stage filters the whole block before the next one starts, so the response is chosen
    // once per stage and not per sample.
    for (int s = 0; s < stageCount_; ++s) {
        switch (response_) {
            case 0: runStage<0>(stages_[s], block, count); break;
            case 1: runStage<1>(stages_[s], block, count); break;
            case 2: runStage<2>(stages_[s], block, count); break;
            default: runStage<3>(stages_[s], block, count); break;
        }
    }
}

FilterQ::FilterQ() {
    ains = 1;
    aouts = 1;
    kins = 4;
    noise_.assign(size_t(buffersize), 0.0f);
    shadowHighPass_.setbuffersize(buffersize);
    shadowHighPass_.kin(kNoiseHighPass, 0);
}

bool FilterQ::kin(float value, int index) {
    for (SvfCascade* cascade : {&main_, &shadow_}) {
        switch (index) {
            case 0: cascade->setFrequency(value); break;
            case 1: cascade->setQ(value); break;
            case 2: cascade->setResponse(value); break;
            case 3: cascade->setStages(value); break;
            // An unknown input leaves early and does not restart the measurement.
            default: return false;
        }
    }
    // Starting from 1 caps the gain at 0.7, so quiet settings are not boosted beyond it.
    peak_ = 1.0f;
    measured_ = 0;
    return false;
}

void FilterQ::measureOnce() {
    const int count = std::min(buffersize, int(noise_.size()));
    // Maps 0 to -1 and 32767 to +1.
    for (int i = 0; i < count; ++i) noise_[size_t(i)] = 2.0f * (float(platform::nextRandom()) / 32767.0f - 0.5f);
    float* block = noise_.data();
    shadowHighPass_.process(&block, &block);
    shadow_.filterInPlace(block, count);
    float peak = peak_;
    for (int i = 0; i < count; ++i) peak = std::max(peak, std::fabs(block[i]));
    peak_ = peak;
    // A peak of 2.8 gives a gain of 0.25.
    gain_ = kTargetPeak / peak_;
    measured_ += buffersize;
}

void FilterQ::process(float** ins, float** outs) {
    const float* in = ins[0];
    float* out = outs[0];
    for (int i = 0; i < buffersize; ++i) out[i] = in[i] + dsp::kDenormalGuard;
    main_.filterInPlace(out, buffersize);
    if (measured_ < kMeasureSamples) {
        // The first block after a change measures three times, so the gain applied below already
        // rests on more than one block of noise.
        const int rounds = measured_ == 0 ? 3 : 1;
        for (int r = 0; r < rounds; ++r) measureOnce();
    }
    const float gain = gain_;
    for (int i = 0; i < buffersize; ++i) out[i] *= gain;
}

void FilterQ::setbuffersize(int samples) {
    buffersize = samples;
    // A negative size would wrap to a huge count in the conversion, hence the limit at 0.
    noise_.assign(size_t(std::max(samples, 0)), 0.0f);
    shadowHighPass_.setbuffersize(samples);
}

void FilterQ::setsamplerate(int samplesPerSecond) {
    main_.setRate(float(samplesPerSecond));
    shadow_.setRate(float(samplesPerSecond));
    shadowHighPass_.setsamplerate(samplesPerSecond);
}

// The shadow cascade, peak and gain stay as they are, so the measured level survives a reset.
void FilterQ::reset() { main_.clear(); }

}  // namespace filters
