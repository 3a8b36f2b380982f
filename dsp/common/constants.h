// Numbers every signal-processing family shares.
#pragma once

#include <cmath>

namespace dsp {

// Computed as the original engine did, so results match to the last bit.
inline const double kPi = 4.0 * std::atan(1.0);
inline const double kTwoPi = 8.0 * std::atan(1.0);
inline const float kPiF = float(4.0 * std::atan(1.0));
inline const float kTwoPiF = float(8.0 * std::atan(1.0));

// Added to every input sample of recursive filters and reverberators so their
// state never decays into denormal numbers.
constexpr float kDenormalGuard = 0.00003f;

constexpr int kDefaultSampleRate = 44100;

}  // namespace dsp
