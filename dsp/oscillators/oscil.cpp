// `oscil`: reads a table as one period, at audio rate (frequency per sample on
// audio input 0) or, after "_DWN", at control rate (one step per frequency value).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "dsp/common/interpolation.h"
#include "dsp/oscillators/linear_reads.h"
#include "dsp/oscillators/oscillator_support.h"
#include "dsp/oscillators/oscillators.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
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
            if (!table_.accept(value, kNotATable, kTwoTables)) return false;
            return false;
        case 1:
            if (value < 0.0f && value != -1.0f) return refusal::refuse(kBadLoops);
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
        // Everything the loop reads lives in locals: `out` may alias no member.
        const float* data = record->data.data();
        const int quality = quality_;
        float phase = phase_;
        float counter = counter_;
        const float loops = loops_;
        const float step = float(n) * invRate_;
        const dsp::SincSteps sinc(quality);
        // The phase recurrence is the only serial part: each chunk's positions
        // come first, then the reads, which depend on nothing but their positions.
        alignas(32) float positions[kChunk];
        for (int from = 0; from < count; from += kChunk) {
            const int chunk = std::min(kChunk, count - from);
            const int played = advance(frequency + from, positions, chunk, n, step, phase, counter, loops);
            if (quality == 0) readLinear(data, n, positions, out + from, played);
            else readInterpolated(data, n, positions, out + from, played, quality, sinc);
            if (played < chunk) {
                fillFrom(out, from + played, count);
                break;
            }
        }
        phase_ = phase;
        counter_ = counter;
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
    static constexpr int kChunk = 32;

    // Steps the phase through `count` samples, writing each position; stops at
    // the sample that ends the last loop and returns how many were played.
    static int advance(const float* frequency, float* positions, int count, int n, float step, float& phase,
                       float& counter, float loops) {
        const float length = float(n);
        // Non-negative floats order as their bit patterns do, so one integer
        // compare passes every phase in [+0, n]; -0 and whatever is not a
        // number fall to the exact test.
        uint32_t lengthBits;
        std::memcpy(&lengthBits, &length, sizeof lengthBits);
        // Unrolled by four: fewer loop instructions beside the recurrence.
#pragma GCC unroll 4
        for (int j = 0; j < count; ++j) {
            phase += step * frequency[j];
            uint32_t bits;
            std::memcpy(&bits, &phase, sizeof bits);
            if (bits > lengthBits && !(phase >= 0.0f && phase <= length)) [[unlikely]] {
                if (phase != phase) {
                    phase = 0.0f;  // a frequency that is not a number
                } else {
                    phase = phase > length ? foldDown(phase, n) : foldUp(phase, n);
                    counter += 1.0f;
                    if (counter == loops) return j;
                }
            }
            positions[j] = phase;
        }
        return count;
    }

    static void readInterpolated(const float* data, int n, const float* positions, float* out, int count,
                                 int quality, const dsp::SincSteps& sinc) {
        for (int j = 0; j < count; ++j) out[j] = dsp::interpolatedRead(data, n, positions[j], quality, sinc);
    }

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
