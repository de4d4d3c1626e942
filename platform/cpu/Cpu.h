#pragma once
// The processor's identification and extensions, asked here and nowhere else: the features code
// chooses its kernels by, raw CPUID leaves for the diagnostics and the engine's processor test,
// and probes that run one instruction of an extension under a guard against the
// illegal-instruction signal.

#include <cstdint>

namespace quillfen::platform {

struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// False where the processor has no CPUID (every processor but x86).
bool HasCpuid();
bool Cpuid(uint32_t leaf, CpuidRegisters& registers);

enum class CpuFeature { Sse, Sse2, Avx, Avx2, Fma };
// Whether this program may run the extension's instructions: the processor has them and the
// system saves their registers. False off x86. Any thread; asked of the processor once.
bool HasCpuFeature(CpuFeature feature);

enum class CpuExtension { Mmx, Sse, Sse2, Now3D };
// True when one instruction of the extension runs without a fault.
bool ProbeCpuExtension(CpuExtension extension);

}  // namespace quillfen::platform
