// A radix-2 FFT of real sequences (through a complex FFT of half the
// length), for `firtFast`. Twiddles are prepared once for the largest size;
// any smaller power of two runs from the same table without allocating.
#pragma once

#include <cstddef>
#include <vector>

namespace filters {

class RealFft {
public:
    // Allocates the twiddles for sizes up to maxSize (a power of two, >= 2).
    void prepare(int maxSize);
    int maxSize() const { return maxSize_; }

    // data[0 .. n-1] real in; out the packed spectrum: data[0] = X[0],
    // data[1] = X[n/2] (both real), data[2k], data[2k+1] = Re, Im of X[k].
    void forward(double* data, int n) const;
    // The inverse of forward, scaled so that inverse(forward(x)) = (n/2) x.
    void inverse(double* data, int n) const;

    // Bin-by-bin product of two packed spectra, into `product`.
    static void multiply(const double* a, const double* b, double* product, int n);

private:
    // In place on h interleaved complex values; `sign` -1 forward, +1 inverse.
    void complexTransform(double* a, int h, double sign) const;
    // cos and sin of -2 pi k / n.
    double cosine(int k, int n) const { return table_[2 * size_t(k) * size_t(maxSize_ / n)]; }
    double sine(int k, int n) const { return table_[2 * size_t(k) * size_t(maxSize_ / n) + 1]; }

    int maxSize_ = 0;
    std::vector<double> table_;  // cos, sin of -2 pi t / maxSize for t < maxSize / 2
};

// The smallest power of two >= 2n - 1, at least 2.
int convolutionSize(int n);

}  // namespace filters
