// The input history of the direct-form FIR filters (`fir`, `firt`).
//
// A whole block is written before any output is computed, newest sample
// first, into a ring twice over: every tap then reads one contiguous run of
// memory, and no load ever waits on a store from the same sample. The ring
// holds `taps` plus one block, so writing a block never overwrites history
// that one of its outputs still needs.
#pragma once

#include <vector>

namespace filters {

class FirHistory {
public:
    // Room for `taps` taps at blocks of up to `block` samples; cleared.
    // Throws std::bad_alloc (the history is then empty).
    void prepare(int taps, int block);
    void clear();
    int taps() const { return taps_; }
    bool ready(int block) const { return taps_ > 0 && block <= block_; }

    void write(const float* in, int count);
    // After write: newest(i)[k] is the input k samples before input i of the block.
    const float* newest(int i) const {
        int q = top_ - 1 - i;
        if (q < 0) q += size_;
        return ring_.data() + q;
    }
    // After the block's outputs: its last input becomes the most recent one.
    void endBlock(int count) {
        top_ -= count;
        if (top_ < 0) top_ += size_;
    }

private:
    std::vector<float> ring_;  // 2 * size_
    int size_ = 0;
    int taps_ = 0;
    int block_ = 0;
    int top_ = 0;  // the most recent input; the block goes below it
};

// The sum of a[k] * b[k], in double, over four independent partial sums.
inline double firDot(const float* a, const float* b, int n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += double(a[k]) * b[k];
        s1 += double(a[k + 1]) * b[k + 1];
        s2 += double(a[k + 2]) * b[k + 2];
        s3 += double(a[k + 3]) * b[k + 3];
    }
    for (; k < n; ++k) s0 += double(a[k]) * b[k];
    return (s0 + s1) + (s2 + s3);
}

}  // namespace filters
