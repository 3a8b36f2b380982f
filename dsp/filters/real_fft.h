// A radix-2 FFT of real sequences (through a complex FFT of half the
// length), for `firtFast`. Twiddles are prepared once for the largest size;
// any smaller power of two runs from the same table without allocating.
#pragma once

#include <complex>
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
    void complexTransform(std::complex<double>* a, int h, bool inverse) const;
    std::complex<double> twiddle(int k, int n) const { return table_[size_t(k) * size_t(maxSize_ / n)]; }

    int maxSize_ = 0;
    std::vector<std::complex<double>> table_;  // e^(-2 pi i t / maxSize), t < maxSize / 2
};

// The smallest power of two >= 2n - 1, at least 2.
int convolutionSize(int n);

}  // namespace filters
