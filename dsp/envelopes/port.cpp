// `port`: glides towards the latest input value with a half-time; each value
// received advances the glide by one block of time.
#include <cmath>

#include "dsp/envelopes/envelopes.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"

namespace envelopes {
namespace {

class Port final : public PatchObject {
public:
    Port() {
        kins = 2;
        kouts = 1;
    }

    bool kin(float value, int index) override {
        if (index == 0) {
            target_ = value;
            if (first_) {  // no glide up from 0 to the first value
                first_ = false;
                start_ = current_ = latched_ = value;
            }
            return true;
        }
        if (index == 1) {
            // A negative half-time would make the glide run away from its target.
            if (value < 0.0f) return refusal::refuse("port:: 2nd input: the half-time can't be negative.");
            halfTime_ = value;
        }
        return false;
    }

    bool kout(float* value, int index) override {
        if (index != 0) return false;
        if (target_ != latched_) {
            start_ = current_;
            latched_ = target_;
            elapsed_ = 0.0;
        }
        if (current_ != latched_) {
            elapsed_ += blockDuration_;
            const double remaining = std::exp2(-elapsed_ / halfTime_);
            // Arrived once the remaining part underflows: land exactly on the target.
            current_ = remaining > 0.0 ? float(start_ + (1.0 - remaining) * (double(latched_) - start_)) : latched_;
        }
        *value = current_;
        return true;
    }

    void setbuffersize(int samples) override {
        buffersize = samples;
        blockDuration_ = double(buffersize) / rate_;
    }
    void setsamplerate(int rate) override {
        if (rate <= 0) return;
        rate_ = float(rate);
        blockDuration_ = double(buffersize) / rate_;
    }

private:
    float target_ = 0.0f;
    float latched_ = 0.0f;
    float start_ = 0.0f;
    float current_ = 0.0f;
    double elapsed_ = 0.0;
    float halfTime_ = 0.0f;
    bool first_ = true;
    float rate_ = 44100.0f;
    double blockDuration_ = 512.0 / 44100.0;
};

}  // namespace

std::unique_ptr<PatchObject> makePort(const ObjectContext&) { return std::make_unique<Port>(); }

}  // namespace envelopes
