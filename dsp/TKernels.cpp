/*
 * Holds the scalar loops behind the generic kernel table and decides which table callers get.
 * AVXKernels puts a processor test in front of the AVX table, and SimdKernels uses it to settle on
 * AVX, SSE2 or the scalar table once per process. ActiveKernels asks UseSimdFamily on each call,
 * so its answer can change while references handed out earlier stay valid.
 */
#include "dsp/TKernels.h"

#include <cmath>
#include <cstdlib>

#include "dsp/TDSPObject.h"
#include "dsp/TFinite.h"
#include "platform/cpu/Cpu.h"

namespace TDSP {

namespace {

// The reference family: one value per step, in the order the operations are written, so that
// the SIMD family's elementwise results can be compared bit for bit.

void Add(float* d, const float* a, const float* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] + b[i];
}
void AddScalar(float* d, const float* a, float x, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] + x;
}
void Subtract(float* d, const float* a, const float* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] - b[i];
}
void Multiply(float* d, const float* a, const float* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] * b[i];
}
void MultiplyScalar(float* d, const float* a, float x, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] * x;
}
void Divide(float* d, const float* a, const float* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] / b[i];
}
// Bit equality with the SIMD family depends on rounding the product first and the sum second.
// Fusing the two into one operation rounds once and can change the last bit.
void MultiplyAddScalars(float* d, const float* a, float x, float y, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] * x + y;
}
void MultiplyScalarAdd(float* d, const float* a, float x, const float* c, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] * x + c[i];
}
void MultiplyAdd(float* d, const float* a, const float* b, const float* c, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = a[i] * b[i] + c[i];
}
void AccumulateScalar(float* d, const float* a, float x, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = d[i] + a[i] * x;
}
void Accumulate(float* d, const float* a, const float* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = d[i] + a[i] * b[i];
}
void Sqrt(float* d, const float* a, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = std::sqrt(a[i]);
}
void Clip(float* d, const float* a, float low, float high, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        float v = a[i];
        // A NaN fails both comparisons and passes through unchanged.
        d[i] = v > high ? high : (v < low ? low : v);
    }
}
float Max(const float* a, uint32_t n) {
    // The first value seeds the result, so n must be at least 1. A NaN in a[0] stays to the end,
    // while a later NaN loses its comparison and is skipped.
    float m = a[0];
    for (uint32_t i = 1; i < n; ++i) m = a[i] > m ? a[i] : m;
    return m;
}
float Min(const float* a, uint32_t n) {
    float m = a[0];
    for (uint32_t i = 1; i < n; ++i) m = a[i] < m ? a[i] : m;
    return m;
}
float MaxAbs(const float* a, uint32_t n) {
    float m = std::fabs(a[0]);
    for (uint32_t i = 1; i < n; ++i) m = std::fabs(a[i]) > m ? std::fabs(a[i]) : m;
    return m;
}
float MinAbs(const float* a, uint32_t n) {
    float m = std::fabs(a[0]);
    for (uint32_t i = 1; i < n; ++i) m = std::fabs(a[i]) < m ? std::fabs(a[i]) : m;
    return m;
}
double SumOfSquares(const float* a, uint32_t n) {
    double sum = 0.0;
    // The product of two floats fits a double exactly, so rounding enters just through the
    // additions.
    for (uint32_t i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * a[i];
    return sum;
}
void ToInt16(int16_t* out, const float* a, uint32_t n) {
    // The cast truncates toward zero, 2.7 to 2 and -2.7 to -2, and is undefined outside the
    // int32_t range, hence the need to clip beforehand.
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(static_cast<int32_t>(a[i]));
}
void ToInt32(int32_t* out, const float* a, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        float v = a[i];
        // INT32_MAX has no exact float: clipping to it leaves 2^31, which would overflow the cast.
        // The lower end, -2^31, is exact and needs no test.
        out[i] = v >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(v);
    }
}
void FromInt16(float* d, const int16_t* v, float scale, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<float>(v[i]) * scale;
}
void ScaleClipToInt16(int16_t* out, float* a, float scale, float low, float high, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const float v = a[i] * scale;
        // The scaled, clipped sample replaces the input: within the limits, 0.5 at scale 32767
        // leaves 16383.5 in a and 16383 in out.
        a[i] = v > high ? high : (v < low ? low : v);
        out[i] = static_cast<int16_t>(static_cast<int32_t>(a[i]));
    }
}
void ComplexMultiply(float* dr, float* di, const float* ar, const float* ai, const float* br,
                     const float* bi, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        // Both parts are computed before either is stored, because dr and di may be ar and ai. For
        // (1, 2) times (3, 4), re = 3 - 8 = -5 and im = 4 + 6 = 10.
        float re = ar[i] * br[i] - ai[i] * bi[i];
        float im = ar[i] * bi[i] + ai[i] * br[i];
        dr[i] = re;
        di[i] = im;
    }
}
void ComplexMultiplyAccumulate(float* dr, float* di, const float* ar, const float* ai,
                               const float* br, const float* bi, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        float re = ar[i] * br[i] - ai[i] * bi[i];
        float im = ar[i] * bi[i] + ai[i] * br[i];
        dr[i] += re;
        di[i] += im;
    }
}
void Deinterleave(float* re, float* im, const float* pairs, float scale, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        re[i] = pairs[2 * i] * scale;
        im[i] = pairs[2 * i + 1] * scale;
    }
}
void Interleave(float* pairs, const float* re, const float* im, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        pairs[2 * i] = re[i];
        pairs[2 * i + 1] = im[i];
    }
}

// Entries match the TKernels members by position. Swapping two with the same signature, such as
// Add and Subtract, still compiles and silently runs the wrong kernel.
const TKernels kGeneric = {
    "generic",
    Add,
    AddScalar,
    Subtract,
    Multiply,
    MultiplyScalar,
    Divide,
    MultiplyAddScalars,
    MultiplyScalarAdd,
    MultiplyAdd,
    AccumulateScalar,
    Accumulate,
    Sqrt,
    Clip,
    Max,
    Min,
    MaxAbs,
    MinAbs,
    SumOfSquares,
    ToInt16,
    ToInt32,
    FromInt16,
    ScaleClipToInt16,
    ComplexMultiply,
    ComplexMultiplyAccumulate,
    Deinterleave,
    Interleave,
    TDSP::AllFinite,
};

}  // namespace

const TKernels* AVXKernelTable();

const TKernels* AVXKernels() {
#if defined(__x86_64__) || defined(__i386__)
    // Asked once and kept. Even when this is true, the table is null if its unit was compiled
    // without AVX.
    static const bool usable =
        quillfen::platform::HasCpuFeature(quillfen::platform::CpuFeature::Avx);
    return usable ? AVXKernelTable() : nullptr;
#else
    return nullptr;
#endif
}

const TKernels& GenericKernels() { return kGeneric; }

const TKernels& SimdKernels() {
    static const TKernels* chosen = [] {
        // Widest first: a null falls through to the next family, and the scalar table ends the
        // chain, so chosen is never null.
        if (const TKernels* avx = AVXKernels()) return avx;
        if (const TKernels* sse = SSE2Kernels()) return sse;
        return &kGeneric;
    }();
    return *chosen;
}

const TKernels& ActiveKernels() { return UseSimdFamily() ? SimdKernels() : GenericKernels(); }

}  // namespace TDSP
