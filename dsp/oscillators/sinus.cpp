// `sinus`: a second-order recursive sine in 64-bit arithmetic. A new
// frequency re-derives the previous sample from the current one, so the
// wave continues without a jump and with its amplitude brought back to 1.
#include <algorithm>
#include <cmath>

#include "dsp/common/constants.h"
#include "dsp/oscillators/oscillators.h"

namespace oscillators {
namespace {

class Sinus final : public PatchObject {
public:
    Sinus() {
        kins = 1;
        aouts = 1;
        setCoefficients();
        y1_ = 0.9991 * std::sin(-w_);
        y2_ = 0.9991 * std::sin(-2.0 * w_);
    }

    bool kin(float value, int index) override {
        // A frequency that is not finite would leave the recursion at NaN for good.
        if (index == 0 && std::isfinite(value) && double(value) != frequency_) applyFrequency(value);
        return false;
    }

    void process(float**, float** outs) override {
        float* out = outs[0];
        double y1 = y1_;
        double y2 = y2_;
        for (int j = 0; j < buffersize; ++j) {
            const double y = c_ * y1 - y2;
            y2 = y1;
            y1 = y;
            out[j] = float(y);
        }
        y1_ = y1;
        y2_ = y2;
    }

    bool isAudioSource() override { return true; }

    // The frequency is applied again, lowered by 0.0001 Hz, always recomputing:
    // near the top of the audio range the lowered value rounds back to the
    // stored one as a float and would otherwise leave the old coefficients.
    void setsamplerate(int rate) override {
        if (rate <= 0) return;
        radiansPerHz_ = dsp::kTwoPi / rate;
        applyFrequency(float(frequency_ - 0.0001));
    }

private:
    void setCoefficients() {
        w_ = radiansPerHz_ * frequency_;
        c_ = 2.0 * std::cos(w_);
    }

    void applyFrequency(float value) {
        frequency_ = std::fabs(double(value));
        setCoefficients();
        y1_ = std::clamp(y1_, -0.9999, 0.9999);
        const double angle = std::asin(y1_);
        y2_ = y2_ > y1_ ? std::sin(angle + w_) : std::sin(angle - w_);  // falling or rising
    }

    double frequency_ = 440.0;
    double radiansPerHz_ = dsp::kTwoPi / 44100.0;
    double w_ = 0.0;
    double c_ = 2.0;
    double y1_ = 0.0;
    double y2_ = 0.0;
};

}  // namespace

std::unique_ptr<PatchObject> makeSinus(const ObjectContext&) { return std::make_unique<Sinus>(); }

}  // namespace oscillators
