/*
 * Convolves a block with a set of taps in a plain, an SSE and an AVX2 version, and picks a vector
 * version by what the processor supports. The vector versions compute neighbouring outputs side by
 * side, one per lane, adding up over the taps. They work in fours, so when n is no multiple of
 * four they read x and write out up to three places past n; both buffers need that room.
 */
#include "plugins/tubeamp/FirKernel.h"
#include "platform/cpu/Cpu.h"

#include <immintrin.h>

namespace Emberamp {

// x needs count - 1 readable samples before it, as output 0 reaches back to x[1 - count]. out must
// not overlap the samples still to be read.
void firPlain(const double* taps, int count, const double* x, double* out, int n) {
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < count; ++j) sum += taps[j] * x[i - j];
        out[i] = sum;
    }
}

namespace {

// Lanes x Accumulators outputs at a time; independent accumulators keep the multiply-add units
// busy while each sum waits on its own previous step.
template <int Accumulators>
__attribute__((target("avx2,fma"))) void firAvxGroup(const double* taps, int count, const double* x,
                                                     double* out) {
    // Accumulator a collects outputs 4a to 4a + 3. The source moves back one double per tap, so
    // the loads must be unaligned ones.
    __m256d acc[Accumulators];
    for (int a = 0; a < Accumulators; ++a) acc[a] = _mm256_setzero_pd();
    for (int j = 0; j < count; ++j) {
        const __m256d t = _mm256_broadcast_sd(taps + j);
        const double* from = x - j;
        for (int a = 0; a < Accumulators; ++a)
            acc[a] = _mm256_fmadd_pd(t, _mm256_loadu_pd(from + 4 * a), acc[a]);
    }
    for (int a = 0; a < Accumulators; ++a) _mm256_storeu_pd(out + 4 * a, acc[a]);
}

// The strict comparison leaves 1 to 32 outputs to the switch: n = 64 runs one full group and then
// case 8, n = 36 one group and then case 1. The group size is a template argument, hence a case
// for each.
__attribute__((target("avx2,fma"))) void firAvx(const double* taps, int count, const double* x,
                                                double* out, int n) {
    int i = 0;
    for (; i + 32 < n; i += 32) firAvxGroup<8>(taps, count, x + i, out + i);
    switch ((n - i + 3) / 4) {  // 1 to 32 outputs left
        case 1:
            firAvxGroup<1>(taps, count, x + i, out + i);
            break;
        case 2:
            firAvxGroup<2>(taps, count, x + i, out + i);
            break;
        case 3:
            firAvxGroup<3>(taps, count, x + i, out + i);
            break;
        case 4:
            firAvxGroup<4>(taps, count, x + i, out + i);
            break;
        case 5:
            firAvxGroup<5>(taps, count, x + i, out + i);
            break;
        case 6:
            firAvxGroup<6>(taps, count, x + i, out + i);
            break;
        case 7:
            firAvxGroup<7>(taps, count, x + i, out + i);
            break;
        case 8:
            firAvxGroup<8>(taps, count, x + i, out + i);
            break;
        default:
            break;
    }
}

template <int Accumulators>
void firSseGroup(const double* taps, int count, const double* x, double* out) {
    __m128d acc[Accumulators];
    for (int a = 0; a < Accumulators; ++a) acc[a] = _mm_setzero_pd();
    for (int j = 0; j < count; ++j) {
        const __m128d t = _mm_set1_pd(taps[j]);
        const double* from = x - j;
        for (int a = 0; a < Accumulators; ++a)
            acc[a] = _mm_add_pd(acc[a], _mm_mul_pd(t, _mm_loadu_pd(from + 2 * a)));
    }
    for (int a = 0; a < Accumulators; ++a) _mm_storeu_pd(out + 2 * a, acc[a]);
}

// The last one to three outputs still take a full group of four.
void firSse(const double* taps, int count, const double* x, double* out, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) firSseGroup<8>(taps, count, x + i, out + i);
    for (; i + 4 <= n; i += 4) firSseGroup<2>(taps, count, x + i, out + i);
    if (i < n) firSseGroup<2>(taps, count, x + i, out + i);
}

// FMA is a processor feature separate from AVX2, and firAvx uses both.
bool haveAvx2() {
    using quillfen::platform::CpuFeature;
    return quillfen::platform::HasCpuFeature(CpuFeature::Avx2) &&
           quillfen::platform::HasCpuFeature(CpuFeature::Fma);
}

}  // namespace

FirFunction firKernel() {
    static const FirFunction chosen = haveAvx2() ? &firAvx : &firSse;
    return chosen;
}

int firKernelCount() { return haveAvx2() ? 3 : 2; }

// The AVX version stands last so that the count can leave it out; without AVX2 and FMA, index 2
// gives the plain version.
FirFunction firKernelAt(int index) {
    const FirFunction all[] = {&firPlain, &firSse, &firAvx};
    return index >= 0 && index < firKernelCount() ? all[index] : &firPlain;
}

}  // namespace Emberamp
