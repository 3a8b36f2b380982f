// `oscil`: reads a table as one period, at audio rate (frequency per sample on
// audio input 0) or, after "_DWN", at control rate (one step per frequency value).
#include <algorithm>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/common/interpolation.h"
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
        // The phase recurrence is the only serial part: each chunk's positions
        // come first, then the reads, which are free of branches and of each other.
        float positions[kChunk];
        for (int from = 0; from < count; from += kChunk) {
            const int chunk = std::min(kChunk, count - from);
            const int played = advance(frequency + from, positions, chunk, n, step, phase, counter, loops);
            if (quality == 0) readLinear(data, n, positions, out + from, played);
            else readInterpolated(data, n, positions, out + from, played, quality);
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
        for (int j = 0; j < count; ++j) {
            phase += step * frequency[j];
            if (!(phase >= 0.0f && phase <= length)) [[unlikely]] {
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

    // Linear reads at positions in [0, n]. The f == 0 case keeps the sample
    // itself: the blend would turn -0 into +0 and spread a neighbour's
    // infinity or NaN, so it stays, as a select rather than a branch. Four
    // reads at a time where SSE2 is there; the same operations, so the same bits.
    static void readLinear(const float* data, int n, const float* positions, float* out, int count) {
        int j = 0;
#if defined(__SSE2__)
        const __m128i size = _mm_set1_epi32(n);
        const __m128i last = _mm_set1_epi32(n - 1);
        const __m128i oneIndex = _mm_set1_epi32(1);
        const __m128 one = _mm_set1_ps(1.0f);
        for (; j + 4 <= count; j += 4) {
            const __m128 phase = _mm_loadu_ps(positions + j);
            __m128i i = _mm_cvttps_epi32(phase);
            const __m128 f = _mm_sub_ps(phase, _mm_cvtepi32_ps(i));
            i = _mm_sub_epi32(i, _mm_and_si128(_mm_cmpgt_epi32(i, last), size));
            __m128i next = _mm_add_epi32(i, oneIndex);
            next = _mm_sub_epi32(next, _mm_and_si128(_mm_cmpgt_epi32(next, last), size));
            alignas(16) int here[4], there[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(here), i);
            _mm_store_si128(reinterpret_cast<__m128i*>(there), next);
            const __m128 a = _mm_setr_ps(data[here[0]], data[here[1]], data[here[2]], data[here[3]]);
            const __m128 b = _mm_setr_ps(data[there[0]], data[there[1]], data[there[2]], data[there[3]]);
            const __m128 blend = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, f), a), _mm_mul_ps(f, b));
            const __m128 onSample = _mm_cmpeq_ps(f, _mm_setzero_ps());
            _mm_storeu_ps(out + j, _mm_or_ps(_mm_and_ps(onSample, a), _mm_andnot_ps(onSample, blend)));
        }
#endif
        for (; j < count; ++j) {
            const float phase = positions[j];
            int i = int(phase);
            const float f = phase - float(i);
            i = i >= n ? i - n : i;
            const int next = i + 1 < n ? i + 1 : 0;
            const float here = data[i];
            const float blend = (1.0f - f) * here + f * data[next];
            out[j] = f == 0.0f ? here : blend;
        }
    }

    static void readInterpolated(const float* data, int n, const float* positions, float* out, int count,
                                 int quality) {
        for (int j = 0; j < count; ++j) out[j] = dsp::interpolatedRead(data, n, positions[j], quality);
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
