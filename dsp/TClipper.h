#pragma once
// Limits samples to a range (its own, or one passed per call), in place or from one buffer into
// another. clip(v) is high when v > high, else low when v < low, else v: the upper test comes
// first, so with low > high every sample above high becomes high. One thread at a time.

#include <memory>

#include "dsp/TBuffer.h"

namespace TDSP {

class TClipper : public TDSPObject {
public:
    TClipper(float low, float high, const DString& name);

    static bool UnitTest() { return true; }

    float Low() const { return mMin; }
    float High() const { return mMax; }

    // n is the size of the source (or of the buffer in place).
    virtual void Clip(const TBuffer& source, TBuffer& destination, float low, float high) const;
    virtual void Clip(TBuffer& buffer, float low, float high) const;
    virtual void Clip(const TBuffer& source, TBuffer& destination) const;
    virtual void Clip(TBuffer& buffer) const;

protected:
    TClipper(float low, float high, const DString& name, const TKernels& kernels);

    float mMin;
    float mMax;
    const TKernels* mKernels;
};

class TClipperSSE : public TClipper {
public:
    TClipperSSE(float low, float high, const DString& name);
};

std::unique_ptr<TClipper> CreateTClipper(float low, float high, const DString& name);

}  // namespace TDSP
