// The eight-wide family. This file alone is compiled for AVX; it is chosen only on processors
// (and systems) that run AVX, and shares no function with the rest of the program.
#include "dsp/TKernels.h"

#if defined(__AVX__)
#include <immintrin.h>

#include <cstring>
#include <limits>

namespace TDSP {
namespace {
struct Vec {
    using T = __m256;
    static constexpr uint32_t W = 8;
    static constexpr const char* kFamily = "avx";
    static T Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
    static T Set(float x) { return _mm256_set1_ps(x); }
    static T Add(T a, T b) { return _mm256_add_ps(a, b); }
    static T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
    static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
    static T Div(T a, T b) { return _mm256_div_ps(a, b); }
    static T Sqrt(T a) { return _mm256_sqrt_ps(a); }
    static float ScalarSqrt(float a) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(a))); }
    static T Min(T a, T b) { return _mm256_min_ps(a, b); }
    static T Max(T a, T b) { return _mm256_max_ps(a, b); }
    static T Abs(T a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static T Less(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static T Greater(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static T Equal(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static T And(T a, T b) { return _mm256_and_ps(a, b); }
    static T Or(T a, T b) { return _mm256_or_ps(a, b); }
    static bool AnyLane(T mask) { return _mm256_movemask_ps(mask) != 0; }
    // Masks from a compare are all ones or all zeros, so the bitwise form picks exactly what a
    // blend would; GCC 12 turns the blend after a compare into one branch per lane.
    static T Select(T mask, T a, T b) {
        return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
    }
    struct Squares {
        __m256d lo, hi;
    };
    static Squares NoSquares() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }
    static void AddSquares(Squares& s, T v) {
        __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
        __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
        s.lo = _mm256_add_pd(s.lo, _mm256_mul_pd(lo, lo));
        s.hi = _mm256_add_pd(s.hi, _mm256_mul_pd(hi, hi));
    }
    static double SumSquares(const Squares& s) {
        double lanes[4];
        _mm256_storeu_pd(lanes, _mm256_add_pd(s.lo, s.hi));
        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
    static void Deinterleave(T a, T b, T& re, T& im) {
        T lo = _mm256_permute2f128_ps(a, b, 0x20);
        T hi = _mm256_permute2f128_ps(a, b, 0x31);
        re = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void Interleave(T re, T im, T& a, T& b) {
        T lo = _mm256_unpacklo_ps(re, im);
        T hi = _mm256_unpackhi_ps(re, im);
        a = _mm256_permute2f128_ps(lo, hi, 0x20);
        b = _mm256_permute2f128_ps(lo, hi, 0x31);
    }
    // Eight floats in one vector to eight rounded, saturated 16-bit integers (the pack itself
    // is 128 bits wide: eight-wide integer packing needs more than AVX).
    static __m128i RoundAndPack16(const T* v) {
        const __m256i r = _mm256_cvtps_epi32(v[0]);
        return _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extractf128_si256(r, 1));
    }
    // Eight 16-bit integers, sign-extended to 32 bits in two halves, to eight floats times
    // `scale`: the halves are joined so the conversion, product and store run eight wide.
    static void StoreScaled16(float* d, __m128i lo, __m128i hi, T scale) {
        const __m256i joined = _mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1);
        _mm256_storeu_ps(d, _mm256_mul_ps(_mm256_cvtepi32_ps(joined), scale));
    }
};
#include "dsp/TKernelsSimd.inc"
}  // namespace

// Only hands out the table's address; whether the processor runs it is asked elsewhere, in
// code compiled without AVX.
const TKernels* AVXKernelTable() { return &kTable; }
}  // namespace TDSP

#else
namespace TDSP {
const TKernels* AVXKernelTable() { return nullptr; }
}  // namespace TDSP
#endif
