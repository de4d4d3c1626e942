// The damping low-pass of eight feedback-network lines in one AVX register, lines 0-3 in the low
// half and 4-7 in the high half: the four-line SSE form (DampLanes) twice over, in the same float
// operations per lane, so the same values. This file alone (with TKernelsAVX.cpp) is compiled for
// AVX; the network calls it only on processors that run AVX.
#include <cstdint>

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace TDSP {

#if defined(__AVX__)

namespace {

// Both halves turned at once: each 128-bit half is a 4 × 4 transpose of its own lines.
inline void TurnEight(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t2, 0x44);
    r1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    r2 = _mm256_shuffle_ps(t1, t3, 0x44);
    r3 = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// A zero exponent field (a denormal or a zero) gives +0, as FlushedLanes does for SSE: the masked
// bits compare equal to 0 exactly then.
inline __m256 Flushed(__m256 x) {
    const __m256 exponent = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7F800000)));
    return _mm256_andnot_ps(_mm256_cmp_ps(exponent, _mm256_setzero_ps(), _CMP_EQ_OQ), x);
}

// Loaded flushed of denormals, as the SSE form loads its lines.
inline __m256 LoadPair(const float* low, const float* high) {
    return Flushed(
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1));
}

// Spare lanes share one buffer and come last: stored first, so the used lanes win.
inline void StorePair(float* low, float* high, __m256 v) {
    _mm_storeu_ps(high, _mm256_extractf128_ps(v, 1));
    _mm_storeu_ps(low, _mm256_castps256_ps128(v));
}

}  // namespace

bool DampEightLinesAVX(float* const* y, const float* coefficients, float* state, uint32_t n) {
    const __m256 k = _mm256_loadu_ps(coefficients), half = _mm256_set1_ps(0.5f);
    // The state's weight in each of four steps: (−k)^(m+1).
    const __m256 k2 = _mm256_mul_ps(k, k);
    const __m256 s1 = _mm256_sub_ps(_mm256_setzero_ps(), k), s2 = k2;
    const __m256 s3 = _mm256_mul_ps(s1, k2), s4 = _mm256_mul_ps(k2, k2);
    __m256 s = _mm256_loadu_ps(state);
    auto step = [&](__m256 x) {
        const __m256 v = _mm256_sub_ps(x, _mm256_mul_ps(k, s));
        const __m256 a = _mm256_add_ps(s, _mm256_mul_ps(k, v));
        s = v;
        return _mm256_mul_ps(_mm256_add_ps(a, x), half);
    };
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256 r0 = LoadPair(y[0] + i, y[4] + i), r1 = LoadPair(y[1] + i, y[5] + i);
        __m256 r2 = LoadPair(y[2] + i, y[6] + i), r3 = LoadPair(y[3] + i, y[7] + i);
        TurnEight(r0, r1, r2, r3);
        // Four steps of v = x − k·v at once: the input's part runs ahead of the state, which
        // then enters each step through its power, one multiply-add deep.
        const __m256 p1 = _mm256_sub_ps(r1, _mm256_mul_ps(k, r0));
        const __m256 p2 = _mm256_sub_ps(r2, _mm256_mul_ps(k, p1));
        const __m256 p3 = _mm256_sub_ps(r3, _mm256_mul_ps(k, p2));
        const __m256 v0 = _mm256_add_ps(r0, _mm256_mul_ps(s1, s));
        const __m256 v1 = _mm256_add_ps(p1, _mm256_mul_ps(s2, s));
        const __m256 v2 = _mm256_add_ps(p2, _mm256_mul_ps(s3, s));
        const __m256 v3 = _mm256_add_ps(p3, _mm256_mul_ps(s4, s));
        r0 = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(s, _mm256_mul_ps(k, v0)), r0), half);
        r1 = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(v0, _mm256_mul_ps(k, v1)), r1), half);
        r2 = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(v1, _mm256_mul_ps(k, v2)), r2), half);
        r3 = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(v2, _mm256_mul_ps(k, v3)), r3), half);
        s = v3;
        TurnEight(r0, r1, r2, r3);
        StorePair(y[3] + i, y[7] + i, r3);
        StorePair(y[2] + i, y[6] + i, r2);
        StorePair(y[1] + i, y[5] + i, r1);
        StorePair(y[0] + i, y[4] + i, r0);
    }
    for (; i < n; ++i) {
        alignas(32) float out[8];
        _mm256_store_ps(out, step(Flushed(_mm256_setr_ps(y[0][i], y[1][i], y[2][i], y[3][i],
                                                         y[4][i], y[5][i], y[6][i], y[7][i]))));
        for (uint32_t lane = 8; lane-- > 0;) y[lane][i] = out[lane];
    }
    _mm256_storeu_ps(state, s);
    return true;
}

#else

bool DampEightLinesAVX(float* const*, const float*, float*, uint32_t) { return false; }

#endif

}  // namespace TDSP
