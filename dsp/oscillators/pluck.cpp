// `pluck`: a plucked string. A wave buffer excited from a table is read at the
// input frequency and smoothed every smoothing period, so the tone decays.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "dsp/common/interpolation.h"
#include "dsp/oscillators/oscillator_support.h"
#include "dsp/oscillators/oscillators.h"
#include "objects/core/buffer_limits.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_input.h"
#include "objects/core/table_record.h"

namespace oscillators {
namespace {

const char* const kNotATable = "pluck:: 2nd input: this signal is not a table. Please remove this input-wire.";
const char* const kTwoTables =
    "pluck:: 2nd input: WARNING: you have connected 2 or more tables to here. The last table is used; "
    "after a disconnect, none is used.";
const char* const kShortBuffer = "pluck:: 1st input: the bufflength can't be lower than one.";
const char* const kLongBuffer = "pluck:: 1st input: the bufflength can't be more than 16777216.";
const char* const kNoMemory = "pluck:: 1st input: there is not enough memory for this bufflength.";
const char* const kBadSmoothing = "pluck:: 4th input:: a negative or zero smrate is not allowed.";

// Beyond this a float position no longer resolves single buffer samples.
constexpr float kLongestBuffer = 16777216.0f;

// Sounds once it has both a length and a table, in either order, since each arrival fills the
// wave. wave_ and scratch_ both hold length_ samples, which lets smooth() write one from the other
// and swap them.
class Pluck final : public PatchObject {
public:
    Pluck() {
        ains = 1;
        aouts = 1;
        kins = 4;
        reserveLongest();
    }

    bool kin(float value, int index) override {
        switch (index) {
        case 0:
            setLength(value);
            return false;
        // Each table taken restarts the string from phase 0 and drops the old vibration. Before a
        // length is set this fills zero samples. A disconnect keeps the wave, but process() then
        // gives silence.
        case 1:
            (void)receiveTable(table_, value, kNotATable, kTwoTables, [this] { refill(length_); });
            return false;
        case 2:
            // Four samples are summed with this weight, so an input of 1 gives a total of 0.8 and
            // a flat wave loses a fifth per pass. Above 1.25 the total exceeds 1 and a flat wave
            // grows.
            factor_ = value * 0.2f;
            return false;
        case 3:
            // Written as a negation so that a value that is not a number is refused too.
            if (!(value > 0.0f)) return refusal::refuse(kBadSmoothing);
            smoothingPeriod_ = value;
            return false;
        default:
            return false;
        }
    }

    void process(float** ins, float** outs) override {
        const float* frequency = ins[0];
        float* out = outs[0];
        const int count = buffersize;
        const int n = length_;
        // Returns before the counter and phase move, so both stand still during silence.
        if (!table_.connected() || n == 0) return fillFrom(out, 0, count);
        const float positionScale = float(n);
        const int quality = quality_;
        const dsp::SincSteps sinc(quality);
        for (int j = 0; j < count; ++j) {
            // Read before out[j] is written, because both may be the same buffer.
            const float f = frequency[j];
            counter_ += 1.0;
            // A fractional period rounds up to whole samples: 2.5 smooths at every third sample. A
            // period of 1 or less smooths at every sample.
            if (counter_ >= smoothingPeriod_) {
                counter_ = 0.0;
                smooth();
            }
            phase_ += f * invRate_;
            if (!(phase_ >= 0.0f && phase_ < 1.0f)) {
                // Handles negative frequencies too: -0.25 becomes 0.75. A tiny negative phase can
                // round to exactly 1, which is why the next test accepts 1.
                phase_ -= std::floor(phase_);
                if (!(phase_ >= 0.0f && phase_ <= 1.0f)) phase_ = 0.0f;  // not a number
            }
            // wave_.data() is fetched for each sample because smooth() swaps the buffers in
            // mid-block.
            out[j] = dsp::interpolatedReadNearest(wave_.data(), n, positionScale * phase_, quality, sinc);
        }
    }

