#include "dsp/filters/fir_history.h"

#include <algorithm>
#include <new>

namespace filters {

void FirHistory::prepare(int taps, int block) {
    taps_ = 0;
    block_ = 0;
    const long long size = (long long)taps + std::max(block, 1);
    if (size > (1LL << 30)) throw std::bad_alloc();
    std::vector<float> ring(size_t(2 * size), 0.0f);
    ring_.swap(ring);
    size_ = int(size);
    taps_ = taps;
    block_ = std::max(block, 1);
    top_ = 0;
}

void FirHistory::clear() { std::fill(ring_.begin(), ring_.end(), 0.0f); }

void FirHistory::write(const float* in, int count) {
    float* ring = ring_.data();
    int q = top_;
    for (int i = 0; i < count; ++i) {
        if (--q < 0) q = size_ - 1;
        ring[q] = in[i];
        ring[q + size_] = in[i];
    }
}

}  // namespace filters
