// "Apollo": follows the pitch of a monophonic signal block by block and turns
// it into MIDI. Output 0 carries the frequency in Hz (0 without pitch);
// outputs 1, 2 and 3 carry, in their first sample, the bit pattern of a packed
// MIDI message (note-off or program change, note-on, pitch bend) or 0.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/core/patch_object.h"

class Apollo : public PatchObject {
public:
    static constexpr uint32_t kProgramChange = 0xC0 | (81 << 8);  // program 81, channel 1

    Apollo();

    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void setsamplerate(int samplesPerSecond) override { sampleRate_ = float(samplesPerSecond); }

    // The autocorrelation of one block: r[L] = sum over k of x'[k - L] * x[k]
    // for L = 0 ... n - 1, where `history` holds the previous block and then
    // the current one (x' reaches back into the previous block). Each sum runs
    // in k order as one float, so both forms give the same bits: `correlate`
    // sums eight lags side by side, `correlateLagByLag` is the plain loop.
    static void correlate(const float* history, int n, float* r);
    static void correlateLagByLag(const float* history, int n, float* r);

    // The frequency a correlation gives, 0 without pitch.
    static float frequencyOf(const float* r, int n, float sampleRate);

    int soundingNote() const { return note_; }

private:
    void follow(float frequency, float* noteOff, float* noteOn, float* bend);

    float sampleRate_ = 44100.0f;
    int note_ = 0;  // 0: no note sounds
    int bend_ = 8192;
    bool firstBlock_ = true;
    std::vector<float> history_;  // the previous block, then the current one
    std::vector<float> correlation_;
};
