#include "dsp/filters/real_fft.h"

#include <utility>

#include "dsp/common/constants.h"

namespace filters {

int convolutionSize(int n) {
    int m = 2;
    while (m < 2 * n - 1) m *= 2;
    return m;
}

void RealFft::prepare(int maxSize) {
    if (maxSize <= maxSize_) return;
    std::vector<std::complex<double>> table(size_t(maxSize / 2));
    for (int t = 0; t < maxSize / 2; ++t) table[size_t(t)] = std::polar(1.0, -dsp::kTwoPi * t / maxSize);
    table_.swap(table);
    maxSize_ = maxSize;
}

void RealFft::complexTransform(std::complex<double>* a, int h, bool inverse) const {
    for (int i = 1, j = 0; i < h; ++i) {
        int bit = h >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (int len = 2; len <= h; len <<= 1) {
        const int half = len / 2;
        for (int i = 0; i < h; i += len) {
            for (int k = 0; k < half; ++k) {
                std::complex<double> w = twiddle(k, len);
                if (inverse) w = std::conj(w);
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + half] * w;
                a[i + k] = u + v;
                a[i + k + half] = u - v;
            }
        }
    }
}

void RealFft::forward(double* data, int n) const {
    const int h = n / 2;
    auto* z = reinterpret_cast<std::complex<double>*>(data);
    complexTransform(z, h, false);
    const double re0 = z[0].real(), im0 = z[0].imag();
    data[0] = re0 + im0;
    data[1] = re0 - im0;
    const std::complex<double> minusHalfI(0.0, -0.5);
    for (int k = 1; k <= h / 2; ++k) {
        const std::complex<double> zk = z[k], zm = std::conj(z[h - k]);
        const std::complex<double> even = 0.5 * (zk + zm);
        const std::complex<double> odd = minusHalfI * (zk - zm);
        const std::complex<double> turned = twiddle(k, n) * odd;
        z[k] = even + turned;
        z[h - k] = std::conj(even - turned);
    }
}

void RealFft::inverse(double* data, int n) const {
    const int h = n / 2;
    auto* z = reinterpret_cast<std::complex<double>*>(data);
    const double x0 = data[0], xh = data[1];
    z[0] = std::complex<double>(0.5 * (x0 + xh), 0.5 * (x0 - xh));
    const std::complex<double> i(0.0, 1.0);
    for (int k = 1; k <= h / 2; ++k) {
        const std::complex<double> xk = z[k], xm = std::conj(z[h - k]);
        const std::complex<double> even = 0.5 * (xk + xm);
        const std::complex<double> odd = 0.5 * (xk - xm) * std::conj(twiddle(k, n));
        z[k] = even + i * odd;
        z[h - k] = std::conj(even - i * odd);
    }
    complexTransform(z, h, true);
}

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
