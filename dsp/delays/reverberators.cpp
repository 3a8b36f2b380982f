/*
 * Runs four recirculating filters on one shared engine: a float line whose slot at pos_ holds what
 * was written length_ samples earlier. The kin methods turn times into lengths and gains into
 * coefficients. Each process hands recirculate a lambda that takes the stored value, writes the
 * output sample and returns what goes back into the slot. capacity_ and length_ change only in
 * setLength, which callers must give at least one sample.
 */
#include "dsp/delays/reverberators.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/common/constants.h"
#include "dsp/delays/time_conversion.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace delays {

namespace {
constexpr float kInitialTime = 0.03f;
constexpr float kLongestCombLpfTime = 40.0f;  // seconds: larger values were meant as samples
}  // namespace

// Reserving comes first, so that setLength finds the memory already held when the reservation was
// granted. The initial 0.03 s at 44100 Hz gives 1323 samples.
Reverberator::Reverberator(Texts texts) : texts_(texts) {
    ains = 1;
    aouts = 1;
    kins = 2;
    reserveLongest();
    setLength(samplesRounded(kInitialTime, rate_));
}

// Claims memory only; capacity_ and length_ stay as they are. ensure may move the floats to a new
// block, so line_ has to be read again from memory_.
void Reverberator::reserveLongest() {
    const auto longest = int64_t(largestLength(rate_));
    // Refused (a strict commit limit): lines are reserved as they grow instead.
    if (memory_.ensure(longest, capacity_)) line_ = memory_.data();
}

// Needs at least 1 sample, because pos_ is taken modulo the length. The throw comes before any
// member changes, so after a refusal the old line goes on working.
void Reverberator::setLength(double samples) {
    if (samples > double(capacity_)) {
        // The line keeps what it holds; beyond the capacity it is still zero.
        if (samples > largestLength(rate_) || !memory_.ensure(int64_t(samples), capacity_))
            throw QelError("error: not enough memory available for this size of delay (seconds!).");
        line_ = memory_.data();
        capacity_ = int(samples);
    } else {
        // The capacity does not shrink, so the part past the new length is cleared and a later,
        // longer time brings in silence instead of old echoes. Going from 1323 to 441 clears slots
        // 441 to 1322.
        std::fill(line_ + long(samples), line_ + capacity_, 0.0f);
    }
    length_ = int(samples);
    // recirculate relies on pos_ being below length_: position 1000 becomes 118 in a line of 441.
    pos_ %= length_;
}

bool Reverberator::setTime(float seconds) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(seconds > 0.0f)) return refusal::refuse(texts_.notPositive);
    const double samples = samplesRounded(seconds, rate_);
    if (samples < 1.0) return refusal::refuse(texts_.underOneSample);
    setLength(samples);
    return true;
}

void Reverberator::setGain(float value) {
    // NaN is not equal to itself and is ignored here; std::clamp would let it through into the
    // loop.
    if (value == value) gain_ = std::clamp(value, -1.0f, 1.0f);
}

void Reverberator::setsamplerate(int samplesPerSecond) {
    // Never below one sample, whatever the rate.
    const int64_t length = std::max<int64_t>(1, rescaledTruncated(length_, int64_t(rate_), samplesPerSecond));
    // The length above is scaled from the old rate, so rate_ may change only after it: 1323
    // samples at 44100 Hz become 1440 at 48000 Hz. reserveLongest then needs the new rate.
    rate_ = float(samplesPerSecond);
    reserveLongest();
    try {
        setLength(double(length));
    } catch (const QelError&) {
        // The previous line stays in use.
    }
}

void Reverberator::reset() {
    std::fill(line_, line_ + capacity_, 0.0f);
    pos_ = 0;
}

// Splitting the block at the wrap keeps the inner loop free of a wrap test. With a length of 44, a
// block of 64 starting at 0 runs 44 samples, then 20, and leaves pos_ at 20.
template <class Step>
void Reverberator::recirculate(int count, Step step) {
    float* line = line_;
    int pos = pos_;
    for (int i = 0; i < count;) {
        const int run = std::min(count - i, length_ - pos);
        for (int j = 0; j < run; ++j) line[pos + j] = step(i + j, line[pos + j]);
        i += run;
        pos += run;
        if (pos == length_) pos = 0;
    }
    pos_ = pos;
}

Allpass::Allpass()
    : Reverberator({"allpass:: 1st input: the time argument must be greater than zero.",
                    "allpass:: 1st input: the time argument must be at least one sample big."}) {}

bool Allpass::kin(float value, int index) {
    // A refused time leaves the old length in use; the result of setTime is dropped.
    if (index == 0) setTime(value);
    else if (index == 1) setGain(value);
    return false;
}

