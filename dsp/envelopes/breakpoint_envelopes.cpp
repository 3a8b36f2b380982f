// `kline` and `kexpon` give one value per trigger (a block of time each);
// `aline` and `aexpon` one per sample. A text command sets the breakpoint
// list, control input 0 starts a segment.
#include <algorithm>

#include "dsp/envelopes/breakpoints.h"
#include "dsp/envelopes/envelopes.h"
#include "dsp/envelopes/variant_commands.h"

namespace envelopes {
namespace {

// The entries follow the member order of BreakpointTexts. The last two are null because setList()
// reads them only for exponential shapes; the two linear types never reach them.
const BreakpointTexts kKlineTexts = {
    "kline: there is an even number of initial parameters.",
    "kline: there are less then 3 initial parameters.",
    "kline: a given duration parameter is negative.",
    "kline: 1st input: this startpoint does not exist.",
    nullptr,
    nullptr,
};
const BreakpointTexts kAlineTexts = {
    "aline: there is an even number of initial parameters.",
    "aline: there are less then 3 initial parameters.",
    "aline: a given duration parameter is negative.",
    "aline: 1st input: this startpoint does not exist.",
    nullptr,
    nullptr,
};
const BreakpointTexts kKexponTexts = {
    "kexpon: there is an even number of initial parameters.",
    "kexpon: there are less then 3 initial parameters.",
    "kexpon: a given duration parameter is negative.",
    "kexpon: 1st input: this startpoint does not exist.",
    "kexpon: there is an envelope-point which is zero.",
    "kexpon: at least one envelope-point has another sign than the other ones; the envelope can be only positive or "
    "only negative.",
};
const BreakpointTexts kAexponTexts = {
    "aexpon: there is an even number of initial parameters.",
    "aexpon: there are less then 3 initial parameters.",
    "aexpon: a given duration parameter is negative.",
    "aexpon: 1st input: this startpoint does not exist.",
    "aexpon: there is an envelope-point which is zero.",
    "aexpon: at least one envelope-point has another sign than the other ones; the envelope can be only positive or "
    "only negative.",
};

// Each read of output 0 moves the segment walk on by one block of time. Output 1 reports the
// number of a segment that has just ended, so it depends on output 0 being read first.
class ControlEnvelope final : public PatchObject {
public:
    ControlEnvelope(const BreakpointTexts& texts, bool exponential) : segments_(texts, exponential) {
        kins = 2;
        kouts = 2;
        updateStep();
    }

    bool kin(float value, int index) override {
        // A start only moves the walk and sends nothing by itself. Input 1 is the trigger and
        // answers true whatever its value.
        if (index == 0) segments_.start(value);
        return index == 1;
    }

    bool kout(float* value, int index) override {
        if (index == 0) {
            *value = segments_.next();
            // Asked straight after next(), because the following next() already moves on and the
            // end would be missed. With "0 0.5 1 0.25 0" this gives 1, then 2. A value that ends
            // no segment leaves an unread number in place.
            if (const int ending = segments_.endingSegment()) pendingSegment_ = ending;
            return true;
        }
        if (index == 1 && pendingSegment_ != 0) {
            *value = float(pendingSegment_);
            // Cleared once read, so each segment end leaves output 1 a single time.
            pendingSegment_ = 0;
            return true;
        }
        return false;
    }

    void setbuffersize(int samples) override {
        buffersize = samples;
        // The step depends on block size and rate, so a change of either must recompute it: 512
        // samples at 44100 Hz make about 11.6 ms.
        updateStep();
    }
    void setsamplerate(int rate) override {
        // updateStep() divides by the rate, so zero and negative rates leave the old one in force.
        if (rate <= 0) return;
        rate_ = float(rate);
        updateStep();
    }

    bool conversate(char* text) override {
        // "_UP" and "_DWN" must not reach setList(): such a word would read as the single number 0
        // and be thrown out as too short a list.
        if (!isVariantCommand(text)) segments_.setList(text);
        return false;
    }

private:
    void updateStep() { segments_.setTimeStep(double(buffersize) / rate_); }

    Breakpoints segments_;
    float rate_ = 44100.0f;
    int pendingSegment_ = 0;
};

class AudioEnvelope final : public PatchObject {
public:
    AudioEnvelope(const BreakpointTexts& texts, bool exponential) : segments_(texts, exponential) {
        kins = 1;
        aouts = 1;
        updateStep();
    }

    bool kin(float value, int index) override {
        if (index == 0) segments_.start(value);
        return false;
    }

    void process(float**, float** outs) override {
        float* out = outs[0];
        int j = 0;
        while (j < buffersize && !segments_.finished()) out[j++] = segments_.next();
        // Covers the rest of a block in which the last segment ended, and the whole block when
        // nothing was started. With j at buffersize it fills nothing.
        std::fill(out + j, out + buffersize, 0.0f);
    }

    bool isAudioSource() override { return true; }
    void setsamplerate(int rate) override {
        if (rate <= 0) return;
        rate_ = float(rate);
        updateStep();
    }

    bool conversate(char* text) override {
        if (!isVariantCommand(text)) segments_.setList(text);
        return false;
    }

private:
    // The step is one sample long whatever the block size, so only a rate change has to renew it.
    void updateStep() { segments_.setTimeStep(1.0 / rate_); }

    Breakpoints segments_;
    float rate_ = 44100.0f;
};

}  // namespace

// Breakpoints keeps a reference to the texts, not a copy, so they must outlive the object; the
// constants at namespace scope do.
std::unique_ptr<PatchObject> makeKline(const ObjectContext&) {
    return std::make_unique<ControlEnvelope>(kKlineTexts, false);
}
std::unique_ptr<PatchObject> makeKexpon(const ObjectContext&) {
    return std::make_unique<ControlEnvelope>(kKexponTexts, true);
}
std::unique_ptr<PatchObject> makeAline(const ObjectContext&) {
    return std::make_unique<AudioEnvelope>(kAlineTexts, false);
}
std::unique_ptr<PatchObject> makeAexpon(const ObjectContext&) {
    return std::make_unique<AudioEnvelope>(kAexponTexts, true);
}

}  // namespace envelopes
