// `firtFast`: the table convolution of `firt` by overlap-add over FFT blocks
// of the table's length N. Output is the direct convolution delayed by N - 1
// samples and scaled by 2N/M (M the FFT length), 1 for N a power of two.
//
// Buffers are made when the table arrives. A table edited while connected is
// re-transformed in the audio thread from the prepared buffers (no
// allocation); one grown beyond them is used up to the prepared length until
// it is sent again. No buffer grows beyond ten minutes at the rate or 2^27
// elements: a longer table is refused as out of memory.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/filters/real_fft.h"
#include "objects/core/patch_object.h"
#include "objects/core/table_input.h"

namespace filters {

class FirtFast : public PatchObject {
public:
    FirtFast();

    bool kin(float value, int index) override;
    void process(float** ins, float** outs) override;
    void reset() override;
    void setsamplerate(int samplesPerSecond) override;

    int blockLength() const { return n_; }
    int fftLength() const { return m_; }
    bool hasKernel() const { return !kernel_.empty() && n_ > 0; }

private:
    void copyKernel(const float* table, int size);  // under the table's lock
    void transformKernel(int size);                  // sets m_
    void adopt(int size);                     // switches to a new N within capacity
    void convolveBlock();

    TableInput table_;
    uint32_t lastChange_ = 0;
    int n_ = 0;
    int m_ = 0;
    int capacity_ = 0;  // largest N the buffers hold
    int rate_ = 44100;  // bounds the FFT buffers to ten minutes of audio
    RealFft fft_;
    std::vector<double> kernel_;   // packed spectrum, M values
    std::vector<double> input_;    // M
    std::vector<double> result_;   // M
    std::vector<double> overlap_;  // N - 1
    int inCount_ = 0;
    int outPos_ = 0;
};

}  // namespace filters
