#include "dsp/pitchtracker/apollo.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr float kReferenceFrequency = 440.0f;
constexpr float kReferenceNote = 69.0f;
constexpr int kBendCentre = 8192;
constexpr float kBendPerSemitone = 4096.0f;
constexpr float kBendTop = 16283.0f;  // a bend above this ends the note
constexpr float kLeaveNote = 0.8f;    // semitones between sounding and heard pitch that end the note
constexpr int kVelocity = 100;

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
    if (samples < 1 || size_t(samples) == previous_.size()) return;
    previous_.assign(size_t(samples), 0.0f);
    correlation_.assign(size_t(samples), 0.0f);
}

float Apollo::estimate(const float* x, const float* p, int n, float sampleRate, float* r) {
    // r[L] = sum over k of x'[k - L] * x[k], x' reaching back into the previous
    // block; summed in k order, as one running float.
    for (int lag = 0; lag < n; ++lag) {
        float sum = 0.0f;
        const float* reachBack = p + (n - lag);
        for (int k = 0; k < lag; ++k) sum += reachBack[k] * x[k];
        const float* shifted = x - lag;
        for (int k = lag; k < n; ++k) sum += shifted[k] * x[k];
        r[lag] = sum;
    }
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
    if (n < 1 || size_t(n) != previous_.size()) return;
    const float* x = ins[0];
    const float frequency = estimate(x, previous_.data(), n, sampleRate_, correlation_.data());
    std::copy(x, x + n, previous_.begin());

    std::fill(outs[0], outs[0] + n, frequency);
    for (int output = 1; output < 4; ++output) std::fill(outs[output], outs[output] + n, 0.0f);
    follow(frequency, &outs[1][0], &outs[2][0], &outs[3][0]);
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
        if (std::fabs(sounding - pitch) > kLeaveNote || bend < 0.0f || bend > kBendTop) {
            *noteOff = noteOffMessage(note_);
            note_ = 0;
        } else if (int(bend) != bend_) {
            bend_ = int(bend);
            *bendOut = bendMessage(bend_);
        }
    }
    if (note_ == 0) {
        const float below = std::floor(pitch);
        const int nearest = int(pitch - below >= 0.5f ? std::ceil(pitch) : below);
        // Note 0 would read as "no note" and never end: the lowest that starts is 1.
        if (nearest < 1 || nearest >= 128) return;
        note_ = nearest;
        bend_ = int((pitch - float(nearest)) * kBendPerSemitone + float(kBendCentre));
        *noteOn = noteOnMessage(note_);
        *bendOut = bendMessage(bend_);
    }
}
