#include "dsp/pitch/conversions.h"

#include <cmath>

namespace pitch {
namespace {

// The constants are 32-bit floats and the arithmetic stays in float where the
// conversions always did, so results match stored patches to the last bit.
constexpr float kTwelfth = 0.083333336f;
constexpr float kHundredTwelfths = 8.333333f;
constexpr float kPchPerOctave = 0.12f;
constexpr float kHundredth = 0.01f;
constexpr double kSemitoneRatio = 1.0594630943592953;

// log2 as a quotient of natural logarithms.
float log2Of(float ratio) { return float(std::log(double(ratio)) / std::log(2.0)); }

// Semitones of a pitch-class fraction, rounded to the nearest hundredth so that
// 8.07 reads as 7 although 8.07 is not exact in a float; above .11 reads as .00.
float pchSemitones(float pch, float octave) {
    const float semitones = std::floor((pch - octave) * 100.0f + 0.5f);
    return (semitones < 0.0f || semitones > 11.0f) ? 0.0f : semitones;
}

// Frequency 0 has no finite logarithm; it converts to 0 in every representation.
bool noFrequency(float cps) { return cps == 0.0f; }

}  // namespace

float cpsmidi(float midi, float tuning) {
    return float(tuning * std::pow(kSemitoneRatio, double(midi) - 69.0));
}

float cpsoct(float oct, float tuning) { return float(tuning * std::pow(2.0, double(oct) - 8.75)); }

float cpspch(float pch, float tuning) {
    const float octave = std::floor(pch);
    const float fraction = pchSemitones(pch, octave) * kHundredth;
    return float(tuning * std::pow(2.0, double(fraction * kHundredTwelfths + octave - 8.75f)));
}

float midicps(float cps, float tuning) {
    if (noFrequency(cps)) return 0.0f;
    return std::floor(12.0f * log2Of(cps / tuning) + 69.0f);
}

float midioct(float oct, float) { return std::floor((oct - 8.0f) * 12.0f + 60.0f + 0.5f); }

float midipch(float pch, float) {
    const float octave = std::floor(pch);
    return pchSemitones(pch, octave) + 12.0f * octave - 36.0f;
}

float octcps(float cps, float tuning) {
    if (noFrequency(cps)) return 0.0f;
    return log2Of(cps / tuning) + 8.75f;
}

float octmidi(float midi, float) { return (midi - 60.0f) * kTwelfth + 8.0f; }

float octpch(float pch, float) {
    const float octave = std::trunc(pch);
    return octave + pchSemitones(pch, octave) * kHundredth * kHundredTwelfths;
}

float pchcps(float cps, float tuning) {
    if (noFrequency(cps)) return 0.0f;
    const float oct = log2Of(cps / tuning) + 8.75f;
    const float octave = std::floor(oct);
    const float semitone = std::floor((oct - octave) * 12.0f);
    return octave + semitone * kTwelfth * kPchPerOctave;
}

float pchmidi(float midi, float) {
    const float octaves = std::floor((midi - 60.0f) * kTwelfth);
    return (octaves + 8.0f) + (midi - (12.0f * octaves + 60.0f)) * kTwelfth * kPchPerOctave;
}

float pchoct(float oct, float) {
    const float octave = std::floor(oct);
    const float semitone = std::floor((oct - octave) * 12.0f);
    return octave + semitone * kTwelfth * kPchPerOctave;
}

}  // namespace pitch
