/*
 * Estimates pitch by autocorrelation and keeps one MIDI note in step with it. Each process call
 * puts the input behind the previous block in history_, correlates the two, has frequencyOf
 * measure a period and passes the result to follow, which compares it with note_ and bend_ to
 * choose messages. That state carries over between calls, so blocks must arrive in order.
 */
#include "dsp/pitchtracker/apollo.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr float kReferenceFrequency = 440.0f;
constexpr float kReferenceNote = 69.0f;
constexpr int kBendCentre = 8192;
// The receiver's bend range must be two semitones: 8192 steps each way from the centre.
constexpr float kBendPerSemitone = 4096.0f;
constexpr float kBendTop = 16283.0f;  // a bend above this ends the note
constexpr float kLeaveNote = 0.8f;    // semitones between sounding and heard pitch that end the note
constexpr int kVelocity = 100;

// Bits 23 and up stay 0, so the float is subnormal: arithmetic that flushes such values to zero
// would erase the message.
float packed(int status, int data1, int data2) {
    return std::bit_cast<float>(uint32_t(status) | uint32_t(data1 & 0x7F) << 8 | uint32_t(data2 & 0x7F) << 16);
}

float noteOnMessage(int note) { return packed(0x90, note, kVelocity); }
float noteOffMessage(int note) { return packed(0x90, note, 0); }
float bendMessage(int bend) { return packed(0xE0, bend & 0x7F, bend >> 7); }

}  // namespace

Apollo::Apollo() {
    ains = 1;
    aouts = 4;
    setbuffersize(buffersize);
}

void Apollo::setbuffersize(int samples) {
    buffersize = samples;
    if (samples < 1 || size_t(samples) == correlation_.size()) return;
    history_.assign(2 * size_t(samples), 0.0f);
    correlation_.assign(size_t(samples), 0.0f);
}

namespace {

// One lag's sum, k in order.
float lagSum(const float* history, int n, int lag) {
    const float* x = history + n;
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += history[n + k - lag] * x[k];
    return sum;
}

}  // namespace

void Apollo::correlateLagByLag(const float* history, int n, float* r) {
    for (int lag = 0; lag < n; ++lag) r[lag] = lagSum(history, n, lag);
}

void Apollo::correlate(const float* history, int n, float* r) {
    const float* x = history + n;
    constexpr int kLanes = 8;
    int lag = 0;
    for (; lag + kLanes <= n; lag += kLanes) {
        // Lane i sums lag (lag + 7 - i), whose term for k is history[n + k - lag - 7 + i] * x[k].
        float sums[kLanes] = {};
        // Each lane adds up its own lag in k order; splitting one lag's sum across lanes would
        // round differently.
        const float* window = history + n - lag - (kLanes - 1);
        for (int k = 0; k < n; ++k) {
            const float xk = x[k];
            for (int i = 0; i < kLanes; ++i) sums[i] += window[k + i] * xk;
        }
        for (int i = 0; i < kLanes; ++i) r[lag + kLanes - 1 - i] = sums[i];
    }
    for (; lag < n; ++lag) r[lag] = lagSum(history, n, lag);
}

// Takes the period as the distance between two falling zero crossings: w, and j, the first after
// the correlation has climbed back to 80% of its peak. At 44100 Hz, crossings at lags 25 and 125
// give 441 Hz. As r[w] <= 0 and the threshold is positive, j always exceeds w.
float Apollo::frequencyOf(const float* r, int n, float sampleRate) {
    int w = 0;
    while (w < n && !(r[w] <= 0.0f)) ++w;
    float peak = -1.0f;
    for (int lag = w; lag < n; ++lag)
        if (r[lag] > peak) peak = r[lag];  // NaN sums never win
    if (!(peak >= 0.1f)) return 0.0f;
    const float threshold = 0.8f * peak;
    int k = w;
    while (k < n && !(r[k] >= threshold)) ++k;
    int j = k;
    while (j < n && !(r[j] <= 0.0f)) ++j;
    return sampleRate / float(j - w);
}

void Apollo::process(float** ins, float** outs) {
    const int n = buffersize;
    if (n < 1 || size_t(n) != correlation_.size()) return;
    const float* x = ins[0];
    std::copy(x, x + n, history_.begin() + n);
    correlate(history_.data(), n, correlation_.data());
    const float frequency = frequencyOf(correlation_.data(), n, sampleRate_);
    std::copy(history_.begin() + n, history_.end(), history_.begin());  // the current block becomes the previous

    std::fill(outs[0], outs[0] + n, frequency);
    for (int output = 1; output < 4; ++output) std::fill(outs[output], outs[output] + n, 0.0f);
    // Only messages actually sent are written here, so the outputs must be cleared first.
    follow(frequency, &outs[1][0], &outs[2][0], &outs[3][0]);
    // note_ starts at 0, so the first block has no note-off to overwrite.
    if (firstBlock_) {
        firstBlock_ = false;
        *outs[1] = std::bit_cast<float>(kProgramChange);
    }
}

void Apollo::follow(float frequency, float* noteOff, float* noteOn, float* bendOut) {
    if (frequency == 0.0f) {
        if (note_ != 0) {
            *noteOff = noteOffMessage(note_);
            note_ = 0;
        }
        return;
    }
    const float pitch = 12.0f * std::log2(frequency / kReferenceFrequency) + kReferenceNote;
    if (note_ != 0) {
        const float sounding = float(note_) + float(bend_ - kBendCentre) / kBendPerSemitone;
        const float bend = (pitch - float(note_)) * kBendPerSemitone + float(kBendCentre);
        // A sudden jump ends the note at once; a slow drift is bent until the bend leaves its
        // range.
        if (std::fabs(sounding - pitch) > kLeaveNote || bend < 0.0f || bend > kBendTop) {
            *noteOff = noteOffMessage(note_);
            note_ = 0;
        } else if (int(bend) != bend_) {
            bend_ = int(bend);
            *bendOut = bendMessage(bend_);
        }
    }
    // Not an else: a note ended above can be replaced within the same block.
    if (note_ == 0) {
        const float below = std::floor(pitch);
        const int nearest = int(pitch - below >= 0.5f ? std::ceil(pitch) : below);
        // Note 0 would read as "no note" and never end: the lowest that starts is 1.
        if (nearest < 1 || nearest >= 128) return;
        note_ = nearest;
        // Rounding leaves pitch within half a semitone of the note, so this bend lies between 6144
        // and 10240.
        bend_ = int((pitch - float(nearest)) * kBendPerSemitone + float(kBendCentre));
        *noteOn = noteOnMessage(note_);
        *bendOut = bendMessage(bend_);
    }
}
