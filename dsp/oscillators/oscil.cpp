// `oscil`: reads a table as one period, at audio rate (frequency per sample on
// audio input 0) or, after "_DWN", at control rate (one step per frequency value).
#include <mutex>

#include "dsp/common/interpolation.h"
#include "dsp/oscillators/oscillator_support.h"
#include "dsp/oscillators/oscillators.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_input.h"
#include "objects/core/table_record.h"

namespace oscillators {
namespace {

const char* const kNotATable = "oscil:: 1st input: this signal is not a table. Please remove this input-wire.";
const char* const kTwoTables =
    "oscil:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
    "after a disconnect, none is used.";
const char* const kBadLoops = "oscil:: 3rd input: 'loops' can only have the negative value '-1'.";

class Oscil final : public PatchObject {
public:
    Oscil() { setAudioMode(); }

    bool kin(float value, int index) override {
        switch (index) {
        case 0:
            table_.receive(value, kNotATable, kTwoTables);
            return false;
        case 1:
            if (value < 0.0f && value != -1.0f) throw QelError(kBadLoops);
            if (counter_ == loops_) phase_ = 0.0f;  // a finished oscillator starts again
            loops_ = value;
            counter_ = 0.0f;
            return false;
        case 2:
            if (!controlMode_) return false;
            frequency_ = value;
            return true;
        default:
            return false;
        }
    }

    bool kout(float* value, int index) override {
        if (!controlMode_ || index != 0) return false;
        *value = 0.0f;
        TableRecord* record = table_.record();
        if (!record || counter_ == loops_) return true;
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int n = record->size();
        if (n <= 0) return true;
        phase_ += float(n) * invRate_ * frequency_;
        if (phase_ > float(n)) {
            phase_ -= float(n);
            counter_ += 1.0f;
        } else if (phase_ < 0.0f) {
            phase_ += float(n);
            counter_ += 1.0f;
        }
        // A step of more than one table length: fold the rest so the read interpolates
        // between neighbours inside the table instead of extrapolating.
        if (phase_ > float(n)) phase_ = foldDown(phase_, n);
        else if (phase_ < 0.0f) phase_ = foldUp(phase_, n);
        else if (phase_ != phase_) phase_ = 0.0f;
        *value = dsp::interpolatedRead(record->data.data(), n, phase_, quality_);
        return true;
    }

    void process(float** ins, float** outs) override {
        if (controlMode_) return;
        const float* frequency = ins[0];
        float* out = outs[0];
        const int count = buffersize;
        TableRecord* record = table_.record();
        if (!record || counter_ == loops_) return fillFrom(out, 0, count);
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int n = record->size();
        if (n <= 0) return fillFrom(out, 0, count);
        const float* data = record->data.data();
        const float length = float(n);
        const float step = length * invRate_;
        // The phase lives in a register for the block; the linear read is
        // written out here because it is the common case and the hot loop.
        float phase = phase_;
        for (int j = 0; j < count; ++j) {
            phase += step * frequency[j];
            if (!(phase >= 0.0f && phase <= length)) {
                if (phase != phase) {
                    phase = 0.0f;  // a frequency that is not a number
                } else {
                    phase = phase > length ? foldDown(phase, n) : foldUp(phase, n);
                    counter_ += 1.0f;
                    if (counter_ == loops_) {
                        phase_ = phase;
                        return fillFrom(out, j, count);
                    }
                }
            }
            if (quality_ == 0) {
                int i = int(phase);
                const float f = phase - float(i);
                if (i >= n) i -= n;
                const int next = i + 1 < n ? i + 1 : 0;
                out[j] = f == 0.0f ? data[i] : (1.0f - f) * data[i] + f * data[next];
            } else {
                out[j] = dsp::interpolatedRead(data, n, phase, quality_);
            }
        }
        phase_ = phase;
    }

    void setsamplerate(int rate) override {
        if (rate > 0) invRate_ = 1.0f / float(rate);
    }
    void setinterqual(int quality) override { quality_ = quality; }
    void reset() override { phase_ = 0.0f; }

    bool conversate(char* text) override {
        if (isCommand(text, "_UP") && controlMode_) setAudioMode();
        else if (isCommand(text, "_DWN") && !controlMode_) setControlMode();
        return false;
    }

private:
    void setAudioMode() {
        controlMode_ = false;
        ains = 1;
        aouts = 1;
        kins = 2;
        kouts = 0;
    }
    void setControlMode() {
        controlMode_ = true;
        ains = 0;
        aouts = 0;
        kins = 3;
        kouts = 1;
    }

    TableInput table_;
    float frequency_ = 0.0f;  // control mode only
    float loops_ = -1.0f;     // -1 = without end
    float counter_ = 0.0f;
    float phase_ = 0.0f;      // in table samples
    float invRate_ = 1.0f / 44100.0f;
    int quality_ = 0;
    bool controlMode_ = false;
};

}  // namespace

std::unique_ptr<PatchObject> makeOscil(const ObjectContext&) { return std::make_unique<Oscil>(); }

}  // namespace oscillators
