/*
 * Limits samples to a range by passing buffer pointers to the Clip kernel of the table chosen at
 * construction. The overloads without a range forward the stored limits to those that take one,
 * and these make the kernel call.
 */
#include "dsp/TClipper.h"

#include <new>

namespace TDSP {

TClipper::TClipper(float low, float high, const DString& name)
    : TClipper(low, high, name, GenericKernels()) {}

TClipper::TClipper(float low, float high, const DString& name, const TKernels& kernels)
    : TDSPObject(name), mMin(low), mMax(high), mKernels(&kernels) {}

void TClipper::Clip(const TBuffer& source, TBuffer& destination, float low, float high) const {
    // The destination needs room for the source's whole size; its own size is neither consulted
    // nor changed.
    mKernels->Clip(destination.Data(), source.Data(), low, high, source.Size());
}
void TClipper::Clip(TBuffer& buffer, float low, float high) const {
    mKernels->Clip(buffer.Data(), buffer.Data(), low, high, buffer.Size());
}
void TClipper::Clip(const TBuffer& source, TBuffer& destination) const {
    Clip(source, destination, mMin, mMax);
}
void TClipper::Clip(TBuffer& buffer) const { Clip(buffer, mMin, mMax); }

TClipperSSE::TClipperSSE(float low, float high, const DString& name)
    : TClipper(low, high, name, SimdKernels()) {}

std::unique_ptr<TClipper> CreateTClipper(float low, float high, const DString& name) {
    if (UseSimdFamily()) return NewOrNull<TClipperSSE>(low, high, ObjectName(name, "TClipperSSE"));
    return NewOrNull<TClipper>(low, high, ObjectName(name, "TClipper"));
}

}  // namespace TDSP
