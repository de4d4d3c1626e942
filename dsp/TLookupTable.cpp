#include "dsp/TLookupTable.h"

#include <cmath>
#include <new>

namespace TDSP {

TLookupTable::TLookupTable(const TBuffer* table, float minimum, float maximum, int32_t interpolate,
                           const DString& name)
    : TDSPObject(name), mInterpolate(interpolate) {
    if (table)
        SetTable(*table, minimum, maximum);
    else
        SetRange(minimum, maximum);
}

void TLookupTable::SetTable(const TBuffer& table, float minimum, float maximum) {
    // An empty table reads as the single value 0.
    const uint32_t n = table.Size() ? table.Size() : 1;
    std::unique_ptr<TBuffer> entries(CreateTBuffer(n + 1, 0.0f, "LookUp"));
    std::unique_ptr<TClipper> clipper(
        CreateTClipper(0.0f, static_cast<float>(n - 1), "PositionClipper"));
    if (!entries || !clipper || entries->Size() != n + 1) throw std::bad_alloc();
    if (table.Size()) entries->Copy(table.Data(), n);
    (*entries)[n] = (*entries)[n - 1];
    mTable = std::move(entries);
    mPositionClipper = std::move(clipper);
    mTableSize = n;
    SetRange(minimum, maximum);
}

void TLookupTable::SetRange(float minimum, float maximum) {
    mMin = minimum;
    mMax = maximum;
    mStep = mTableSize > 1 ? (maximum - minimum) / static_cast<float>(mTableSize - 1) : 0.0f;
    mInverseStep = mStep != 0.0f ? 1.0f / mStep : 0.0f;
}

void TLookupTable::ReadPositions(TBuffer& positions) const {
    mPositionClipper->Clip(positions);
    const float last = static_cast<float>(mTableSize - 1);
    const float* t = mTable->Data();
    float* d = positions.Data();
    for (uint32_t i = 0, n = positions.Size(); i < n; ++i) {
        float p = d[i];
        if (!(p >= 0.0f && p <= last)) p = p > last ? last : 0.0f;  // not a number
        const uint32_t k = static_cast<uint32_t>(p);
        d[i] = mInterpolate == 0 ? t[k] : t[k] + (t[k + 1] - t[k]) * (p - static_cast<float>(k));
    }
}

void TLookupTable::LookUp(const TBuffer& source, TBuffer& destination) const {
    if (!mTable) return destination.Zero();
    destination.MultiplyAdd(source, mInverseStep, -mMin * mInverseStep);
    ReadPositions(destination);
}

void TLookupTable::LookUp(TBuffer& buffer) const {
    if (!mTable) return buffer.Zero();
    buffer.MultiplyAdd(mInverseStep, -mMin * mInverseStep);
    ReadPositions(buffer);
}

void TLookupTable::LookUpScaled(const float* source, float scale, float* destination,
                                uint32_t count) const {
    if (!mTable) {
        for (uint32_t i = 0; i < count; ++i) destination[i] = 0.0f;
        return;
    }
    const float x = mInverseStep * scale, y = -mMin * mInverseStep;
    const float last = static_cast<float>(mTableSize - 1);
    const float* t = mTable->Data();
    for (uint32_t i = 0; i < count; ++i) {
        float p = source[i] * x + y;
        if (!(p >= 0.0f && p <= last)) p = p > last ? last : 0.0f;
        const uint32_t k = static_cast<uint32_t>(p);
        destination[i] =
            mInterpolate == 0 ? t[k] : t[k] + (t[k + 1] - t[k]) * (p - static_cast<float>(k));
    }
}

std::unique_ptr<TLookupTable> CreateTLookupTable(const TBuffer* table, float minimum, float maximum,
                                                 int32_t interpolate, const DString& name) {
    try {
        return std::make_unique<TLookupTable>(table, minimum, maximum, interpolate,
                                              ObjectName(name, "TLookupTable"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