void Allpass::process(float** ins, float** outs) {
    const float* in = ins[0];
    float* out = outs[0];
    const float g = gain_;
    // With g = 0.6 an impulse gives -0.6 at once and stores 1 - 0.36 = 0.64, which comes out one
    // length later.
    recirculate(buffersize, [&](int i, float stored) {
        const float x = in[i] + dsp::kDenormalGuard;
        const float y = stored - g * x;
        out[i] = y;
        return g * y + x;
    });
}

AllpassRev::AllpassRev()
    : Reverberator({"allpassrev:: 1st input: the time argument must be greater than zero.",
                    "allpassrev:: 1st input: the time argument must be at least one sample big."}) {}

bool AllpassRev::kin(float value, int index) {
    if (index == 0) {
        setTime(value);
    } else if (index == 1) {
        setGain(value);
        // Computed from the limited gain_, not from value: an input of 3 gives a gain of 1 and a
        // scale of 0.
        oneMinusGainSquared_ = 1.0f - gain_ * gain_;
    }
    return false;
}

void AllpassRev::process(float** ins, float** outs) {
    const float* in = ins[0];
    float* out = outs[0];
    const float g = gain_, scale = oneMinusGainSquared_;
    // Same response as Allpass with the scaling moved to the output: for g = 0.6 an impulse stores
    // 1, and 0.64 * 1 comes out one length later.
    recirculate(buffersize, [&](int i, float stored) {
        const float x = in[i] + dsp::kDenormalGuard;
        out[i] = scale * stored - g * x;
        return g * stored + x;
    });
}

Comb::Comb()
    : Reverberator({"comb:: 1st input: the time argument must be greater than zero.",
                    "comb:: 1st input: the time argument must be at least one sample big."}) {}

bool Comb::kin(float value, int index) {
    if (index == 0) setTime(value);
    else if (index == 1) setGain(value);
    return false;
}

void Comb::process(float** ins, float** outs) {
    const float* in = ins[0];
    float* out = outs[0];
    const float g = gain_;
    recirculate(buffersize, [&](int i, float stored) {
        const float x = in[i] + dsp::kDenormalGuard;
        out[i] = stored;
        return g * stored + x;
    });
}

CombLpf::CombLpf()
    : Reverberator({"comblpf:: 1st input: the time argument cannot be zero.",
                    "comblpf:: 1st input: the time argument must be at least one sample big."}) {
    kins = 3;
    // The low-pass has to be set before the gain, whose case derives loopGain_ from it: 0.15 * (1
    // - 0.2) = 0.12.
    kin(0.33f, 0);
    kin(0.2f, 1);
    kin(0.15f, 2);
}

bool CombLpf::kin(float value, int index) {
    switch (index) {
        case 0: {
            if (value == 0.0f) return refusal::refuse(texts_.notPositive);
            const float time = std::fabs(value);
            if (!(time <= kLongestCombLpfTime))
                return refusal::refuse("comblpf:: 1st input: value too big, the time argument is in seconds, not in samples.");
            const double samples = samplesRounded(time, rate_);
            if (samples < 1.0) return refusal::refuse(texts_.underOneSample);
            setLength(samples);
            break;
        }
        case 1:
            if (!(value >= 0.0f && value < 1.0f)) return refusal::refuse("comblpf: 2nd input: 'gain1' must between zero and one.");
            // loopGain_ is not recomputed here, so the new coefficient is checked against the
            // present one: with 0.72, a value of 0.5 gives 1.44 and is refused, 0.25 gives 0.96
            // and passes.
            if (!(std::fabs(loopGain_ / (1.0f - value)) < 1.0f))
                return refusal::refuse("comblpf:: 2nd input: this gain value is too high.");
            lowPass_ = value;
            break;
        case 2:
            if (!(value >= 0.0f && value < 1.0f)) return refusal::refuse("comblpf: 3rd input: 'gain' must between zero and one.");
            gain_ = value;
            loopGain_ = value * (1.0f - lowPass_);
            break;
        default: break;
    }
    return false;
}

void CombLpf::process(float** ins, float** outs) {
    const float* in = ins[0];
    float* out = outs[0];
    const double loop = loopGain_, g1 = lowPass_;
    double s = state_;
    recirculate(buffersize, [&](int i, float stored) {
        const double x = double(in[i]) + dsp::kDenormalGuard;
        out[i] = stored;
        // Uses the low-pass state from before this sample, which adds one sample to the loop: with
        // a length of 44 an impulse returns at 44 and its first feedback at 89.
        const double written = loop * s + x;
        s = g1 * s + stored;
        return float(written);
    });
    state_ = s;
}

void CombLpf::reset() {
    Reverberator::reset();
    // The state lives outside the line; left alone, it would feed old sound into the cleared line.
    state_ = 0.0;
}

}  // namespace delays
