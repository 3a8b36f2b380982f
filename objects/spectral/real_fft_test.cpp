/*
 * Compares forwardReal and inverseReal with their defining sums, evaluated directly in double
 * precision, at the sizes 1, 2, 4 ... 8192. Noise fills the input, Circle supplies the cosines and
 * sines of the reference sums, and tolerance() turns the input's rms into the largest error a test
 * accepts. A test carries one Noise through the sizes in order, so the data of one size depend on
 * the sizes before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects/spectral/real_fft.h"

namespace {

// A fixed pseudo-random sequence in [-1, 1).
struct Noise {
    uint32_t state = 12345;
    float next() {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; divided by 2^23 they span [0, 2), so 0 becomes -1
        // and 2^24 - 1 becomes 1 - 2^-23.
        return float(state >> 8) / float(1 << 23) - 1.0f;
    }
};

// cos and sin of 2π·m/n for every m, in double: the sums below index it exactly.
struct Circle {
    std::vector<double> c, s;
    explicit Circle(int n) : c(n), s(n) {
        for (int m = 0; m < n; ++m) {
            c[m] = std::cos(2.0 * M_PI * m / n);
            s[m] = std::sin(2.0 * M_PI * m / n);
        }
    }
};

double rms(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    return std::sqrt(sum / double(v.size()));
}

// Float rounding of an n-point transform: grows with sqrt(n)·log2(n).
double tolerance(int n, double scale) { return 3e-8 * std::sqrt(double(n)) * (std::log2(double(n)) + 1) * scale; }

std::vector<int> allSizes() {
    std::vector<int> sizes;
    for (int n = 1; n <= spectral::kMaxPoints; n *= 2) sizes.push_back(n);
    return sizes;
}

}  // namespace

TEST(RealFft, ForwardMatchesTheDefiningSumAtEverySize) {
    auto scratch = std::make_unique<spectral::FftScratch>();
    Noise noise;
    for (int n : allSizes()) {
        std::vector<float> x(n);
        for (float& v : x) v = noise.next();
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1);
        spectral::forwardReal(x.data(), n, re.data(), im.data(), *scratch);
        const Circle circle(n);
        double worst = 0;
        for (int k = 0; k <= n / 2; ++k) {
            double sr = 0, si = 0;
            for (int j = 0; j < n; ++j) {
                // The phase repeats after n steps, so the index wraps: n = 8, k = 3, j = 5 gives
                // 15 % 8 = 7.
                const int m = int((int64_t(k) * j) % n);
                sr += x[j] * circle.c[m];
                si -= x[j] * circle.s[m];
            }
            worst = std::max({worst, std::fabs(sr - re[k]), std::fabs(si - im[k])});
        }
        // By Parseval, rms(x)·sqrt(n) is the rms magnitude of the bins, so the bound follows the
        // size of the output.
        EXPECT_LE(worst, tolerance(n, rms(x) * std::sqrt(double(n)))) << "n = " << n;
    }
}

TEST(RealFft, InverseMatchesTheDefiningSumOfTheHermitianSpectrum) {
    auto scratch = std::make_unique<spectral::FftScratch>();
    Noise noise;
    for (int n : allSizes()) {
        const int half = n / 2;
        std::vector<float> re(half + 1), im(half + 1);
        for (int k = 0; k <= half; ++k) {
            re[k] = noise.next();
            im[k] = noise.next();  // bins 0 and n/2: ignored
        }
        std::vector<float> y(n);
        spectral::inverseReal(re.data(), im.data(), n, y.data(), *scratch);
        const Circle circle(n);
        double worst = 0;
        for (int j = 0; j < n; ++j) {
            // Sum over all n bins, the upper ones mirrored: H[n - k] = conj H[k].
            double sum = re[0];
            // At n = 1 bin half is bin 0 itself and must not count twice. Otherwise its factor
            // e^(πi·j) is just an alternating sign.
            if (n > 1) sum += re[half] * ((j % 2) ? -1.0 : 1.0);
            for (int k = 1; k < half; ++k) {
                const int m = int((int64_t(k) * j) % n);
                // A bin and its conjugate mirror add up to twice the real part of one of them.
                sum += 2.0 * (re[k] * circle.c[m] - im[k] * circle.s[m]);
            }
            worst = std::max(worst, std::fabs(sum - y[j]));
        }
        EXPECT_LE(worst, tolerance(n, rms(re) * std::sqrt(2.0 * n))) << "n = " << n;
    }
}
