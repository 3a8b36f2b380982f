// `tline`: an envelope drawn in a table, one table sample per millisecond at
// frequency 1. A gate value starts a note at the table's beginning; while the
// gate is held the envelope loops from the release point back to the sustain
// point; gate 0 jumps to the release point at the level reached and plays on
// to the end of the table.
#include <algorithm>
#include <mutex>

#include "dsp/common/interpolation.h"
#include "dsp/envelopes/envelopes.h"
#include "dsp/envelopes/variant_commands.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_input.h"
#include "objects/core/table_record.h"

namespace envelopes {
namespace {

const char* const kNotATable = "tline:: 1st input: this signal is not a table. Please remove this input-wire.";
const char* const kTwoTables =
    "tline:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
    "after a disconnect, none is used.";
const char* const kNegativeSustain = "tline:: 3rd input: you can't have a negative (sustain) table point.";
const char* const kNegativeRelease = "tline:: 4rd input: you can't have a negative (release) table point.";
const char* const kNegativeFrequency = "tline:: 5th input: sorry, but you can't have a negative frequency.";

// A new note fades the one it interrupts out over this many samples.
constexpr int kFadeSamples = 64;

// One object with two forms: audio fills blocks in process(), control gives one value per block
// through kout(). Both share the position, the loop points and the note state; "_UP" and "_DWN"
// switch between them.
class Tline final : public PatchObject {
public:
    Tline() { setAudioMode(); }

    bool kin(float value, int index) override {
        switch (index) {
        case 0:
            (void)receiveTable(value);
            return false;
        // The gate value is also the note's amplitude; 0 is kept for the release.
        case 1:
            if (value != 0.0f) startNote(value);
            else releaseNote();
            return false;
        case 2:
            if (value < 0.0f) return refusal::refuse(kNegativeSustain);
            sustain_ = value;
            return false;
        case 3:
            if (value < 0.0f) return refusal::refuse(kNegativeRelease);
            release_ = value;
            return false;
        case 4:
            if (value < 0.0f) return refusal::refuse(kNegativeFrequency);
            frequency_ = value;
            // Frequency 1 at 44100 Hz gives 1000 / 44100, about 0.0227 table samples per audio
            // sample, so 1000 table samples pass in a second.
            step_ = frequency_ * msPerSample_;
            return false;
        case 5:
            // Input 5 exists only in the control form, where it is the trigger.
            return controlMode_;
        default:
            return false;
        }
    }

    bool kout(float* value, int index) override {
        if (!controlMode_ || index != 0) return false;
        TableRecord* record = table_.record();
        if (!record) return false;
        // Size and data pointer are read under the lock and used until the function returns, so it
        // has to be held that long.
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int n = record->size();
        const float* data = record->data.data();
        if (n <= 0) {
            *value = 0.0f;
            return true;
        }
        const double last = n - 1;
        if (idle_) {
            *value = data[n - 1];
            return true;
        }
        followTable(*record);
        // Both points are put just inside the table, sustain below release: with 1000 samples,
        // 998.99 and 998.98. A held position stopped at 999 is then still past the release point
        // and loops back.
        if (release_ >= n) release_ = float(n) - 1.01f;
        if (sustain_ >= n) sustain_ = float(n) - 1.02f;
        if (position_ > last) position_ = last;
        if (position_ > release_ && !released_) position_ = sustain_;
        if (position_ > last) {
            position_ = last;
            idle_ = true;
        }
        *value = dsp::interpolatedRead(data, n, position_, quality_) * amplitude_;
        // One value stands for a whole block, so the position moves by a block of steps, about
        // 11.6 table samples for 512 at 44100 Hz.
        position_ += double(buffersize) * step_;
        return true;
    }

