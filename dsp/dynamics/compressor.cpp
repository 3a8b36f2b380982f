/*
 * Delays the signal through one ring while a second ring of equal length carries the detector's
 * levels. At each sample process compares the level entering that ring with the one leaving it,
 * which belongs to the signal sample being output, and from them sets the slope of a decibel
 * envelope. The envelope selects a gain: zero below the threshold, one up to the high knee,
 * kneeGain from there on. setLookAhead sizes both rings for the constructor, kin and
 * setsamplerate, and the position is shared, so the rings must stay in step.
 */
#include "dsp/dynamics/compressor.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "objects/core/buffer_limits.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace dynamics {

namespace {
const float kNepersPerDecibel = float(std::log(10.0) / 20.0);  // 10^(dB/20) = e^(dB * this)
}  // namespace

Compressor::Compressor() {
    ains = 2;
    aouts = 1;
    kins = 7;
    reserveLongest();
    setLookAhead(lookAhead_);
}

// On the command thread: a longer look-ahead arriving at audio time then
// fits without allocating. Refused (memory short): the rings grow as needed.
void Compressor::reserveLongest() {
    // The second reserve can fail after the first has succeeded, so the two capacities may differ;
    // setLookAhead therefore checks both.
    const size_t longest = size_t(largestBuffer(rate_));
    try {
        delayed_.reserve(longest);
        levels_.reserve(longest);
    } catch (const std::bad_alloc&) {
    }
}

void Compressor::setLookAhead(float seconds) {
    // At least one sample, since the length is used as a modulus; 0.3 s at 44100 Hz gives 13230.
    const double samples = std::max(1.0, std::trunc(double(seconds * rate_)));
    if (samples > double(delayed_.size())) {
        try {
            // Thrown by hand so that a length over the limit ends in the same error text as a
            // failed allocation.
            if (samples > double(largestBuffer(rate_))) throw std::bad_alloc();
            // Within the reserved capacity assign allocates nothing. Both rings restart from
            // zeros, so the delayed sound is lost when they grow.
            if (samples <= double(delayed_.capacity()) && samples <= double(levels_.capacity())) {
                delayed_.assign(size_t(samples), 0.0f);
                levels_.assign(size_t(samples), 0.0f);
            } else {
                // Both new rings are built before either is swapped in: if the second allocation
                // fails, the old pair is still whole.
                std::vector<float> delayed(size_t(samples), 0.0f), levels(size_t(samples), 0.0f);
                delayed_.swap(delayed);
                levels_.swap(levels);
            }
        } catch (const std::bad_alloc&) {
            throw QelError("compressor:: 7th input: not enough memory available for this look-ahead time.");
        }
    }
    lookAhead_ = seconds;
    length_ = int(samples);
    pos_ %= length_;
}

bool Compressor::kin(float value, int index) {
    switch (index) {
        case 0:
            if (!(value >= 0.0f)) return refusal::refuse("compressor:: 1st input: the threshold can't be negative.");
            threshold_ = value;
            break;
        case 1:
            // Together with the check on the third input this keeps the low knee at or below the
            // high one. The negated form also refuses NaN.
            if (!(value >= threshold_)) return refusal::refuse("compressor:: 2nd input: the loknee can't be lower than the threshold.");
            if (value > highKnee_) return refusal::refuse("compressor:: 2nd input: the loknee can't be higher than the hiknee");
            lowKnee_ = value;
            break;
        case 2:
            if (!(value >= lowKnee_)) return refusal::refuse("compressor:: 3rd input: the hiknee can't be lower than the loknee.");
            highKnee_ = value;
            break;
        case 3:
            if (value == 0.0f || std::isnan(value))
                return refusal::refuse("compressor:: 4th input: the ratio can't be zero (it can be negative).");
            ratio_ = value;
            break;
        case 4:
            if (!(value > 0.0f)) return refusal::refuse("compressor:: 5th input: the attack time can't be negative or zero.");
            attack_ = value;
            break;
        case 5:
            // Zero is allowed, because process raises the release to at least one sample.
            if (!(value >= 0.0f)) return refusal::refuse("compressor:: 6th input: the release time can't be negative.");
            release_ = value;
            break;
        case 6:
            if (!(value > 0.0f)) return refusal::refuse("compressor:: 7th input: the look-ahead time can't be negative or zero.");
            setLookAhead(value);
            break;
        default: break;
    }
    return false;
}

