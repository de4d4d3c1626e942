/*
 * Maps samples through evenly spaced table values. A sample is turned into a fractional position,
 * held within the table, and read directly or by linear interpolation. SetTable installs the
 * entries, position clipper and size, then calls SetRange, whose step depends on that size. Both
 * LookUp forms work through ReadPositions, while LookUpScaled repeats the steps on plain arrays;
 * without a table they write zeros.
 */
#include "dsp/TLookupTable.h"

#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // One extra entry repeats the last value, so that t[k + 1] stays inside the buffer at the last
    // position, k = n - 1.
    std::unique_ptr<TBuffer> entries(CreateTBuffer(n + 1, 0.0f, "LookUp"));
    std::unique_ptr<TClipper> clipper(
        CreateTClipper(0.0f, static_cast<float>(n - 1), "PositionClipper"));
    // Checked before a member changes, so a failed allocation leaves the previous table in use.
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
    // Five entries from -1 to 1 give a step of 0.5 and an inverse of 2. A single entry or an empty
    // range gives an inverse of 0, which sends finite samples to position 0.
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
        // The negated form also catches a NaN, which fails both comparisons; casting it to an
        // integer would be undefined.
        if (!(p >= 0.0f && p <= last)) p = p > last ? last : 0.0f;  // not a number
        const uint32_t k = static_cast<uint32_t>(p);
        // Position 2.25 between entries 10 and 20 reads 10 + 10 * 0.25 = 12.5.
        d[i] = mInterpolate == 0 ? t[k] : t[k] + (t[k + 1] - t[k]) * (p - static_cast<float>(k));
    }
}

void TLookupTable::LookUp(const TBuffer& source, TBuffer& destination) const {
    if (!mTable) return destination.Zero();
    // Computes (x - minimum) / step as one multiply and one add: with minimum -1 and inverse 2, x
    // = 0.25 lands at 2.5.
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
    // The scale is folded into the slope; the offset stays unscaled because the minimum is in
    // units of the scaled sample.
    const float x = mInverseStep * scale, y = -mMin * mInverseStep;
    const float last = static_cast<float>(mTableSize - 1);
    const float* t = mTable->Data();
    uint32_t i = 0;
#if defined(__SSE2__)
    // Four values a step with the operations of the loop below, value for value (the multiply and
    // the add, the clipping, the truncation, the interpolation), so the same results bit for bit;
    // only the table reads stay one at a time.
    const __m128 scaleBy = _mm_set1_ps(x), offset = _mm_set1_ps(y), top = _mm_set1_ps(last);
    const __m128 zero = _mm_setzero_ps();
    const bool interpolate = mInterpolate != 0;
    for (; i + 4 <= count; i += 4) {
        __m128 p = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(source + i), scaleBy), offset);
        const __m128 inside = _mm_and_ps(_mm_cmpge_ps(p, zero), _mm_cmple_ps(p, top));
        // Outside the table: the last entry above it, the first below it or for a NaN.
        const __m128 clipped = _mm_and_ps(_mm_cmpgt_ps(p, top), top);
        // With top = 4, lanes (-1, 2.5, 9, NaN) become (0, 2.5, 4, 0).
        p = _mm_or_ps(_mm_and_ps(inside, p), _mm_andnot_ps(inside, clipped));
        const __m128i whole = _mm_cvttps_epi32(p);
        alignas(16) int32_t k[4];
        // SSE2 has no gather, so the indices go through memory; this store needs the 16-byte
        // alignment.
        _mm_store_si128(reinterpret_cast<__m128i*>(k), whole);
        const __m128 below = _mm_setr_ps(t[k[0]], t[k[1]], t[k[2]], t[k[3]]);
        __m128 value = below;
        if (interpolate) {
            const __m128 above = _mm_setr_ps(t[k[0] + 1], t[k[1] + 1], t[k[2] + 1], t[k[3] + 1]);
            const __m128 fraction = _mm_sub_ps(p, _mm_cvtepi32_ps(whole));
            value = _mm_add_ps(below, _mm_mul_ps(_mm_sub_ps(above, below), fraction));
        }
        _mm_storeu_ps(destination + i, value);
    }
#endif
    // Finishes the up to three values left over, or handles the whole array where SSE2 is absent.
    for (; i < count; ++i) {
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