    void process(float**, float** outs) override {
        float* out = outs[0];
        const int count = buffersize;
        TableRecord* record = table_.record();
        if (!record) return std::fill(out, out + count, 0.0f);
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int n = record->size();
        if (n <= 0) return std::fill(out, out + count, 0.0f);
        const float* data = record->data.data();
        const double last = n - 1;

        // Comes before the limits below, since points taken over from the table may lie beyond its
        // end.
        followTable(*record);
        if (release_ >= n) release_ = float(last);
        if (sustain_ >= n) sustain_ = float(last);
        if (position_ > last) position_ = last;

        int j = 0;
        if (!idle_) {
            for (; j < count; ++j) {
                if (position_ > release_ && !released_) {
                    position_ = sustain_;
                    // With both points on the last sample there is nothing to loop over. Marking
                    // the note as released lets the next step run past the end and go idle;
                    // otherwise a held gate would return to this sample for good.
                    if (sustain_ == last && sustain_ == release_) released_ = true;
                }
                if (position_ > last) {
                    idle_ = true;
                    position_ = last;
                    break;
                }
                out[j] = dsp::interpolatedRead(data, n, position_, quality_) * amplitude_;
                position_ += step_;
            }
        }
        // Fills from where the note ended, or the whole block if it was idle from the start, with
        // the table's last sample.
        if (idle_) std::fill(out + j, out + count, data[n - 1]);
        // Has to come last, because it mixes the old note into the samples already written.
        fadeInterrupted(out, data, n);
    }

    void setsamplerate(int rate) override {
        if (rate <= 0) return;
        msPerSample_ = 1000.0f / float(rate);
        step_ = frequency_ * msPerSample_;
    }
    void setinterqual(int quality) override { quality_ = quality; }

    bool conversate(char* text) override {
        // A command acts only when it changes the form, so repeating "_DWN" does not cut off a
        // running fade.
        if (isCommand(text, "_UP") && !controlMode_) setControlMode();
        else if (isCommand(text, "_DWN") && controlMode_) setAudioMode();
        return false;
    }

private:
    void setAudioMode() {
        controlMode_ = false;
        kins = 5;
        kouts = 0;
        aouts = 1;
        fadePosition_ = -1.0;
    }
    void setControlMode() {
        controlMode_ = true;
        kins = 6;
        kouts = 1;
        aouts = 0;
        fadePosition_ = -1.0;  // the control form fades nothing
    }

    [[nodiscard]] bool receiveTable(float value) {
        // Read before accept(), which can change whether a table is connected.
        const bool hadNone = !table_.connected();
        if (!table_.accept(value, kNotATable, kTwoTables)) return false;  // a second table only brings the warning
        if (value == 0.0f) return true;
        if (hadNone) takeTableDefaults();
        // Turns looping off until the next note starts, and a gate 0 before that does nothing.
        released_ = true;
        return true;
    }

    // A first table brings its sustain, release and speed, and the envelope
    // waits at its last sample.
    void takeTableDefaults() {
        TableRecord* record = table_.record();
        if (!record) return;
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        // Remembered so that followTable() does not take these values for a change. Points set
        // later through inputs 2 and 3 then stay until the table's own properties change.
        seenLoopStart_ = record->loopStart;
        seenLoopEnd_ = record->loopEnd;
        seenBaseFreq_ = record->baseFreq;
        // A negative loop point or a base frequency of 0 or less means the current setting is
        // kept.
        if (seenLoopStart_ >= 0.0f) sustain_ = seenLoopStart_;
        if (seenLoopEnd_ >= 0.0f) release_ = seenLoopEnd_;
        if (seenBaseFreq_ > 0.0f) step_ = seenBaseFreq_;
        // An empty table would give -1, so the position stops at 0.
        position_ = std::max(record->size() - 1, 0);
    }

    // Table properties changed since last seen replace the points and the speed.
    void followTable(const TableRecord& record) {
        // Compared with the value last seen, not with sustain_, which an input may have changed in
        // the meantime.
        if (record.loopStart != seenLoopStart_) {
            seenLoopStart_ = record.loopStart;
            if (seenLoopStart_ >= 0.0f) sustain_ = seenLoopStart_;
        }
        if (record.loopEnd != seenLoopEnd_) {
            seenLoopEnd_ = record.loopEnd;
            if (seenLoopEnd_ >= 0.0f) release_ = seenLoopEnd_;
        }
        if (record.baseFreq != seenBaseFreq_) {
            seenBaseFreq_ = record.baseFreq;
            if (seenBaseFreq_ > 0.0f) step_ = seenBaseFreq_;
        }
    }

