#pragma once
// A tabulated function over [minimum, maximum], read with clipped positions and either the entry
// below or linear interpolation. The table keeps a copy of its last entry past the end so that
// interpolation at the upper edge needs no test. Only SetTable allocates; the lookups may run on
// the audio thread. One thread at a time.
//
// The scalar lookup picks the entry by rounding (position - 0.49), the buffer lookups by
// truncating the position: they differ only for fractions of 0.99 and above.

#include <cmath>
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

    // The scalar lookup with the table's fields copied out, so that a per-sample loop keeps them
    // in registers. Valid until the next SetTable or SetRange.
    struct Reader {
        const float* table;  // null: no table, every value reads 0
        float minimum;
        float inverseStep;
        float last;
        bool interpolate;

        float operator()(float x) const {
            if (!table) return 0.0f;
            float p = (x - minimum) * inverseStep;
            if (p > last)
                p = last;
            else if (!(p >= 0.0f))
                p = 0.0f;  // also a position that is not a number
            const int32_t k = static_cast<int32_t>(RoundToInteger(p - 0.49f));
            if (!interpolate) return table[k];
            return table[k] + (table[k + 1] - table[k]) * (p - static_cast<float>(k));
        }
    };
    Reader MakeReader() const {
        return {mTable ? mTable->Data() : nullptr, mMin, mInverseStep,
                static_cast<float>(mTableSize ? mTableSize - 1 : 0), mInterpolate != 0};
    }
    float LookUp(float x) const { return MakeReader()(x); }

    // std::nearbyint in the default rounding mode (to nearest, ties to even; every thread of
    // ours runs in it) without its library call below 2^22: after adding 1.5 * 2^23 no fraction
    // bits remain, so the addition rounds and the subtraction is exact.
    static float RoundToInteger(float q) {
        constexpr float kShift = 12582912.0f;
        return std::fabs(q) < 4194304.0f ? (q + kShift) - kShift : std::nearbyint(q);
    }
    // The buffer lookup (LookUp of a buffer, LookUpScaled at a scale of 1) one value at a time,
    // with the table's fields copied out: the same positions (scaled, clipped to the table, a
    // position that is not a number reading the first entry) and the entry below by truncation.
    struct BlockReader {
        const float* table;  // never null: a table that is not set has no block reader
        float inverseStep;
        float offset;
        float last;
        bool interpolate;

        float operator()(float x) const {
            float p = x * inverseStep + offset;
            p = p > last ? last : (p >= 0.0f ? p : 0.0f);
            const uint32_t k = static_cast<uint32_t>(p);
            return interpolate ? table[k] + (table[k + 1] - table[k]) * (p - static_cast<float>(k))
                               : table[k];
        }
    };
    bool HasTable() const { return mTable != nullptr; }
    // Only when HasTable().
    BlockReader MakeBlockReader() const {
        return {mTable->Data(), mInverseStep, -mMin * mInverseStep,
                static_cast<float>(mTableSize - 1), mInterpolate != 0};
    }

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
