/*
 * Answers what the processor can run in three separate ways: a feature check through the
 * compiler's run-time support, raw CPUID leaves, and a trial run of one instruction. The trial
 * swaps in a temporary SIGILL handler that jumps back to the caller when the instruction faults.
 * Off x86 each of these answers false.
 */
#include "platform/cpu/Cpu.h"

#include <setjmp.h>
#include <signal.h>

#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define LM_X86 1
#endif

namespace quillfen::platform {

bool HasCpuFeature(CpuFeature feature) {
#ifdef LM_X86
    // The compiler's run-time check reads CPUID and, for AVX and later, the registers the system
    // saves (XGETBV); it fills its table once, before main.
    switch (feature) {
        case CpuFeature::Sse:
            return __builtin_cpu_supports("sse");
        case CpuFeature::Sse2:
            return __builtin_cpu_supports("sse2");
        case CpuFeature::Avx:
            return __builtin_cpu_supports("avx");
        case CpuFeature::Avx2:
            return __builtin_cpu_supports("avx2");
        case CpuFeature::Fma:
            return __builtin_cpu_supports("fma");
    }
#endif
    (void)feature;
    return false;
}

bool HasCpuid() {
#ifdef LM_X86
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

bool Cpuid(uint32_t leaf, CpuidRegisters& r) {
#ifdef LM_X86
    // The top bit picks the range, and CPUID reports a separate highest leaf for each: leaf 7 is
    // held against the maximum of range 0, leaf 0x80000002 against that of range 0x80000000. On
    // this early return r keeps what the caller had in it.
    if (static_cast<uint32_t>(__get_cpuid_max(leaf & 0x80000000u, nullptr)) < leaf) return false;
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
    return true;
#else
    (void)leaf;
    r = {};
    return false;
#endif
}

namespace {
std::mutex gProbeLock;
sigjmp_buf gProbeJump;

void OnIllegal(int) { siglongjmp(gProbeJump, 1); }

void RunProbe(CpuExtension extension) {
#ifdef LM_X86
    switch (extension) {
        case CpuExtension::Mmx:
            // The asm is volatile because its result is unused and it could otherwise be dropped.
            // emms frees the x87 registers that MMX shares, so later x87 code finds them empty.
            __asm__ volatile("pxor %%mm0, %%mm0\n\temms" ::: "memory");
            break;
        case CpuExtension::Sse:
            __asm__ volatile("xorps %%xmm0, %%xmm0" ::: "xmm0");
            break;
        case CpuExtension::Sse2:
            __asm__ volatile("xorpd %%xmm0, %%xmm0" ::: "xmm0");
            break;
        case CpuExtension::Now3D:
            __asm__ volatile("pfrcp %%mm0, %%mm0\n\temms" ::: "memory");
            break;
    }
#else
    (void)extension;
    __builtin_trap();
#endif
}
}  // namespace

bool ProbeCpuExtension(CpuExtension extension) {
#ifndef LM_X86
    (void)extension;
    return false;
#else
    // The signal handler and the jump buffer belong to the whole process, so probes run one at a
    // time.
    std::lock_guard<std::mutex> guard(gProbeLock);
    struct sigaction guardAction {
    }, previous{};
    guardAction.sa_handler = &OnIllegal;
    sigemptyset(&guardAction.sa_mask);
    sigaction(SIGILL, &guardAction, &previous);
    volatile bool usable = false;
    // The 1 saves the signal mask. SIGILL is blocked while its handler runs, and the jump skips
    // the handler's normal return, so without the saved mask it would stay blocked.
    if (sigsetjmp(gProbeJump, 1) == 0) {
        RunProbe(extension);
        usable = true;
    }
    sigaction(SIGILL, &previous, nullptr);
    return usable;
#endif
}

}  // namespace quillfen::platform
