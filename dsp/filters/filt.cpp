/*
 * Turns the five settings into a normalised second-order section and runs it over each block.
 * `kin` and `setsamplerate` store values and mark the coefficients stale, and `process` recomputes
 * them before it filters. The recursion's memory outlives a change of settings, so the sound
 * continues through it; only `reset` clears it.
 */
#include "dsp/filters/filt.h"

#include <algorithm>
#include <cmath>

#include "dsp/common/constants.h"
#include "dsp/filters/guarded_section.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace filters {

namespace {
constexpr float kLowestFrequency = 1.0f;
constexpr float kHighestFrequency = 22000.0f;
constexpr float kLowestQ = 0.001f;
// Above half the rate the cookbook sine turns negative and the poles leave
// the unit circle; rates below 44100 Hz would otherwise reach that region.
constexpr double kHighestFractionOfRate = 0.4999;
}  // namespace

Filt::Filt() {
    ains = 1;
    aouts = 1;
    kins = 5;
}

bool Filt::kin(float value, int index) {
    stale_ = true;  // even for a value refused below
    switch (index) {
        case 0: {
            const float f = std::fabs(value);
            // NaN fails both comparisons and becomes 1 Hz. The rate plays no part here; its limit
            // is applied when the coefficients are computed.
            frequency_ = f > kHighestFrequency ? kHighestFrequency : (f >= kLowestFrequency ? f : kLowestFrequency);
            break;
        }
        case 1: {
            // An input of 8 means a Q of 1. The floor keeps the later division by `q_` finite, for
            // NaN too.
            const float q = std::fabs(value) * 0.125f;
            q_ = q >= kLowestQ ? q : kLowestQ;
            break;
        }
        case 2:
            // The negated test also refuses NaN. Fractions are cut off, so 5.9 selects type 5.
            if (!(value >= 0.0f && value <= 6.0f)) return refusal::refuse("filt:: 3rd input: type must between 0 and 6");
            type_ = int(value);
            break;
        case 3:
            if (std::isfinite(value)) gainDb_ = value;
            break;
        case 4:
            if (!(value > 0.0001f && value <= 50.0f))
                return refusal::refuse("filt:: 5th input: steepness must be between 0 and 50");
            // The scale maps 50 to 2.5 and 0.6 to the default 0.03. The value must stay positive
            // because the shelf formula divides by it.
            steepness_ = value * 0.05f;
            break;
        default: break;
    }
    return false;
}

void Filt::computeCoefficients() {
    // The square root of the linear gain: 6 dB gives about 1.41. Numerator and denominator each
    // contribute one factor, so the full gain is a squared.
    const double a = std::sqrt(std::pow(10.0, double(gainDb_) * 0.05));
    // At 8000 Hz a setting of 22000 Hz is brought down to 3999.2 Hz; `frequency_` keeps the
    // setting, so a higher rate restores it.
    const double f = std::min(double(frequency_), kHighestFractionOfRate * rate_);
    const double w0 = dsp::kTwoPi * f / rate_;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    const double alpha = s / (2.0 * q_);
    double b0, b1, b2, a0, a1, a2;
    switch (type_) {
        case 0:
            b0 = (1.0 - c) / 2.0; b1 = 1.0 - c; b2 = (1.0 - c) / 2.0;
            a0 = 1.0 + alpha; a1 = -2.0 * c; a2 = 1.0 - alpha;
            break;
        case 1:
            b0 = (1.0 + c) / 2.0; b1 = -(1.0 + c); b2 = (1.0 + c) / 2.0;
            a0 = 1.0 + alpha; a1 = -2.0 * c; a2 = 1.0 - alpha;
            break;
        case 2:
            b0 = alpha; b1 = 0.0; b2 = -alpha;
            a0 = 1.0 + alpha; a1 = -2.0 * c; a2 = 1.0 - alpha;
            break;
        case 3:
            b0 = 1.0; b1 = -2.0 * c; b2 = 1.0;
            a0 = 1.0 + alpha; a1 = -2.0 * c; a2 = 1.0 - alpha;
            break;
        case 4:
        case 5: {
            // At 40 dB a is 10, so the radicand is 101 / steepness - 81 and stays positive only
            // below a steepness of about 1.25.
            const double radicand = (a * a + 1.0) / steepness_ - (a - 1.0) * (a - 1.0);
            // A steepness too large for the gain has no real shelf; keep the
            // section that is running rather than filling it with NaN.
            if (!(radicand > 0.0)) return;
            const double beta = s * std::sqrt(radicand);
            // Type 4 has gain 1 at zero frequency and a squared at half the rate; type 5 swaps the
            // two ends.
            if (type_ == 4) {
                b0 = a * ((a + 1.0) + (a - 1.0) * c + beta);
                b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c);
                b2 = a * ((a + 1.0) + (a - 1.0) * c - beta);
                a0 = (a + 1.0) - (a - 1.0) * c + beta;
                a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c);
                a2 = (a + 1.0) - (a - 1.0) * c - beta;
            } else {
                b0 = a * ((a + 1.0) - (a - 1.0) * c + beta);
                b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c);
                b2 = a * ((a + 1.0) - (a - 1.0) * c - beta);
                a0 = (a + 1.0) + (a - 1.0) * c + beta;
                a1 = -2.0 * ((a - 1.0) + (a + 1.0) * c);
                a2 = (a + 1.0) + (a - 1.0) * c - beta;
            }
            break;
        }
        default:
            // At 0 dB a is 1, numerator and denominator match, and the section passes the signal
            // unchanged.
            b0 = 1.0 + alpha * a; b1 = -2.0 * c; b2 = 1.0 - alpha * a;
            a0 = 1.0 + alpha / a; a1 = -2.0 * c; a2 = 1.0 - alpha / a;
            break;
    }
    // Dividing by a0 lets the recursion run without a gain on its output term. Rounding to float
    // happens only here.
    c_ = {float(b0 / a0), float(b1 / a0), float(b2 / a0), float(a1 / a0), float(a2 / a0)};
}

void Filt::process(float** ins, float** outs) {
    if (stale_) {
        computeCoefficients();
        stale_ = false;
    }
    runGuardedSection(ins[0], outs[0], buffersize, c_.b0, c_.b1, c_.b2, c_.a1, c_.a2, x1_, x2_, y1_, y2_);
}

void Filt::setsamplerate(int samplesPerSecond) {
    rate_ = float(samplesPerSecond);
    stale_ = true;
}

void Filt::reset() { x1_ = x2_ = y1_ = y2_ = 0.0; }

}  // namespace filters
