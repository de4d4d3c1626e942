#pragma once
// Raw processor identification: CPUID leaves and probes that run one instruction of an extension
// under a guard against the illegal-instruction signal.

#include <cstdint>

namespace quillfen::platform {

struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// False where the processor has no CPUID (every processor but x86).
bool HasCpuid();
bool Cpuid(uint32_t leaf, CpuidRegisters& registers);

enum class CpuExtension { Mmx, Sse, Sse2, Now3D };
// True when one instruction of the extension runs without a fault.
bool ProbeCpuExtension(CpuExtension extension);

}  // namespace quillfen::platform
