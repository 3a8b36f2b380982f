// `koscil`: a control-rate table oscillator; each trigger sends the value at
// the current phase and then advances the phase by one block's worth.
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

const char* const kNotATable = "koscil:: 1st input: this signal is not a table. Please remove this input-wire.";
const char* const kTwoTables =
    "koscil:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
    "after a disconnect, none is used.";
const char* const kBadLoops = "koscil:: 3rd input: 'loops' can only have the negative value '-1'.";

// Beyond this many table lengths in one step the wraps are counted at once
// instead of one by one.
constexpr double kCountedWraps = 4096.0;

class Koscil final : public PatchObject {
public:
    Koscil() {
        kins = 4;
        kouts = 1;
    }

    bool kin(float value, int index) override {
        switch (index) {
        case 0:
            if (!table_.accept(value, kNotATable, kTwoTables)) return false;
            return false;
        case 1:
            frequency_ = std::fabs(value);
            return false;
        case 2:
            if (value < 0.0f && value != -1.0f) return refusal::refuse(kBadLoops);
            loops_ = value;
            counter_ = 0.0f;
            phase_ = 0.0f;
            return false;
        case 3:
            return true;
        default:
            return false;
        }
    }

    bool kout(float* value, int index) override {
        if (index != 0) return false;
        TableRecord* record = table_.record();
        if (!record) return false;
        *value = 0.0f;
        if (counter_ == loops_ || frequency_ == 0.0f) return true;
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int n = record->size();
        if (n <= 0) return true;
        const float length = float(n);
        const float step = float(buffersize) * length * frequency_ / rate_;
        *value = dsp::interpolatedRead(record->data.data(), n, phase_, quality_);
        phase_ += step;
        if (!(phase_ < kLargestPhase)) phase_ = 0.0f;  // a step that is not finite
        if (phase_ >= length && wrapsAtEnd(length)) *value = 0.0f;
        return true;
    }

    void setsamplerate(int rate) override {
        if (rate > 0) rate_ = float(rate);
    }
    void setinterqual(int quality) override { quality_ = quality; }
    void reset() override { phase_ = 0.0f; }

private:
    // Takes whole table lengths off the phase, one loop each; true when the
    // last loop has just been played.
    bool wrapsAtEnd(float length) {
        const double cycles = std::floor(double(phase_) / length);
        if (cycles <= kCountedWraps) {
            while (phase_ >= length) {
                phase_ -= length;
                counter_ += 1.0f;
                if (counter_ == loops_) return true;
            }
            return false;
        }
        const double remaining = double(loops_) - counter_;
        if (remaining >= 1.0 && remaining <= cycles && remaining == std::floor(remaining)) {
            phase_ = float(double(phase_) - remaining * length);
            counter_ = loops_;
            return true;
        }
        counter_ = float(counter_ + cycles);
        phase_ = std::fmod(phase_, length);
        return false;
    }

    TableInput table_;
    float frequency_ = 0.0f;
    float loops_ = -1.0f;
    float counter_ = 0.0f;
    float phase_ = 0.0f;  // in table samples
    float rate_ = 44100.0f;
    int quality_ = 0;
};

}  // namespace

std::unique_ptr<PatchObject> makeKoscil(const ObjectContext&) { return std::make_unique<Koscil>(); }

}  // namespace oscillators
