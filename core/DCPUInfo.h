#pragma once
// Identification of the processor and of the instruction-set extensions whose instructions
// actually run; the DSP library chooses its processor-specific code from the usable features.

#include <cstdint>

namespace quillfen {

enum DCPUFeature : int32_t {
    kCPUFeatureMMX = 0x01,
    kCPUFeatureSSE = 0x02,
    kCPUFeatureSSE2 = 0x04,
    kCPUFeature3DNow = 0x08,
    kCPUFeatureHyperThreading = 0x10,
    kCPUKnownFeatures = 0x1f,
};

struct DCPUInfo {
    char vendor[13];      // CPUID leaf 0's vendor string
    char modelName[31];   // from the model table, "Unknown" when no row matches
    int32_t family;       // with the extended family added when the base family is 15
    int32_t model;        // bits 4..7
    int32_t stepping;     // bits 0..3
    int32_t features;     // DCPUFeature bits that CPUID reports
    int32_t usableFeatures;  // of MMX, SSE, SSE2, 3DNow!: those whose probe instruction ran
    int32_t knownFeatures;   // always kCPUKnownFeatures
};

bool HasCPUID();
// The reported feature bits (0 without CPUID); fills the record when one is given.
int32_t GetCPUInfo(DCPUInfo* record);
// The model-name table by vendor string, family and model.
const char* CPUModelName(const char* vendor, int32_t family, int32_t model);

}  // namespace quillfen
