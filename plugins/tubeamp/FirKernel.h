// Direct-form FIR over a block, the shared workhorse of the cabinet and the preamp's
// oversampling: out[i] = sum over j = 0 .. count - 1 of taps[j] * x[i - j], for i in [0, n).
//
// Each output is summed in tap order on its own, as a per-sample loop would, so the result does
// not depend on how a stream is cut into blocks; the vector forms put neighbouring outputs in the
// lanes of a register rather than splitting one sum. The form is chosen once per process from
// the processor (AVX2 with FMA, else SSE2); any thread may call, nothing is allocated.
#pragma once

namespace Emberamp {

// x[-(count - 1)] .. x[n - 1 + kFirPadding] must be readable and out[0 .. n - 1 + kFirPadding]
// writable: a vector form may compute up to kFirPadding outputs past n, which the caller ignores.
constexpr int kFirPadding = 3;

using FirFunction = void (*)(const double* taps, int count, const double* x, double* out, int n);

// The fastest form this processor runs.
FirFunction firKernel();
// Plain per-sample loop with separate multiply and add; the reference the others are checked
// against.
void firPlain(const double* taps, int count, const double* x, double* out, int n);
// Every form this processor runs, for checks; the plain loop first.
int firKernelCount();
FirFunction firKernelAt(int index);

}  // namespace Emberamp
