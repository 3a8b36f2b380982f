// The twelve pitch conversions, named result first: cpsmidi turns a MIDI note
// number into a frequency. Representations: cps (Hz), midi (69 = the tuning),
// oct (octave plus fraction, 8.75 = the tuning), pch (octave plus semitones as
// hundredths, 8.09 = the tuning). `tuning` is the frequency of MIDI note 69.
// Arguments are assumed not negative (the objects refuse negative ones).
#pragma once

namespace pitch {

float cpsmidi(float midi, float tuning);
float cpsoct(float oct, float tuning);
float cpspch(float pch, float tuning);
float midicps(float cps, float tuning);
float midioct(float oct, float tuning);
float midipch(float pch, float tuning);
float octcps(float cps, float tuning);
float octmidi(float midi, float tuning);
float octpch(float pch, float tuning);
float pchcps(float cps, float tuning);
float pchmidi(float midi, float tuning);
float pchoct(float oct, float tuning);

}  // namespace pitch
