// `buzz`: a band-limited pulse, a sum of cosine harmonics whose amplitudes
// fall by the rolloff from one harmonic to the next.
#include <algorithm>
#include <cmath>

#include "dsp/common/constants.h"
#include "dsp/oscillators/oscillator_support.h"
#include "dsp/oscillators/oscillators.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace oscillators {
namespace {

// The most cosines one sample may sum: keeps a huge harmonic count, or one
// derived from a near-zero frequency, from stalling the audio thread.
constexpr double kMostHarmonics = 4096.0;

// Folds a phase into 0 ... 1; 1 itself is kept, as "reduce while above 1" does.
inline float foldCycle(float phase) {
    if (phase > 1.0f || phase < 0.0f) {
        phase -= std::floor(phase);
        if (!(phase >= 0.0f && phase <= 1.0f)) phase = 0.0f;
    } else if (phase != phase) {
        phase = 0.0f;
    }
    return phase;
}

class Buzz final : public PatchObject {
public:
    Buzz() {
        ains = 1;
        aouts = 1;
        kins = 3;
        normalise();
    }

    bool kin(float value, int index) override {
        switch (index) {
        case 0:
            harmonics_ = value;
            normalise();
            return false;
        case 1:
            if (value < 0.0f) return refusal::refuse("buzz:: 2nd controlinput: lowharm can't be negative.");
            lowest_ = value;
            return false;
        case 2:
            rolloff_ = value;
            normalise();
            return false;
        default:
            return false;
        }
    }

    void process(float** ins, float** outs) override {
        const float* frequency = ins[0];
        float* out = outs[0];
        const int count = buffersize;
        int j = 0;
        if (firstSample_ && count > 0) {
            phase_ = foldCycle(phase_ + frequency[0] / rate_);
            out[0] = 0.0f;
            firstSample_ = false;
            j = 1;
        }
        const double firstHarmonic = std::trunc(double(lowest_) + 0.5) + 1.0;
        double terms = termsFrom(firstHarmonic);
        for (; j < count; ++j) {
            const float f = frequency[j];
            if (harmonics_ <= 0.0f && deriveHarmonics(f)) terms = termsFrom(firstHarmonic);
            out[j] = float(sum(firstHarmonic, int(terms)) * factor_);
            phase_ = foldCycle(phase_ + f / rate_);
        }
    }

    void setsamplerate(int rate) override {
        if (rate > 0) rate_ = float(rate);
    }

private:
    double termsFrom(double firstHarmonic) const {
        const double lastHarmonic = std::floor(double(lowest_) + double(harmonics_) - 2.0);
        const double terms = lastHarmonic - firstHarmonic + 1.0;
        return terms > 0.0 ? std::min(terms, kMostHarmonics) : 0.0;
    }

    // The count of harmonics up to half the sample rate, from the first
    // frequency that is usable; the normalisation follows the new count.
    bool deriveHarmonics(float f) {
        const float magnitude = std::fabs(f);
        if (!(magnitude > 0.0f) || !std::isfinite(magnitude)) return false;
        harmonics_ = std::floor(rate_ * 0.5f / magnitude) - (lowest_ - 1.0f);
        normalise();
        return true;
    }

    // (1 - |r|) / (1 - |r|^H); at |r| = 1 its limit 1/H.
    void normalise() {
        const double b = std::fabs(double(rolloff_));
        const double c = std::pow(b, double(harmonics_));
        const double denominator = 1.0 - c;
        if (denominator != 0.0 && std::isfinite(denominator)) factor_ = (1.0 - b) / denominator;
        else factor_ = harmonics_ > 0.0f ? 1.0 / harmonics_ : 0.0;
    }

    // Sum of cos(2 pi k phase) times rolloff^(k - first), by the Chebyshev
    // recurrence cos((k + 1) x) = 2 cos x cos(k x) - cos((k - 1) x).
    double sum(double firstHarmonic, int terms) const {
        if (terms <= 0) return 0.0;
        const double x = dsp::kTwoPi * phase_;
        const double twoCos = 2.0 * std::cos(x);
        double previous = std::cos((firstHarmonic - 1.0) * x);
        double current = std::cos(firstHarmonic * x);
        double weight = 1.0;
        double total = 0.0;
        for (int t = 0; t < terms; ++t) {
            total += current * weight;
            weight *= rolloff_;
            const double next = twoCos * current - previous;
            previous = current;
            current = next;
        }
        return total;
    }

    float harmonics_ = 10.0f;
    float lowest_ = 0.0f;
    float rolloff_ = 0.6f;
    double factor_ = 1.0;
    float phase_ = 0.0f;  // fraction of a cycle
    float rate_ = 44100.0f;
    bool firstSample_ = true;
};

}  // namespace

std::unique_ptr<PatchObject> makeBuzz(const ObjectContext&) { return std::make_unique<Buzz>(); }

}  // namespace oscillators
