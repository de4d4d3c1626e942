#pragma once
// Root of the DSP library and the processor test that picks between its two families of
// classes: the generic C++ family and the SIMD family (four- or eight-wide loops over aligned
// storage). The test runs once per process; every factory of the library asks it, so all buffers
// that meet in one operation normally belong to one family. Both families share one aligned
// allocator, so mixing them (as the tests do after forcing the generic family) is also safe.

#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "core/DString.h"

namespace TDSP {

using quillfen::DString;

enum ProcessorType : int32_t {
    kDefault = 1,
    kSSEEnabled = 3,
    kSSE2Enabled = 4,
};

// The processor type, detected on the first call (thread-safe: concurrent first callers wait for
// the one detection) and logged once as "ProcessorType = ...".
int32_t DetectProcessorType();

// Test switch: while forced, factories build the generic family whatever the processor offers,
// so both families can run side by side on one machine. The environment variable
// LM_DSP_GENERIC=1 forces it for a whole process.
void ForceGenericFamily(bool forced);
bool IsGenericFamilyForced();

// True when factories build the SIMD family: the processor has SSE or SSE2 and the generic
// family is not forced.
bool UseSimdFamily();

class TDSPObject {
public:
    explicit TDSPObject(const DString& name) : mName(name) {}
    virtual ~TDSPObject() = default;
    TDSPObject(const TDSPObject&) = default;
    TDSPObject& operator=(const TDSPObject&) = default;

    DString Name() const { return mName; }
    // Clears running state (filter memories, envelopes, ring positions); nothing at this level.
    virtual void Reset() {}

protected:
    DString mName;
};

// The denormal guard of every recursive state: tiny magnitudes become exact zeros, ordinary
// values pass unchanged (the constant is far below their last bit).
inline float GuardDenormal(float value) { return (value + 1e-10f) - 1e-10f; }

// The explicit test for a state flushed once a block rather than guarded at every sample: a zero
// exponent field (a denormal, or a zero of either sign) gives +0, every other value passes.
inline float FlushDenormal(float value) {
    return (std::bit_cast<uint32_t>(value) & 0x7F800000u) == 0 ? 0.0f : value;
}

// A factory's name argument: an empty name stands for the class actually made.
inline DString ObjectName(const DString& given, const char* className) {
    return given.empty() ? DString(className) : given;
}

// The factories that report a failed allocation as null rather than std::bad_alloc; an
// exception from the constructor itself still propagates.
template <typename T, typename... Args>
std::unique_ptr<T> NewOrNull(Args&&... args) {
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace TDSP
