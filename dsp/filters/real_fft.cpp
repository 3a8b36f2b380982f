/*
 * Transforms real sequences of length n by treating them as n/2 complex values, even samples as
 * real and odd ones as imaginary parts. Forward runs the complex transform and then separates the
 * two interleaved halves into the packed spectrum; inverse merges them again before the complex
 * transform. The twiddle table is shared and only read by the transforms, so prepare must have run
 * for at least the size used.
 */
#include "dsp/filters/real_fft.h"

#include <cmath>
#include <utility>

#include "dsp/common/constants.h"

namespace filters {

int convolutionSize(int n) {
    // For n = 3 the bound is 5, so m goes 2, 4, 8. Callers limit n beforehand, since 2 * n and the
    // doubling can overflow an int.
    int m = 2;
    while (m < 2 * n - 1) m *= 2;
    return m;
}

void RealFft::prepare(int maxSize) {
    if (maxSize <= maxSize_) return;
    std::vector<double> table(static_cast<size_t>(maxSize));
    for (int t = 0; t < maxSize / 2; ++t) {
        const double angle = -dsp::kTwoPi * t / maxSize;
        table[2 * size_t(t)] = std::cos(angle);
        table[2 * size_t(t) + 1] = std::sin(angle);
    }
    // The new table is complete before the swap, so a failed allocation leaves the old one usable.
    table_.swap(table);
    maxSize_ = maxSize;
}

void RealFft::complexTransform(double* a, int h, double sign) const {
    // Bit-reversal reordering: j counts with its carry running from the top bit down, for h = 8 as
    // 0, 4, 2, 6, 1, 5, 3, 7. Swapping only when i < j keeps a pair from being swapped back.
    for (int i = 1, j = 0; i < h; ++i) {
        int bit = h >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(a[2 * i], a[2 * j]);
            std::swap(a[2 * i + 1], a[2 * j + 1]);
        }
    }
    for (int len = 2; len <= h; len <<= 1) {
        const int half = len / 2;
        for (int k = 0; k < half; ++k) {
            // Twiddles for a forward transform; the inverse takes the conjugate.
            const double wr = cosine(k, len), wi = -sign * sine(k, len);
            for (int i = k; i < h; i += len) {
                double* u = a + 2 * i;
                double* v = a + 2 * (i + half);
                const double vr = v[0] * wr - v[1] * wi;
                const double vi = v[0] * wi + v[1] * wr;
                v[0] = u[0] - vr;
                v[1] = u[1] - vi;
                u[0] += vr;
                u[1] += vi;
            }
        }
    }
}

void RealFft::forward(double* data, int n) const {
    const int h = n / 2;
    complexTransform(data, h, -1.0);
    const double re0 = data[0], im0 = data[1];
    data[0] = re0 + im0;
    data[1] = re0 - im0;
    // Bins k and h - k are computed together because each needs both old values. At k = h/2 both
    // pointers meet, which works because everything is read before the first write.
    for (int k = 1; k <= h / 2; ++k) {
        double* zk = data + 2 * k;
        double* zm = data + 2 * (h - k);
        // even = (z[k] + conj z[h-k]) / 2, odd = (z[k] - conj z[h-k]) / 2i
        const double er = 0.5 * (zk[0] + zm[0]), ei = 0.5 * (zk[1] - zm[1]);
        const double orr = 0.5 * (zk[1] + zm[1]), oi = -0.5 * (zk[0] - zm[0]);
        const double wr = cosine(k, n), wi = sine(k, n);
        const double tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        zk[0] = er + tr;
        zk[1] = ei + ti;
        zm[0] = er - tr;  // conj(even - turned)
        zm[1] = ti - ei;
    }
}

void RealFft::inverse(double* data, int n) const {
    const int h = n / 2;
    const double x0 = data[0], xh = data[1];
    data[0] = 0.5 * (x0 + xh);
    data[1] = 0.5 * (x0 - xh);
    for (int k = 1; k <= h / 2; ++k) {
        double* xk = data + 2 * k;
        double* xm = data + 2 * (h - k);
        // even = (X[k] + conj X[h-k]) / 2, odd = (X[k] - conj X[h-k]) / 2 * conj(w)
        const double er = 0.5 * (xk[0] + xm[0]), ei = 0.5 * (xk[1] - xm[1]);
        const double dr = 0.5 * (xk[0] - xm[0]), di = 0.5 * (xk[1] + xm[1]);
        const double wr = cosine(k, n), wi = -sine(k, n);
        const double orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        // z[k] = even + i odd, z[h-k] = conj(even - i odd)
        xk[0] = er - oi;
        xk[1] = ei + orr;
        xm[0] = er + oi;
        xm[1] = orr - ei;
    }
    complexTransform(data, h, 1.0);
}

// The first two entries are separate real bins, not one complex number, so they multiply on their
// own.
void RealFft::multiply(const double* a, const double* b, double* product, int n) {
    product[0] = a[0] * b[0];
    product[1] = a[1] * b[1];
    for (int k = 2; k < n; k += 2) {
        const double re = a[k] * b[k] - a[k + 1] * b[k + 1];
        const double im = a[k] * b[k + 1] + a[k + 1] * b[k];
        product[k] = re;
        product[k + 1] = im;
    }
}

}  // namespace filters
