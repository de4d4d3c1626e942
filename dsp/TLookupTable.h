#pragma once
// A tabulated function over [minimum, maximum], read with clipped positions and either the entry
// below or linear interpolation. The table keeps a copy of its last entry past the end so that
// interpolation at the upper edge needs no test. Only SetTable allocates; the lookups may run on
// the audio thread. One thread at a time.
//
// The scalar lookup picks the entry by rounding (position - 0.49), the buffer lookups by
// truncating the position: they differ only for fractions of 0.99 and above.

#include <cstdint>
#include <memory>

#include "dsp/TBuffer.h"
#include "dsp/TClipper.h"

namespace TDSP {

class TLookupTable : public TDSPObject {
public:
    // table may be null (set later with SetTable); its values are copied.
    TLookupTable(const TBuffer* table, float minimum, float maximum, int32_t interpolate,
                 const DString& name);
    TLookupTable(const TLookupTable&) = delete;
    TLookupTable& operator=(const TLookupTable&) = delete;

    void SetTable(const TBuffer& table, float minimum, float maximum);
    void SetRange(float minimum, float maximum);
    void SetInterpolation(int32_t mode) { mInterpolate = mode; }

    float LookUp(float x) const;
    // destination[i] = value at source[i] for the destination's size.
    virtual void LookUp(const TBuffer& source, TBuffer& destination) const;
    virtual void LookUp(TBuffer& buffer) const;
    // The buffer lookup on plain arrays (may be the same array): the value at source[i] * scale.
    void LookUpScaled(const float* source, float scale, float* destination, uint32_t count) const;

    uint32_t TableSize() const { return mTableSize; }
    float Minimum() const { return mMin; }
    float Maximum() const { return mMax; }

private:
    void ReadPositions(TBuffer& positions) const;

    float mMin = 0.0f;
    float mMax = 0.0f;
    float mStep = 0.0f;
    float mInverseStep = 0.0f;
    int32_t mInterpolate;
    uint32_t mTableSize = 0;
    std::unique_ptr<TBuffer> mTable;
    std::unique_ptr<TClipper> mPositionClipper;
};

std::unique_ptr<TLookupTable> CreateTLookupTable(const TBuffer* table, float minimum, float maximum,
                                                 int32_t interpolate, const DString& name);

}  // namespace TDSP
