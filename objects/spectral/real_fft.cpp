#include "objects/spectral/real_fft.h"

#include <cmath>
#include <cstring>

namespace spectral {
namespace {

constexpr int kMaxHalf = kMaxPoints / 2;  // the largest complex transform
constexpr int kMaxBits = 12;              // log2(kMaxHalf)

struct Tables {
    // e^(-iπ·j/h) for j < h at [h, 2h), h = 1 ... kMaxHalf: the butterflies of
    // span h, and (h = n/2) the split of an n-point real transform.
    alignas(64) float twiddleRe[kMaxPoints];
    alignas(64) float twiddleIm[kMaxPoints];
    uint16_t reversed[kMaxHalf];  // kMaxBits-bit reversal

    Tables() {
        const double pi = 4.0 * std::atan(1.0);
        twiddleRe[0] = 1.0f;
        twiddleIm[0] = 0.0f;
        for (int h = 1; h < kMaxPoints; h *= 2) {
            for (int j = 0; j < h; ++j) {
                twiddleRe[h + j] = float(std::cos(pi * j / h));
                twiddleIm[h + j] = float(-std::sin(pi * j / h));
            }
        }
        for (int n = 0; n < kMaxHalf; ++n) {
            int r = 0;
            for (int b = 0; b < kMaxBits; ++b) r |= ((n >> b) & 1) << (kMaxBits - 1 - b);
            reversed[n] = uint16_t(r);
        }
    }
};

const Tables& tables() {
    static const Tables shared;
    return shared;
}

int log2Of(int n) { return __builtin_ctz(unsigned(n)); }

typedef float v4 __attribute__((vector_size(16)));

// Loads and stores of one lane (float) or four (v4), so each loop body serves
// both its vector part and its scalar rest.
template <class T>
struct Lanes;
template <>
struct Lanes<float> {
    static constexpr int kStep = 1;
    static float get(const float* p) { return *p; }
    static float getReversed(const float* p) { return *p; }
    static void put(float* p, float v) { *p = v; }
};
template <>
struct Lanes<v4> {
    static constexpr int kStep = 4;
    static v4 get(const float* p) {
        v4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static v4 getReversed(const float* p) { return __builtin_shufflevector(get(p), get(p), 3, 2, 1, 0); }
    static void put(float* p, v4 v) { std::memcpy(p, &v, sizeof v); }
};

// Radix-2 butterflies of span h on every group of 2h.
template <class T>
inline void radix2Stage(float* re, float* im, int m, int h, const Tables& t) {
    constexpr auto get = Lanes<T>::get;
    constexpr auto put = Lanes<T>::put;
    const float* wr = t.twiddleRe + h;
    const float* wi = t.twiddleIm + h;
    for (int g = 0; g < m; g += 2 * h) {
        float* r = re + g;
        float* i = im + g;
        for (int j = 0; j < h; j += Lanes<T>::kStep) {
            const T ar = get(r + j), ai = get(i + j), br = get(r + j + h), bi = get(i + j + h);
            const T ur = get(wr + j), ui = get(wi + j);
            const T tr = br * ur - bi * ui, ti = br * ui + bi * ur;
            put(r + j, ar + tr);
            put(i + j, ai + ti);
            put(r + j + h, ar - tr);
            put(i + j + h, ai - ti);
        }
    }
}

// Two radix-2 stages (spans h and 2h) in one pass over the data, on four
// points j, j + h, j + 2h, j + 3h of every group of 4h.
template <class T>
inline void fusedButterflies(float* re, float* im, int m, int h, const Tables& t) {
    constexpr auto get = Lanes<T>::get;
    constexpr auto put = Lanes<T>::put;
    const float* w1r = t.twiddleRe + h;
    const float* w1i = t.twiddleIm + h;
    const float* w2r = t.twiddleRe + 2 * h;
    const float* w2i = t.twiddleIm + 2 * h;
    for (int g = 0; g < m; g += 4 * h) {
        float* r = re + g;
        float* i = im + g;
        for (int j = 0; j < h; j += Lanes<T>::kStep) {
            const T ar = get(r + j), ai = get(i + j);
            const T br = get(r + j + h), bi = get(i + j + h);
            const T cr = get(r + j + 2 * h), ci = get(i + j + 2 * h);
            const T dr = get(r + j + 3 * h), di = get(i + j + 3 * h);
            const T ur = get(w1r + j), ui = get(w1i + j);
            const T vr = get(w2r + j), vi = get(w2i + j);
            const T tbr = br * ur - bi * ui, tbi = br * ui + bi * ur;
            const T tdr = dr * ur - di * ui, tdi = dr * ui + di * ur;
            const T a1r = ar + tbr, a1i = ai + tbi, b1r = ar - tbr, b1i = ai - tbi;
            const T c1r = cr + tdr, c1i = ci + tdi, d1r = cr - tdr, d1i = ci - tdi;
            const T tcr = c1r * vr - c1i * vi, tci = c1r * vi + c1i * vr;
            // d1·v·(-i)
            const T pr = d1r * vr - d1i * vi, pi = d1r * vi + d1i * vr;
            put(r + j, a1r + tcr);
            put(i + j, a1i + tci);
            put(r + j + 2 * h, a1r - tcr);
            put(i + j + 2 * h, a1i - tci);
            put(r + j + h, b1r + pi);
            put(i + j + h, b1i - pr);
            put(r + j + 3 * h, b1r - pi);
            put(i + j + 3 * h, b1i + pr);
        }
    }
}

// The first two stages together: no multiplications.
void firstRadix4(float* re, float* im, int m) {
    for (int g = 0; g < m; g += 4) {
        const float a1r = re[g] + re[g + 1], a1i = im[g] + im[g + 1];
        const float b1r = re[g] - re[g + 1], b1i = im[g] - im[g + 1];
        const float c1r = re[g + 2] + re[g + 3], c1i = im[g + 2] + im[g + 3];
        const float d1r = re[g + 2] - re[g + 3], d1i = im[g + 2] - im[g + 3];
        re[g] = a1r + c1r;
        im[g] = a1i + c1i;
        re[g + 2] = a1r - c1r;
        im[g + 2] = a1i - c1i;
        re[g + 1] = b1r + d1i;
        im[g + 1] = b1i - d1r;
        re[g + 3] = b1r - d1i;
        im[g + 3] = b1i + d1r;
    }
}

// In-place complex transform with the negative exponent; input in bit-reversed
// order. Spans 1 and 2 first, then pairs of stages, and a single last stage
// when the number of stages is odd: every stage after the first pass is vectorised.
void complexTransform(float* re, float* im, int m) {
    const Tables& t = tables();
    if (m < 4) {
        if (m == 2) radix2Stage<float>(re, im, m, 1, t);
        return;
    }
    firstRadix4(re, im, m);
    int h = 4;
    for (; 4 * h <= m; h *= 4) fusedButterflies<v4>(re, im, m, h, t);
    if (h < m) radix2Stage<v4>(re, im, m, h, t);
}

// X[k] from Z[k] and Z[m - k] of the half-size transform, for `Lanes` bins from k.
template <class T>
inline void splitBins(const FftScratch& s, int m, int k, const float* splitRe, const float* splitIm, float* outRe,
                      float* outIm) {
    using L = Lanes<T>;
    const int mirror = m - k - (L::kStep - 1);
    const T zr = L::get(s.re + k), zi = L::get(s.im + k);
    const T yr = L::getReversed(s.re + mirror), yi = L::getReversed(s.im + mirror);
    const T er = 0.5f * (zr + yr), ei = 0.5f * (zi - yi);
    const T orr = 0.5f * (zi + yi), oi = -0.5f * (zr - yr);
    const T wr = L::get(splitRe + k), wi = L::get(splitIm + k);
    L::put(outRe + k, er + (wr * orr - wi * oi));
    L::put(outIm + k, ei + (wr * oi + wi * orr));
}

// V[k] = E + i·O of an inverse real transform, conjugated (so the negative
// exponent kernel serves), for `Lanes` bins from k >= 1; kept in y[k], y[m + k].
template <class T>
inline void joinBins(const float* inRe, const float* inIm, int m, int k, const float* splitRe, const float* splitIm,
                     float* y) {
    using L = Lanes<T>;
    const int mirror = m - k - (L::kStep - 1);
    const T hr = L::get(inRe + k), hi = L::get(inIm + k);
    const T gr = L::getReversed(inRe + mirror), gi = L::getReversed(inIm + mirror);
    // E = H[k] + conj H[m - k];  O = (H[k] - conj H[m - k])·e^(+2πi·k/n)
    const T er = hr + gr, ei = hi - gi;
    const T dr = hr - gr, di = hi + gi;
    const T wr = L::get(splitRe + k), wi = -L::get(splitIm + k);
    const T orr = dr * wr - di * wi, oi = dr * wi + di * wr;
    L::put(y + k, er - oi);
    L::put(y + m + k, -(ei + orr));
}

}  // namespace

void prepareFftTables() { (void)tables(); }

void forwardReal(const float* x, int n, float* outRe, float* outIm, FftScratch& s) {
    if (n == 1) {
        outRe[0] = x[0];
        outIm[0] = 0.0f;
        return;
    }
    const Tables& t = tables();
    const int m = n / 2;
    const int shift = kMaxBits - log2Of(m);
    // Gathering into bit-reversed order keeps the stores sequential, which
    // is much faster than scattering once the data outgrows the first cache.
    for (int r = 0; r < m; ++r) {
        const int j = t.reversed[r] >> shift;
        s.re[r] = x[2 * j];
        s.im[r] = x[2 * j + 1];
    }
    complexTransform(s.re, s.im, m);
    // Split the transform of the even and odd samples apart and combine them.
    outRe[0] = s.re[0] + s.im[0];
    outIm[0] = 0.0f;
    outRe[m] = s.re[0] - s.im[0];
    outIm[m] = 0.0f;
    const float* splitRe = t.twiddleRe + m;  // e^(-2πi·k/n)
    const float* splitIm = t.twiddleIm + m;
    int k = 1;
    for (; k <= m - 4; k += 4) splitBins<v4>(s, m, k, splitRe, splitIm, outRe, outIm);
    for (; k < m; ++k) splitBins<float>(s, m, k, splitRe, splitIm, outRe, outIm);
}

void inverseReal(const float* inRe, const float* inIm, int n, float* y, FftScratch& s) {
    if (n == 1) {
        y[0] = inRe[0];
        return;
    }
    const Tables& t = tables();
    const int m = n / 2;
    const int shift = kMaxBits - log2Of(m);
    const float* splitRe = t.twiddleRe + m;
    const float* splitIm = t.twiddleIm + m;
    // Bin 0 pairs with bin m; both are taken as real.
    y[0] = inRe[0] + inRe[m];
    y[m] = -(inRe[0] - inRe[m]);
    int k = 1;
    for (; k <= m - 4; k += 4) joinBins<v4>(inRe, inIm, m, k, splitRe, splitIm, y);
    for (; k < m; ++k) joinBins<float>(inRe, inIm, m, k, splitRe, splitIm, y);
    for (int r = 0; r < m; ++r) {
        const int j = t.reversed[r] >> shift;
        s.re[r] = y[j];
        s.im[r] = y[m + j];
    }
    complexTransform(s.re, s.im, m);
    int j = 0;
    for (; j + 4 <= m; j += 4) {
        const v4 even = Lanes<v4>::get(s.re + j), odd = -Lanes<v4>::get(s.im + j);
        Lanes<v4>::put(y + 2 * j, __builtin_shufflevector(even, odd, 0, 4, 1, 5));
        Lanes<v4>::put(y + 2 * j + 4, __builtin_shufflevector(even, odd, 2, 6, 3, 7));
    }
    for (; j < m; ++j) {
        y[2 * j] = s.re[j];
        y[2 * j + 1] = -s.im[j];
    }
}

}  // namespace spectral
