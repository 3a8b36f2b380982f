// Real-input and real-output discrete Fourier transforms of 1 ... 8192 points
// (powers of two), computed through a complex transform of half the size.
// Twiddle factors are exact (computed once in double precision), so results
// agree with the defining sums to float rounding. Nothing is allocated per
// call; each caller owns its scratch.
#pragma once

#include <cstdint>

namespace spectral {

constexpr int kMaxPoints = 8192;

struct FftScratch {
    alignas(64) float re[kMaxPoints / 2];
    alignas(64) float im[kMaxPoints / 2];
};

// Builds the shared tables; call once off the audio thread (constructors do).
void prepareFftTables();

// X[k] = sum over j of x[j]·e^(-2πi·k·j/n), for k = 0 ... n/2 (n/2 + 1 bins).
void forwardReal(const float* x, int n, float* outRe, float* outIm, FftScratch& scratch);

// y[j] = sum over k < n of H[k]·e^(+2πi·k·j/n) for the Hermitian spectrum whose
// bins 0 ... n/2 are given (H[n - k] = conj H[k]); the imaginary parts of
// bins 0 and n/2 are ignored. Writes n samples.
void inverseReal(const float* inRe, const float* inIm, int n, float* y, FftScratch& scratch);

inline bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace spectral