    void startNote(float amplitude) {
        // The sounding note's position and amplitude must be saved before they are overwritten
        // below. An idle envelope has nothing to fade, and a start during a fade replaces the
        // older note.
        if (!idle_ && !controlMode_) {
            fadePosition_ = position_;
            fadeAmplitude_ = amplitude_;
            fadeGain_ = 1.0f;
        }
        position_ = 0.0;
        amplitude_ = amplitude;
        released_ = false;
        idle_ = false;
    }

    // Gate 0: continue from the level reached, now along the release part.
    void releaseNote() {
        if (released_) return;
        released_ = true;
        TableRecord* record = table_.record();
        if (!record) return;
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int n = record->size();
        const float* data = record->data.data();
        const float level = dsp::interpolatedRead(data, n, position_ - step_, quality_) * amplitude_;
        const float atRelease = dsp::interpolatedRead(data, n, release_, quality_);
        // Scales the release part to begin at the level reached: level 0.3 where the table holds
        // 0.6 gives 0.5, and 0.6 * 0.5 is 0.3 again. If the table is 0 there, no factor can match
        // the level, so the level itself becomes the amplitude.
        amplitude_ = level != 0.0f && atRelease != 0.0f ? level / atRelease : level;
        position_ = release_;
    }

    // The interrupted note fades out over 64 samples, carried over into the
    // next blocks when a block is shorter, and the new one fades in under it.
    void fadeInterrupted(float* out, const float* data, int n) {
        if (fadePosition_ < 0.0) return;
        const double last = n - 1;
        // The old note had already reached the last sample, so the new one starts without a fade.
        if (fadePosition_ == last) {
            fadePosition_ = -1.0;
            return;
        }
        // The gain tells how much of the fade is left: after a block of 32 samples it is 0.5, so
        // 32 remain. The added 0.5 rounds to the nearest count.
        const int count = std::min(buffersize, int(fadeGain_ * kFadeSamples + 0.5f));
        for (int j = 0; j < count; ++j) {
            fadePosition_ = std::min(fadePosition_, last);
            const float old = dsp::interpolatedRead(data, n, fadePosition_, quality_) * fadeAmplitude_;
            // The two weights add up to 1: at gain 0.75 the old note counts three quarters and the
            // new one a quarter.
            out[j] = old * fadeGain_ + (1.0f - fadeGain_) * out[j];
            fadePosition_ += 1.0;
            fadeGain_ -= 1.0f / kFadeSamples;
        }
        // 1/64 is exact in binary, so 64 subtractions from 1 end at exactly 0.
        if (fadeGain_ <= 0.0f) fadePosition_ = -1.0;
    }

    TableInput table_;
    float amplitude_ = 0.0f;
    // Positions in table samples, in double so long envelopes keep their timing.
    double position_ = 0.0;
    // Sustain and release points in table samples, set by the inputs or by the table, whichever
    // changed last.
    float sustain_ = 0.0f;
    float release_ = 0.0f;
    float frequency_ = 1.0f;
    float msPerSample_ = 1000.0f / 44100.0f;
    float step_ = 1000.0f / 44100.0f;  // table samples per audio sample
    bool released_ = false;
    // True before the first note and after a note has run past the table's end.
    bool idle_ = true;
    // The table's properties as last read, kept apart from the points and speed in use.
    float seenLoopStart_ = 0.0f;
    float seenLoopEnd_ = 0.0f;
    float seenBaseFreq_ = 0.0f;
    double fadePosition_ = -1.0;  // -1 = no interrupted note
    float fadeAmplitude_ = 0.0f;
    float fadeGain_ = 1.0f;
    int quality_ = 0;
    bool controlMode_ = false;
};

}  // namespace

std::unique_ptr<PatchObject> makeTline(const ObjectContext&) { return std::make_unique<Tline>(); }

}  // namespace envelopes
