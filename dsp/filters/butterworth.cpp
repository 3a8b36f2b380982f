/*
 * Filters audio with a second-order Butterworth section whose type is fixed at construction.
 * Setting a frequency only stores a limited target; process moves the current frequency towards it
 * block by block, recomputing the coefficients before it filters, whereas a bandwidth takes effect
 * at once. In control mode process does nothing: kout filters the last value received and jumps
 * straight to the target. Both modes share one history of two inputs and two outputs.
 */
#include "dsp/filters/butterworth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/common/constants.h"
#include "dsp/filters/guarded_section.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace filters {

namespace {
constexpr float kGlideStep = 2000.0f;   // Hz per block
constexpr float kLowestFrequency = 10.0f;
constexpr float kNyquistMargin = 10.0f;
constexpr float kLowestBandwidth = 5.0f;
constexpr float kBandEdgeMargin = 40.0f;
const double kSqrt2 = std::sqrt(2.0);
}  // namespace

ButterworthFilter::ButterworthFilter(ButterworthType type) : type_(type) {
    ains = 1;
    aouts = 1;
    kins = hasBandwidth() ? 2 : 1;
    computeCoefficients();
}

bool ButterworthFilter::setFrequency(float value) {
    if (value < 0.0f) return refusal::refuse("Error: the cut-off frequency can't be negative.");
    // The request is kept unlimited so that setsamplerate can limit it afresh: 30000 Hz becomes
    // 22040 at a rate of 44100, but is met in full at 96000.
    rawFrequency_ = value;
    target_ = value >= kLowestFrequency ? std::min(value, rate_ * 0.5f - kNyquistMargin) : kLowestFrequency;
    pending_ = true;
    return true;
}

bool ButterworthFilter::setBandwidth(float value) {
    if (value < 0.0f) return refusal::refuse("Error: the bandwidth parameter can't be negative.");
    rawBandwidth_ = value;
    float bandwidth = value;
    if (!(value >= kLowestBandwidth)) {
        bandwidth = kLowestBandwidth;
    } else if (value + target_ > rate_ * 0.5f - kBandEdgeMargin) {
        // The whole bandwidth has to fit between the target and 40 Hz below Nyquist: at 44100 Hz
        // with a target of 20000 at most 2010 is left.
        bandwidth = rate_ * 0.5f - target_ - kBandEdgeMargin;
    }
    // Close to the Nyquist frequency the limit above goes negative, which
    // would put the band-pass poles outside the unit circle.
    bandwidth_ = std::max(bandwidth, kLowestBandwidth);
    computeCoefficients();
    return true;
}

void ButterworthFilter::computeCoefficients() {
    const double r = rate_;
    const double f = current_;
    const double bw = bandwidth_;
    const double pi = dsp::kPi;
    double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    switch (type_) {
        case ButterworthType::LowPass: {
            // The lower frequency limit keeps the tangent away from zero. At a quarter of the
            // sample rate k is 1, so a0 is about 0.293, b1 is 0 and b2 about 0.172, which gives a
            // gain of 1 at 0 Hz.
            const double k = 1.0 / std::tan(pi * f / r);
            a0 = 1.0 / (1.0 + kSqrt2 * k + k * k);
            a1 = 2.0 * a0;
            a2 = a0;
            b1 = 2.0 * (1.0 - k * k) * a0;
            b2 = (1.0 - kSqrt2 * k + k * k) * a0;
            break;
        }
        case ButterworthType::HighPass: {
            const double k = std::tan(pi * f / r);
            a0 = 1.0 / (1.0 + kSqrt2 * k + k * k);
            a1 = -2.0 * a0;
            a2 = a0;
            b1 = 2.0 * (k * k - 1.0) * a0;
            b2 = (1.0 - kSqrt2 * k + k * k) * a0;
            break;
        }
        case ButterworthType::BandPass: {
            const double k = 1.0 / std::tan(pi * bw / r);
            const double d = 2.0 * std::cos(2.0 * pi * f / r);
            a0 = 1.0 / (1.0 + k);
            a1 = 0.0;
            a2 = -a0;
            b1 = -k * d * a0;
            b2 = (k - 1.0) * a0;
            break;
        }
        case ButterworthType::BandStop: {
            const double k = std::tan(pi * bw / r);
            const double d = 2.0 * std::cos(2.0 * pi * f / r);
            a0 = 1.0 / (1.0 + k);
            a1 = -a0 * d;
            a2 = a0;
            b1 = -d * a0;
            b2 = (1.0 - k) * a0;
            break;
        }
    }
    c_ = {float(a0), float(a1), float(a2), float(b1), float(b2)};
}

