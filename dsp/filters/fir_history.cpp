#include "dsp/filters/fir_history.h"

#include <algorithm>
#include <new>

#include "objects/core/buffer_limits.h"

namespace filters {

void FirHistory::prepare(int taps, int block) {
    taps_ = 0;
    block_ = 0;
    const long long size = (long long)taps + std::max(block, 1);
    if (2 * size > kLargestBufferElements) throw std::bad_alloc();  // the ring holds every sample twice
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
