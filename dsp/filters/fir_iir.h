// `fir` and `iir`: filters whose coefficients arrive as a text list.
// Both keep their history twice over (a doubled ring) so every tap reads a
// contiguous run of memory without wrapping.
#pragma once

#include <vector>

#include "dsp/filters/fir_history.h"
#include "objects/core/patch_object.h"

namespace filters {

// y[n] = sum of b_k * x[n - k], the list being b0 b1 b2 ...
class Fir : public PatchObject {
public:
    Fir();
    void process(float** ins, float** outs) override;
    void setbuffersize(int samples) override;
    void reset() override;
    bool conversate(char* text) override;

    int taps() const { return int(b_.size()); }

private:
    std::vector<float> b_;
    FirHistory history_;
};

// The list c0 c1 c2 ...: c0 scales the input, the even coefficients from c2
// act on scaled inputs two, three ... samples back, the odd ones on outputs
// one, two ... samples back (subtracted).
class Iir : public PatchObject {
public:
    Iir();
    void process(float** ins, float** outs) override;
    void reset() override;
    bool conversate(char* text) override;

    int size() const { return int(c_.size()); }
    const std::vector<double>& outputRing() const { return y_; }

private:
    std::vector<float> c_;
    std::vector<double> w_;  // 2s, doubled like Fir's ring
    std::vector<double> y_;
    int pos_ = 0;
};

}  // namespace filters
