// Linear table reads at positions already in [0, n]. Every form performs the
// same IEEE operations in the same order as `readLinearOne`, so all of them
// give the same bits.
#pragma once

namespace oscillators {

// One read. f == 0 keeps the sample itself: the blend would turn -0 into +0
// and spread a neighbour's infinity or NaN.
inline float readLinearOne(const float* data, int n, float phase) {
    int i = int(phase);
    const float f = phase - float(i);
    i = i >= n ? i - n : i;
    const int next = i + 1 < n ? i + 1 : 0;
    const float here = data[i];
    const float blend = (1.0f - f) * here + f * data[next];
    return f == 0.0f ? here : blend;
}

// The widest form this processor runs.
void readLinear(const float* data, int n, const float* positions, float* out, int count);

// Each form on its own, for the tests: four reads at a time (SSE2) and eight
// (AVX2, which `wideReadsAvailable` reports).
void readLinearNarrow(const float* data, int n, const float* positions, float* out, int count);
void readLinearWide(const float* data, int n, const float* positions, float* out, int count);
bool wideReadsAvailable();

}  // namespace oscillators