// The output level rises by 1/ratio dB per dB of envelope above the middle of
// the knees (a negative ratio makes it fall): a gain reduction, continuous
// in the envelope, that is 0 dB for a ratio of 1.
float Compressor::kneeGain(float envelope, float lowKnee, float highKnee, float ratio) {
    const float middle = 0.5f * (lowKnee + highKnee);
    const float gainDb = (1.0f - 1.0f / ratio) * (middle - envelope);
    return std::exp(gainDb * kNepersPerDecibel);
}

void Compressor::process(float** ins, float** outs) {
    const float* signal = ins[0];
    const float* detector = ins[1];
    float* out = outs[0];
    float* delayed = delayed_.data();
    float* levels = levels_.data();
    // Times shorter than a sample would overshoot the level they move to.
    const float attackSamples = std::max(attack_ * rate_, 1.0f);
    const float releaseSamples = std::max(release_ * rate_, 1.0f);
    const float lookAheadSamples = lookAhead_ * rate_;
    float envelope = envelope_, rate = envelopeRate_, gain = gain_, releaseThreshold = releaseThreshold_;
    int pos = pos_;
    for (int i = 0; i < buffersize; ++i) {
        // Read before write: the slot still holds the sample from length_ samples ago.
        const float y = delayed[pos];
        delayed[pos] = signal[i];
        // Silence gives minus infinity. It fails the comparisons below that would put it into the
        // rate, so the envelope stays finite.
        const float level = 20.0f * std::log10(std::fabs(detector[i])) + 90.0f;
        const float leaving = levels[pos];
        levels[pos] = level;
        if (++pos == length_) pos = 0;

        if (leaving > envelope) {
            // Recomputed while the leaving level is above the envelope, so the steps shrink as the
            // gap closes. An attack of 441 samples and a gap of 44.1 dB start at 0.1 dB per
            // sample.
            rate = (leaving - envelope) / attackSamples;
        } else {
            releaseThreshold = std::max(lookAheadSamples * rate, 0.0f);
        }
        // Runs after the attack branch and can override its rate. When neither sets a rate, the
        // last one stays and the envelope goes on in a straight line.
        if (level > releaseThreshold && level < leaving) rate = (level - leaving) / releaseSamples;
        envelope = std::max(envelope + rate, 0.0f);

        // An envelope equal to the threshold matches neither branch and keeps the previous gain.
        // With the threshold at 0 and the envelope floored at 0, the gate therefore never closes.
        if (envelope < threshold_) {
            gain = 0.0f;
        } else if (envelope > threshold_) {
            gain = envelope < lowKnee_ || envelope < highKnee_ ? 1.0f : kneeGain(envelope, lowKnee_, highKnee_, ratio_);
        }
        out[i] = gain * y;
    }
    envelope_ = envelope;
    envelopeRate_ = rate;
    gain_ = gain;
    releaseThreshold_ = releaseThreshold;
    pos_ = pos;
}

void Compressor::setsamplerate(int samplesPerSecond) {
    rate_ = float(samplesPerSecond);
    reserveLongest();
    try {
        // The look-ahead is kept in seconds, so its length follows the rate: 0.3 s is 14400
        // samples at 48000 Hz. rate_ has to be set before this.
        setLookAhead(lookAhead_);
    } catch (const QelError&) {
        // The rings there are stay; the look-ahead is shorter than asked.
        length_ = int(delayed_.size());
        pos_ %= length_;
    }
}

void Compressor::reset() {
    std::fill(delayed_.begin(), delayed_.end(), 0.0f);
    // Zero is also the envelope's floor, so cleared levels leaving the ring start no attack.
    std::fill(levels_.begin(), levels_.end(), 0.0f);
    pos_ = 0;
    envelope_ = 0.0f;
    envelopeRate_ = 0.0f;
    // Starts at 1 because process holds this gain for as long as the envelope equals the
    // threshold.
    gain_ = 1.0f;
    releaseThreshold_ = 0.0f;
}

}  // namespace dynamics