    void setsamplerate(int rate) override {
        if (rate > 0) {
            rate_ = rate;
            invRate_ = 1.0f / float(rate);
            reserveLongest();
        }
    }
    void setinterqual(int quality) override { quality_ = quality; }

private:
    // False when refused.
    bool setLength(float value) {
        if (!(value >= 1.0f)) return refusal::refuse(kShortBuffer);
        // Checked before the conversion to int, which a huge value would overflow. The length is
        // then rounded, so 99.6 gives 100 samples.
        if (value > kLongestBuffer) return refusal::refuse(kLongBuffer);
        const int length = int(value + 0.5f);
        if (length > largestBuffer(rate_)) return refusal::refuse(kNoMemory);
        TableRecord* record = table_.record();
        // The same length again is a new pluck: the table is added to the wave still sounding and
        // the phase runs on. A flat 0.5 that has decayed to 0.4 becomes 0.9.
        if (length == length_ && record) {
            std::lock_guard<std::recursive_mutex> guard(record->lock);
            const int size = record->size();
            if (size > 0)
                for (int i = 0; i < length_; ++i) wave_[i] += record->data[i % size];  // pluck again
            return true;
        }
        refill(length);
        return true;
    }

    // On the command thread: a length arriving at audio time then fits
    // without allocating. Refused (memory short): the buffers grow as needed.
    void reserveLongest() {
        // The same two bounds that setLength() enforces, so every accepted length fits once both
        // reservations succeed.
        const size_t longest = size_t(std::min<int64_t>(int64_t(kLongestBuffer), largestBuffer(rate_)));
        try {
            wave_.reserve(longest);
            scratch_.reserve(longest);
        } catch (const std::bad_alloc&) {
        }
    }

    // New buffers of `length` samples, phase 0, the wave taken from the table.
    void refill(int length) {
        // Within the capacity of both buffers, assign() does not allocate. Otherwise new buffers
        // are built aside and swapped in only when both exist, so a failure leaves the old wave,
        // length and phase intact.
        if (size_t(length) <= wave_.capacity() && size_t(length) <= scratch_.capacity()) {
            wave_.assign(length, 0.0f);
            scratch_.assign(length, 0.0f);
        } else {
            std::vector<float> wave;
            std::vector<float> scratch;
            try {
                wave.assign(length, 0.0f);
                scratch.assign(length, 0.0f);
            } catch (const std::bad_alloc&) {
                throw QelError(kNoMemory);
            }
            wave_.swap(wave);
            scratch_.swap(scratch);
        }
        if (TableRecord* record = table_.record()) {
            std::lock_guard<std::recursive_mutex> guard(record->lock);
            // A table shorter than the wave repeats: 16 samples fill 40 two and a half times. An
            // empty one leaves the wave at zero, and the test also keeps the modulo from dividing
            // by zero.
            const int size = record->size();
            if (size > 0)
                for (int i = 0; i < length; ++i) wave_[i] = record->data[i % size];
        }
        length_ = length;
        phase_ = 0.0f;
    }

    // Each sample becomes the scaled sum of itself, its two predecessors and its successor.
    void smooth() {
        const int n = length_;
        const float* b = wave_.data();
        float* s = scratch_.data();
        // Wraps indexes on both sides, since % keeps the sign: with n = 3, -2 becomes 1.
        auto at = [n](int i) { return ((i % n) + n) % n; };
        // Below four samples every index may wrap, so the first loop does the whole wave.
        // Otherwise it does only the first two samples, the middle loop indexes directly, and the
        // last sample takes b[0] as its successor.
        const int edge = n < 4 ? n : 2;
        for (int i = 0; i < edge; ++i) s[i] = factor_ * (b[at(i - 2)] + b[at(i - 1)] + b[i] + b[at(i + 1)]);
        for (int i = edge; i < n - 1; ++i) s[i] = factor_ * (b[i - 2] + b[i - 1] + b[i] + b[i + 1]);
        if (n - 1 >= edge) s[n - 1] = factor_ * (b[n - 3] + b[n - 2] + b[n - 1] + b[0]);
        wave_.swap(scratch_);
    }

    TableInput table_;
    std::vector<float> wave_;
    std::vector<float> scratch_;
    int length_ = 0;
    float factor_ = 0.2f;
    // In samples, not seconds, so the decay time changes with the sample rate.
    float smoothingPeriod_ = 6000.0f;
    // A double keeps counting in ones where a float would stick at 16777216 and never reach a
    // longer period.
    double counter_ = 0.0;
    float phase_ = 0.0f;  // fraction of a cycle
    int rate_ = 44100;
    float invRate_ = 1.0f / 44100.0f;
    int quality_ = 0;
};

}  // namespace

std::unique_ptr<PatchObject> makePluck(const ObjectContext&) { return std::make_unique<Pluck>(); }

}  // namespace oscillators
