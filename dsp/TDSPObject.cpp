/*
 * Finds out once per process which SIMD level the processor offers and keeps the answer, along
 * with the generic override, in atomics that the factories query. The public functions all go
 * through DetectProcessorType, so whichever is called first triggers the detection.
 */
#include "dsp/TDSPObject.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/DLog.h"
#include "platform/cpu/Cpu.h"

namespace TDSP {

namespace {

std::once_flag gDetectOnce;
std::atomic<int32_t> gProcessorType{0};
std::atomic<bool> gGenericForced{false};

int32_t QueryProcessor() {
    using quillfen::platform::CpuFeature;
    // SSE2 is asked for first, since a processor that has it has SSE as well.
    if (quillfen::platform::HasCpuFeature(CpuFeature::Sse2)) return kSSE2Enabled;
    if (quillfen::platform::HasCpuFeature(CpuFeature::Sse)) return kSSEEnabled;
    return kDefault;
}

void Detect() {
    const char* forced = std::getenv("LM_DSP_GENERIC");
    if (forced && std::strcmp(forced, "1") == 0) gGenericForced.store(true);
    int32_t type = QueryProcessor();
    switch (type) {
        case kSSE2Enabled:
            quillfen::Log("ProcessorType = kSSE2Enabled\n");
            break;
        case kSSEEnabled:
            quillfen::Log("ProcessorType = kSSEEnabled\n");
            break;
        default:
            quillfen::Log("ProcessorType = kDefault\n");
            break;
    }
    gProcessorType.store(type);
}

}  // namespace

int32_t DetectProcessorType() {
    std::call_once(gDetectOnce, Detect);
    return gProcessorType.load(std::memory_order_relaxed);
}

void ForceGenericFamily(bool forced) {
    // Detection comes first because it may set the flag from the environment, which would
    // otherwise replace the value stored here.
    DetectProcessorType();
    gGenericForced.store(forced);
}

bool IsGenericFamilyForced() {
    DetectProcessorType();
    return gGenericForced.load();
}

bool UseSimdFamily() {
    int32_t type = DetectProcessorType();
    return (type == kSSEEnabled || type == kSSE2Enabled) && !gGenericForced.load();
}

}  // namespace TDSP
