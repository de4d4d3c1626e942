#pragma once
// The sample kernels under the buffers, complex buffers, clippers and transforms: one table of
// plain functions per family. The generic family is portable C++ and is the reference for
// results; the SIMD family runs eight-wide (AVX) or four-wide (SSE2) as the processor allows.
// Every kernel handles exactly n values, reads only its operands and may run in place (d equal to
// an operand); operands that overlap otherwise are not supported.
//
// Elementwise arithmetic gives the same bits in both families (IEEE operations in the same
// order); only the reductions (sum of squares, extremes of magnitudes) may differ by rounding,
// and float-to-integer conversion rounds to nearest in the SIMD family where the generic one
// truncates.

#include <cstdint>

namespace TDSP {

struct TKernels {
    const char* mFamily;

    void (*Add)(float* d, const float* a, const float* b, uint32_t n);
    void (*AddScalar)(float* d, const float* a, float x, uint32_t n);
    void (*Subtract)(float* d, const float* a, const float* b, uint32_t n);
    void (*Multiply)(float* d, const float* a, const float* b, uint32_t n);
    void (*MultiplyScalar)(float* d, const float* a, float x, uint32_t n);
    void (*Divide)(float* d, const float* a, const float* b, uint32_t n);
    // d = a * x + y
    void (*MultiplyAddScalars)(float* d, const float* a, float x, float y, uint32_t n);
    // d = a * x + c
    void (*MultiplyScalarAdd)(float* d, const float* a, float x, const float* c, uint32_t n);
    // d = a * b + c
    void (*MultiplyAdd)(float* d, const float* a, const float* b, const float* c, uint32_t n);
    // d += a * x
    void (*AccumulateScalar)(float* d, const float* a, float x, uint32_t n);
    // d += a * b
    void (*Accumulate)(float* d, const float* a, const float* b, uint32_t n);
    void (*Sqrt)(float* d, const float* a, uint32_t n);
    // high where a > high, else low where a < low, else a (the upper test first).
    void (*Clip)(float* d, const float* a, float low, float high, uint32_t n);

    // Reductions of n ≥ 1 values.
    float (*Max)(const float* a, uint32_t n);
    float (*Min)(const float* a, uint32_t n);
    float (*MaxAbs)(const float* a, uint32_t n);
    float (*MinAbs)(const float* a, uint32_t n);
    double (*SumOfSquares)(const float* a, uint32_t n);

    // Samples already scaled to the integer range and clipped into it.
    void (*ToInt16)(int16_t* out, const float* a, uint32_t n);
    void (*ToInt32)(int32_t* out, const float* a, uint32_t n);
    // d = v * scale
    void (*FromInt16)(float* d, const int16_t* v, float scale, uint32_t n);
    // In one pass: a = Clip(a * scale, low, high) in place, then out = ToInt16(a). The same
    // values as MultiplyScalar, Clip and ToInt16 one after the other.
    void (*ScaleClipToInt16)(int16_t* out, float* a, float scale, float low, float high,
                             uint32_t n);

    // Split complex: (dr, di) = (ar, ai) * (br, bi), may run in place on a.
    void (*ComplexMultiply)(float* dr, float* di, const float* ar, const float* ai, const float* br,
                            const float* bi, uint32_t n);
    // (dr, di) += (ar, ai) * (br, bi)
    void (*ComplexMultiplyAccumulate)(float* dr, float* di, const float* ar, const float* ai,
                                      const float* br, const float* bi, uint32_t n);
    // Pairs (re, im) to split parts times scale, and back.
    void (*Deinterleave)(float* re, float* im, const float* pairs, float scale, uint32_t n);
    void (*Interleave)(float* pairs, const float* re, const float* im, uint32_t n);

    // Whether no value is an infinity or not a number (n may be 0): the exponent bits alone
    // decide, so every family gives the same answer.
    bool (*AllFinite)(const float* a, uint32_t n);
};

const TKernels& GenericKernels();
// The widest SIMD family this processor runs (the generic table where there is none).
const TKernels& SimdKernels();
// The family the factories use now (SIMD unless the generic family is forced).
const TKernels& ActiveKernels();

// Per-width tables, for the tests that compare them; null when this build or processor lacks it.
const TKernels* SSE2Kernels();
const TKernels* AVXKernels();

}  // namespace TDSP
