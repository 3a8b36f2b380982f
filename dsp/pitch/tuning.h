// The global tuning: the frequency of MIDI note 69 (octave-fraction 8.75),
// one value for the whole process, shared by every pitch conversion.
#pragma once

namespace pitch {

constexpr float kDefaultTuning = 440.0f;

// Read and written whole from any thread; no lock.
float tuning();
void setTuning(float hertz);

}  // namespace pitch
