// The four-wide family, for every x86-64 processor.
#include "dsp/TKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>
#include <limits>

namespace TDSP {
namespace {
// Four-lane building blocks for the kernel code included below, with the same member names as the
// eight-lane Vec. The unnamed namespace lets both types exist in one program.
struct Vec {
    using T = __m128;
    static constexpr uint32_t W = 4;
    static constexpr const char* kFamily = "sse2";
    static T Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, T v) { _mm_storeu_ps(p, v); }
    static T Set(float x) { return _mm_set1_ps(x); }
    static T Add(T a, T b) { return _mm_add_ps(a, b); }
    static T Sub(T a, T b) { return _mm_sub_ps(a, b); }
    static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
    static T Div(T a, T b) { return _mm_div_ps(a, b); }
    static T Sqrt(T a) { return _mm_sqrt_ps(a); }
    static float ScalarSqrt(float a) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(a))); }
    // When either operand is NaN, the SSE minimum and maximum return the second one, so swapping a
    // and b can change the result.
    static T Min(T a, T b) { return _mm_min_ps(a, b); }
    static T Max(T a, T b) { return _mm_max_ps(a, b); }
    static T Abs(T a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
    static T Less(T a, T b) { return _mm_cmplt_ps(a, b); }
    static T Greater(T a, T b) { return _mm_cmpgt_ps(a, b); }
    static T Equal(T a, T b) { return _mm_cmpeq_ps(a, b); }
    static T And(T a, T b) { return _mm_and_ps(a, b); }
    static T Or(T a, T b) { return _mm_or_ps(a, b); }
    static bool AnyLane(T mask) { return _mm_movemask_ps(mask) != 0; }
    static T Select(T mask, T a, T b) {
        // SSE2 has no blend instruction. Each mask lane must be all ones or all zeros, as the
        // compares give; other patterns would mix bits of a and b.
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    }
    struct Squares {
        __m128d lo, hi;
    };
    static Squares NoSquares() { return {_mm_setzero_pd(), _mm_setzero_pd()}; }
    static void AddSquares(Squares& s, T v) {
        // The conversion widens just the two low floats, so movehl first brings the upper pair
        // down.
        __m128d lo = _mm_cvtps_pd(v), hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
        s.lo = _mm_add_pd(s.lo, _mm_mul_pd(lo, lo));
        s.hi = _mm_add_pd(s.hi, _mm_mul_pd(hi, hi));
    }
    static double SumSquares(const Squares& s) {
        double lanes[2];
        _mm_storeu_pd(lanes, _mm_add_pd(s.lo, s.hi));
        return lanes[0] + lanes[1];
    }
    static void Deinterleave(T a, T b, T& re, T& im) {
        // From a = (r0, i0, r1, i1) and b = (r2, i2, r3, i3), the even positions give re = (r0,
        // r1, r2, r3) and the odd ones give im.
        re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void Interleave(T re, T im, T& a, T& b) {
        a = _mm_unpacklo_ps(re, im);
        b = _mm_unpackhi_ps(re, im);
    }
    // Eight floats in two vectors to eight rounded, saturated 16-bit integers.
    static __m128i RoundAndPack16(const T* v) {
        // Reads two vectors. In the default rounding mode ties go to even, 2.5 to 2, and packing
        // saturates, 40000 to 32767.
        return _mm_packs_epi32(_mm_cvtps_epi32(v[0]), _mm_cvtps_epi32(v[1]));
    }
    // Eight 16-bit integers, sign-extended to 32 bits in place, to eight floats times `scale`.
    static void StoreScaled16(float* d, __m128i lo, __m128i hi, T scale) {
        _mm_storeu_ps(d, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(d + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
};
#include "dsp/TKernelsSimd.inc"
}  // namespace

// Code built for x86-64 may assume SSE2, so unlike AVXKernels this asks the processor nothing.
const TKernels* SSE2Kernels() { return &kTable; }
}  // namespace TDSP

#else
namespace TDSP {
const TKernels* SSE2Kernels() { return nullptr; }
}  // namespace TDSP
#endif