void ButterworthFilter::glide() {
    const float distance = target_ - current_;
    // From 1000 to 5500 the blocks use 3000, 5000 and 5500. A distance of exactly 2000 reaches the
    // target but leaves pending_ set; the next block finds a distance of 0 and clears it.
    if (std::fabs(distance) >= kGlideStep) {
        current_ += distance > 0.0f ? kGlideStep : -kGlideStep;
    } else {
        current_ = target_;
        pending_ = false;
    }
    computeCoefficients();
}

bool ButterworthFilter::kin(float value, int index) {
    if (index == 0) {
        setFrequency(value);
    } else if (index == 1 && hasBandwidth()) {
        setBandwidth(value);
    } else if (controlMode_ && index == signalInput()) {
        // Only a signal value returns true; the settings change the filter without asking for an
        // output.
        controlValue_ = value;
        return true;
    }
    return false;
}

bool ButterworthFilter::kout(float* value, int index) {
    if (!controlMode_ || index != 0) return false;
    // process returns before gliding in control mode, so a waiting frequency has to be taken over
    // here.
    if (pending_) {
        current_ = target_;
        pending_ = false;
        computeCoefficients();
    }
    const double x = controlValue_;
    const double y = c_.a0 * x + c_.a1 * x1_ + c_.a2 * x2_ - c_.b1 * y1_ - c_.b2 * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    *value = float(y);
    return true;
}

void ButterworthFilter::filterBlock(const float* in, float* out, int count) {
    runGuardedSection(in, out, count, c_.a0, c_.a1, c_.a2, c_.b1, c_.b2, x1_, x2_, y1_, y2_);
}

void ButterworthFilter::process(float** ins, float** outs) {
    if (controlMode_) return;
    if (pending_) glide();
    filterBlock(ins[0], outs[0], buffersize);
}

void ButterworthFilter::setsamplerate(int samplesPerSecond) {
    rate_ = float(samplesPerSecond);
    // A lower rate may leave the gliding frequency above the new Nyquist
    // limit, where the coefficients would be unstable until the glide ends.
    current_ = std::min(current_, rate_ * 0.5f - kNyquistMargin);
    // The frequency goes first, because setBandwidth measures its limit from target_. It also
    // recomputes the coefficients, which setFrequency does not, hence the else for types without a
    // bandwidth.
    setFrequency(rawFrequency_);
    if (hasBandwidth()) setBandwidth(rawBandwidth_);
    else computeCoefficients();
}

void ButterworthFilter::reset() {
    x1_ = x2_ = y1_ = y2_ = 0.0;
}

bool ButterworthFilter::conversate(char* text) {
    if (std::strcmp(text, "_UP") == 0 && !controlMode_) {
        controlMode_ = true;
        ains = 0;
        aouts = 0;
        // The signal now arrives on a control input placed after the settings.
        kins = signalInput() + 1;
        kouts = 1;
    } else if (std::strcmp(text, "_DWN") == 0 && controlMode_) {
        controlMode_ = false;
        ains = 1;
        aouts = 1;
        kins = signalInput();
        kouts = 0;
    }
    return false;
}

}  // namespace filters
