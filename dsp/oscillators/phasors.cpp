// `kphasor` and `aphasor`: phase ramps from 0 up to 1, one step per trigger
// (a block's worth) or one per sample. The first value is always 0.
#include "dsp/oscillators/oscillator_support.h"
#include "dsp/oscillators/oscillators.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace oscillators {
namespace {

// The ramp both phasors share. Until the first output the phase sits one step
// below 0, so the first value is 0 whatever rate, block size or frequency came first.
class Ramp {
public:
    // Whole cycles do not move a phase, so only the fraction is kept: 5.12 cycles per step becomes
    // 0.12. A step that is not finite becomes 0, which holds the ramp still.
    void setStep(float cyclesPerStep) {
        step_ = fractionOf(cyclesPerStep);
        // Repeated for every change before the first output. Once started, the phase is left
        // alone, so a new frequency bends the ramp without a jump.
        if (!started_) phase_ = -step_;
    }
    float next() {
        started_ = true;
        phase_ += step_;
        // Phase and step are both below 1, so their sum is below 2 and one subtraction is enough:
        // 0.9 + 0.25 gives 0.15.
        if (phase_ >= 1.0f) phase_ -= 1.0f;
        return phase_;
    }

private:
    float step_ = 0.0f;
    float phase_ = 0.0f;
    bool started_ = false;
};

class Kphasor final : public PatchObject {
public:
    Kphasor() {
        kins = 2;
        kouts = 1;
        // Sets the step for the default 1 Hz; without it the ramp would stay at 0 until some
        // setter ran.
        update();
    }

    bool kin(float value, int index) override {
        if (index == 0) {
            if (value < 0.0f)
                return refusal::refuse("kphasor: the MPEG4 SA implementation does not allow negative frequency's; "
                               "multiply the output with -1 to do this.");
            frequency_ = value;
            update();
            return false;
        }
        // Input 1 is the trigger. Its value is not read, and only this input returns true.
        return index == 1;
    }

    // Every read of output 0 advances the ramp, so two reads for one trigger would move it two
    // steps.
    bool kout(float* value, int index) override {
        if (index != 0) return false;
        *value = ramp_.next();
        return true;
    }

    void setbuffersize(int samples) override {
        buffersize = samples;
        update();
    }
    void setsamplerate(int rate) override {
        // The rate is a divisor in update(), so zero and negative rates leave the former one in
        // force.
        if (rate <= 0) return;
        rate_ = float(rate);
        update();
    }

private:
    // Cycles per block: 64 samples at 441 Hz and 44100 give 0.64, so the block size matters here
    // as much as the rate.
    void update() { ramp_.setStep(float(buffersize) * frequency_ / rate_); }

    Ramp ramp_;
    float frequency_ = 1.0f;
    float rate_ = 44100.0f;
};

class Aphasor final : public PatchObject {
public:
    Aphasor() {
        kins = 1;
        aouts = 1;
        update();
    }

    bool kin(float value, int index) override {
        if (index != 0) return false;
        if (value < 0.0f)
            return refusal::refuse("aphasor: the MPEG4 SA implementation does not allow negative frequency's; "
                           "multiply the output with -1 to do this.");
        frequency_ = value;
        update();
        return false;
    }

    void process(float**, float** outs) override {
        float* out = outs[0];
        for (int j = 0; j < buffersize; ++j) out[j] = ramp_.next();
    }

    bool isAudioSource() override { return true; }
    void setsamplerate(int rate) override {
        if (rate <= 0) return;
        rate_ = float(rate);
        update();
    }

private:
    // Cycles per sample: 441 Hz at 44100 gives 0.01, whatever the block size.
    void update() { ramp_.setStep(frequency_ / rate_); }

    Ramp ramp_;
    float frequency_ = 1.0f;
    float rate_ = 44100.0f;
};

}  // namespace

std::unique_ptr<PatchObject> makeKphasor(const ObjectContext&) { return std::make_unique<Kphasor>(); }
std::unique_ptr<PatchObject> makeAphasor(const ObjectContext&) { return std::make_unique<Aphasor>(); }

}  // namespace oscillators
