// `loscil`: plays a sampled table at a pitch relative to its base frequency,
// looping between its loop points until released.
#include <cmath>
#include <mutex>

#include "dsp/common/interpolation.h"
#include "dsp/oscillators/oscillator_support.h"
#include "dsp/oscillators/oscillators.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_input.h"
#include "objects/core/table_record.h"

namespace oscillators {
namespace {

const char* const kNotATable = "loscil:: 1st input: this signal is not a table. Please remove this input-wire.";
const char* const kTwoTables =
    "loscil:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
    "after a disconnect, none is used.";
const char* const kLoopsCrossed =
    "loscil:: 1st input: warning: the table loopend point comes before the loopstart point. "
    "The loopstart point is set to zero.";
const char* const kNegativeBase = "loscil:: 3rd controlinput: the basefreq can't be negative";
const char* const kBadLoopStart =
    "loscil:: 3th controlinput: the loopstart point can't be less than loopend, or negative.";
const char* const kBadLoopEnd = "loscil:: 4th controlinput: the loopend point can't be more than loopstart, or negative.";

class Loscil final : public PatchObject {
public:
    Loscil() {
        ains = 1;
        aouts = 1;
        kins = 6;
    }

    bool kin(float value, int index) override {
        switch (index) {
        case 0:
            (void)receiveTableProperties(value);
            return false;
        case 1:
            if (value < 0.0f) return refusal::refuse(kNegativeBase);
            invBase_ = 1.0f / value;
            return false;
        case 2:
            if (!(value < loopEnd_) || value < 0.0f) return refusal::refuse(kBadLoopStart);
            loopStart_ = value;
            return false;
        case 3:
            if (!(value > loopStart_) || value < 0.0f) return refusal::refuse(kBadLoopEnd);
            loopEnd_ = value;
            return false;
        case 4:
            phase_ = 0.0;
            looping_ = true;
            return false;
        case 5:
            looping_ = false;
            return false;
        default:
            return false;
        }
    }

    void process(float** ins, float** outs) override {
        const float* frequency = ins[0];
        float* out = outs[0];
        const int count = buffersize;
        TableRecord* record = table_.record();
        if (!record) return fillFrom(out, 0, count);
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int n = record->size();
        if (n <= 0) return fillFrom(out, 0, count);
        const float* data = record->data.data();
        double k = double(record->sampleRate) * invRate_ * invBase_;
        if (k != k) k = 0.0;  // no table rate and no base frequency
        const double length = n;
        const double loopStart = loopStart_;
        const double loopEnd = loopEnd_;
        const int quality = quality_;
        const dsp::SincSteps sinc(quality);
        for (int j = 0; j < count; ++j) {
            const float f = frequency[j];
            if ((loopEnd != 0.0 && phase_ >= loopEnd) || phase_ >= length) phase_ = looping_ ? loopStart : length - 1.0;
            if (phase_ < loopStart || phase_ < 0.0) {
                if (looping_) phase_ = loopEnd != 0.0 ? loopEnd : phase_ + length;
                else phase_ = 0.0;
            }
            out[j] = dsp::interpolatedRead(data, n, phase_, quality, sinc);
            advance(f * k, length);
        }
    }

    void setsamplerate(int rate) override {
        if (rate > 0) invRate_ = 1.0f / float(rate);
    }
    void setinterqual(int quality) override { quality_ = quality; }

private:
    // An infinite step (base frequency 0) sends the phase past the end, where
    // the loop rules catch it; a step that is not a number leaves it in place.
    void advance(double step, double length) {
        const double next = phase_ + step;
        if (std::fabs(next) < kLargestPhase) phase_ = next;
        else if (next > 0.0) phase_ = length;
        else if (next < 0.0) phase_ = -1.0;
    }

    // A refused second table stays in force: its properties are taken before the refusal goes on.
    [[nodiscard]] bool receiveTableProperties(float value) {
        bool crossed = false;
        if (!receiveTable(table_, value, kNotATable, kTwoTables, [&] { crossed = takeTableProperties(); }))
            return false;
        return !crossed || refusal::refuse(kLoopsCrossed);
    }

    // True when the loop points came out crossed (the loop start is then 0).
    bool takeTableProperties() {
        TableRecord* record = table_.record();
        if (!record) return false;
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        if (loopEnd_ == 0.0f) loopEnd_ = record->loopEnd;
        if (loopStart_ == 0.0f) loopStart_ = record->loopStart;
        if (invBase_ == 0.0f) invBase_ = 1.0f / record->baseFreq;
        if (loopEnd_ < loopStart_) {
            loopStart_ = 0.0f;
            return true;
        }
        return false;
    }

    TableInput table_;
    float invBase_ = 0.0f;  // 0 = not set
    float loopStart_ = 0.0f;
    float loopEnd_ = 0.0f;  // 0 = not set
    bool looping_ = true;
    // Double, so pitch stays exact far into long sampled tables.
    double phase_ = 0.0;
    float invRate_ = 1.0f / 44100.0f;
    int quality_ = 0;
};

}  // namespace

std::unique_ptr<PatchObject> makeLoscil(const ObjectContext&) { return std::make_unique<Loscil>(); }

}  // namespace oscillators
