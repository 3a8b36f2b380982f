// Each read needs data[i] and data[i + 1]: one 8-byte load fetches both while
// i + 1 is inside the table. A group holding a position in the last cell (or
// at n itself), where the next sample is data[0], takes the one-at-a-time
// form. Gathers were slower than these loads on the processors measured.
// Built with -ffp-contract=off: a fused multiply-add would round the blend
// once instead of twice and change the samples.
#include "dsp/oscillators/linear_reads.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QEL_X86_READS 1
#endif

namespace oscillators {
namespace {

void readEach(const float* data, int n, const float* positions, float* out, int count) {
    for (int j = 0; j < count; ++j) out[j] = readLinearOne(data, n, positions[j]);
}

#if defined(__SSE2__)
// data[i], data[i + 1] in the low (high) half.
inline __m128 lowPair(const float* at) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(at)); }
inline __m128 withHighPair(__m128 low, const float* at) {
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(at));
}
#endif

}  // namespace

void readLinearNarrow(const float* data, int n, const float* positions, float* out, int count) {
    int j = 0;
#if defined(__SSE2__)
    const __m128i lastPair = _mm_set1_epi32(n - 2);
    const __m128 one = _mm_set1_ps(1.0f);
    for (; j + 4 <= count; j += 4) {
        const __m128 phase = _mm_loadu_ps(positions + j);
        const __m128i i = _mm_cvttps_epi32(phase);
        if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(i, lastPair)))) [[unlikely]] {
            readEach(data, n, positions + j, out + j, 4);
            continue;
        }
        const __m128 f = _mm_sub_ps(phase, _mm_cvtepi32_ps(i));
        alignas(16) int at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
        const __m128 pairs01 = withHighPair(lowPair(data + at[0]), data + at[1]);
        const __m128 pairs23 = withHighPair(lowPair(data + at[2]), data + at[3]);
        const __m128 a = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 b = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 blend = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, f), a), _mm_mul_ps(f, b));
        const __m128 onSample = _mm_cmpeq_ps(f, _mm_setzero_ps());
        _mm_storeu_ps(out + j, _mm_or_ps(_mm_and_ps(onSample, a), _mm_andnot_ps(onSample, blend)));
    }
#endif
    readEach(data, n, positions + j, out + j, count - j);
}

#if defined(QEL_X86_READS)
__attribute__((target("avx2"))) void readLinearWide(const float* data, int n, const float* positions, float* out,
                                                    int count) {
    int j = 0;
    const __m256i lastPair = _mm256_set1_epi32(n - 2);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (; j + 8 <= count; j += 8) {
        const __m256 phase = _mm256_loadu_ps(positions + j);
        const __m256i i = _mm256_cvttps_epi32(phase);
        if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(i, lastPair)))) [[unlikely]] {
            readEach(data, n, positions + j, out + j, 8);
            continue;
        }
        const __m256 f = _mm256_sub_ps(phase, _mm256_cvtepi32_ps(i));
        alignas(32) int at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
        // Lanes 0-3 in the low half, 4-7 in the high half; the shuffles work per half.
        const __m128 pairs01 = withHighPair(lowPair(data + at[0]), data + at[1]);
        const __m128 pairs23 = withHighPair(lowPair(data + at[2]), data + at[3]);
        const __m128 pairs45 = withHighPair(lowPair(data + at[4]), data + at[5]);
        const __m128 pairs67 = withHighPair(lowPair(data + at[6]), data + at[7]);
        const __m256 pairsA = _mm256_insertf128_ps(_mm256_castps128_ps256(pairs01), pairs45, 1);
        const __m256 pairsB = _mm256_insertf128_ps(_mm256_castps128_ps256(pairs23), pairs67, 1);
        const __m256 a = _mm256_shuffle_ps(pairsA, pairsB, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 b = _mm256_shuffle_ps(pairsA, pairsB, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 blend = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, f), a), _mm256_mul_ps(f, b));
        const __m256 onSample = _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_EQ_OQ);
        _mm256_storeu_ps(out + j, _mm256_blendv_ps(blend, a, onSample));
    }
    readLinearNarrow(data, n, positions + j, out + j, count - j);
}

bool wideReadsAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
void readLinearWide(const float* data, int n, const float* positions, float* out, int count) {
    readLinearNarrow(data, n, positions, out, count);
}
bool wideReadsAvailable() { return false; }
#endif

namespace {
const bool kWideReads = wideReadsAvailable();
}

void readLinear(const float* data, int n, const float* positions, float* out, int count) {
    if (kWideReads) readLinearWide(data, n, positions, out, count);
    else readLinearNarrow(data, n, positions, out, count);
}

}  // namespace oscillators
