#include "dsp/TDSPObject.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/DLog.h"

namespace TDSP {

namespace {

std::once_flag gDetectOnce;
std::atomic<int32_t> gProcessorType{0};
std::atomic<bool> gGenericForced{false};

int32_t QueryProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) return kSSE2Enabled;
    if (__builtin_cpu_supports("sse")) return kSSEEnabled;
#endif
    return kDefault;
}

void Detect() {
    const char* forced = std::getenv("LM_DSP_GENERIC");
    if (forced && std::strcmp(forced, "1") == 0) gGenericForced.store(true);
    int32_t type = QueryProcessor();
    switch (type) {
        case kSSE2Enabled: quillfen::Log("ProcessorType = kSSE2Enabled\n"); break;
        case kSSEEnabled: quillfen::Log("ProcessorType = kSSEEnabled\n"); break;
        default: quillfen::Log("ProcessorType = kDefault\n"); break;
    }
    gProcessorType.store(type);
}

}  // namespace

int32_t DetectProcessorType() {
    std::call_once(gDetectOnce, Detect);
    return gProcessorType.load(std::memory_order_relaxed);
}

void ForceGenericFamily(bool forced) {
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
