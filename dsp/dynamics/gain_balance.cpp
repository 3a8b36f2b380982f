/*
 * Measures RMS levels over rings of past samples and multiplies each block by a gain derived from
 * them. Gain works out a new factor per block and applies it evenly, while Balance updates its
 * factor when a window fills and ramps towards it. In both, kin turns seconds into a ring length,
 * and process relies on length_ matching the ring and pos_ staying below it. Levels are taken
 * before output is written, so a block can be processed in place.
 */
#include "dsp/dynamics/gain_balance.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/dynamics/window.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace dynamics {

namespace {
constexpr float kGlideStep = 1.0f / 512.0f;  // of the gain difference, per sample
constexpr float kBalanceExtraTime = 0.1f;    // seconds added to every balance window
}  // namespace

Gain::Gain() : ring_(512, 0.707f) {
    ains = 1;
    aouts = 1;
    kins = 2;
    // Ten seconds at 44100 is 441000 samples; with that room reserved, a later kin can resize the
    // ring without allocating.
    reserveRing(ring_, kLongestWindow, float(rate_));
}

void Gain::makeWindow(int64_t length, float fill) {
    try {
        refillRing(ring_, length, fill);
        length_ = int(length);
    } catch (const std::bad_alloc&) {
        // refillRing leaves the old ring in place when it throws. Two samples are a fallback that
        // keeps length_ and the ring in step.
        ring_.assign(2, fill);
        length_ = 2;
    }
    // The old position could lie past the end of a shorter window.
    pos_ = 0;
}

bool Gain::kin(float value, int index) {
    if (index == 0) {
        target_ = value;
    } else if (index == 1) {
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values.
        if (!(value > 0.0f)) return refusal::refuse("gain:: 2nd controlinput: the length must greater than zero.");
        if (value > kLongestWindow)
            return refusal::refuse(
                "gain:: 2nd controlinput: preventing losing performance power: the given value is too big, the size "
                "is in seconds, not in samples.");
        followsBlock_ = false;
        // Filled with the target, so the measured level starts there.
        makeWindow(windowSamples(value, float(rate_)), target_);
    }
    return false;
}

void Gain::process(float** ins, float** outs) {
    const float* in = ins[0];
    float* out = outs[0];
    const int n = buffersize;
    float level;
    if (length_ == n) {
        // The window is exactly this block, so the ring is bypassed.
        level = rootMeanSquare(in, n);
    } else {
        for (int i = 0; i < n; ++i) {
            ring_[size_t(pos_)] = in[i];
            if (++pos_ == length_) pos_ = 0;
        }
        // The sum does not depend on order, so the ring need not be unrolled from pos_.
        level = rootMeanSquare(ring_.data(), length_);
    }
    // Silence would divide by zero, so it gets gain 0. Otherwise a target of 0.707 over a level of
    // 0.0707 gives 10.
    const float g = level != 0.0f && target_ != 0.0f ? target_ / level : 0.0f;
    for (int i = 0; i < n; ++i) out[i] = in[i] * g;
}

void Gain::setbuffersize(int samples) {
    buffersize = samples;
    if (followsBlock_) makeWindow(std::max(samples, 1), 0.0f);
}

void Gain::setsamplerate(int samplesPerSecond) {
    // Must come before rate_ is overwritten, as it needs the old rate: 512 samples at 44100 become
    // 557 at 48000.
    const int64_t length = std::max<int64_t>(1, rescaled(length_, rate_, samplesPerSecond));
    rate_ = samplesPerSecond;
    reserveRing(ring_, kLongestWindow, float(rate_));
    makeWindow(length, 0.0f);
}

void Gain::reset() { std::fill(ring_.begin(), ring_.end(), target_); }

Balance::Balance() : signal_(512, 0.0f), comparator_(512, 0.0f) {
    ains = 2;
    aouts = 1;
    kins = 1;
    reserveWindows();
}

// The reservation includes the extra 0.1 s that kin adds, so even a 10 s request fits: 445410
// samples at 44100.
void Balance::reserveWindows() {
    reserveRing(signal_, kLongestWindow + kBalanceExtraTime, rate_);
    reserveRing(comparator_, kLongestWindow + kBalanceExtraTime, rate_);
}

void Balance::setsamplerate(int samplesPerSecond) {
    rate_ = float(samplesPerSecond);
    reserveWindows();
}

void Balance::makeWindows(int64_t length) {
    try {
        if (ringFits(signal_, length) && ringFits(comparator_, length)) {
            signal_.assign(size_t(length), 0.0f);
            comparator_.assign(size_t(length), 0.0f);
        } else {
            // Both rings are built before either is swapped in, so a failure on the second leaves
            // the old pair and length_ consistent.
            std::vector<float> signal = makeRing(length, 0.0f);
            std::vector<float> comparator = makeRing(length, 0.0f);
            signal_.swap(signal);
            comparator_.swap(comparator);
        }
        length_ = int(length);
    } catch (const std::bad_alloc&) {
        // The windows there are stay in use.
    }
    pos_ = 0;
    target_ = 1.0f;
}

bool Balance::kin(float value, int index) {
    if (index != 0) return false;
    if (!(value > 0.0f)) return refusal::refuse("balance:: 1st controlinput: the length parameter can't be negative or zero");
    if (value > kLongestWindow)
        return refusal::refuse(
            "balance:: 1st controlinput: preventing losing performance power: the given value is too big, the size is "
            "in seconds, not in samples.");
    makeWindows(windowSamples(value + kBalanceExtraTime, rate_));
    return false;
}

void Balance::process(float** ins, float** outs) {
    const float* signal = ins[0];
    const float* comparator = ins[1];
    float* out = outs[0];
    const int n = buffersize;
    for (int i = 0; i < n; ++i) {
        signal_[size_t(pos_)] = signal[i];
        comparator_[size_t(pos_)] = comparator[i];
        if (++pos_ == length_) {
            pos_ = 0;
            const float rs = rootMeanSquare(signal_.data(), length_);
            const float rc = rootMeanSquare(comparator_.data(), length_);
            // A silent signal has no usable ratio and gets 1; a silent comparator gives 0 and
            // mutes the output.
            target_ = rs == 0.0f ? 1.0f : rc / rs;
        }
    }
    const float step = (target_ - current_) * kGlideStep;
    float g = current_;
    for (int i = 0; i < n; ++i) {
        // The gain is applied before it is stepped: going from 1 to 2, the first sample still gets
        // 1 and the next 1 + 1/512.
        out[i] = signal[i] * g;
        g += step;
    }
    current_ = target_;
}

void Balance::setbuffersize(int samples) {
    // Compared with the old block size, so it must run before buffersize changes. A window equal
    // to the block is taken to follow it.
    if (length_ == buffersize) makeWindows(std::max(samples, 1));
    buffersize = samples;
}

void Balance::reset() {
    std::fill(signal_.begin(), signal_.end(), 0.0f);
    std::fill(comparator_.begin(), comparator_.end(), 0.0f);
    target_ = 1.0f;
}

}  // namespace dynamics
