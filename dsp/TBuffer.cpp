/*
 * Holds one block of float samples and fills, copies, converts and computes on it. The
 * constructors fix a kernel table in mKernels, and most arithmetic is a call through that table,
 * so both families share these method bodies and differ mainly in the table they pass; plain moves
 * and scalar loops work on mData directly. Storage, capacity and size are set together in
 * Reallocate, which Resize calls only when the present block will not do. The scaled conversions
 * to integers rework the samples in place before or while writing the output.
 */
#include "dsp/TBuffer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "dsp/TAlignedStorage.h"

namespace TDSP {

TBuffer::TBuffer(uint32_t size, float samplingRate, const DString& name)
    : TBuffer(size, samplingRate, name, GenericKernels()) {}

TBuffer::TBuffer(uint32_t size, float samplingRate, const DString& name, const TKernels& kernels)
    : TDSPObject(name), mSamplingRate(samplingRate), mKernels(&kernels) {
    // The member initialisers have already made mData null and both counts 0, so Reallocate starts
    // from an empty buffer. A failed sample allocation does not stop construction: it shows as
    // Size() being 0.
    Reallocate(size);
}

// The copy computes with the generic kernels whatever table the source uses.
TBuffer::TBuffer(const TBuffer& other) : TBuffer(other, GenericKernels()) {}

TBuffer::TBuffer(const TBuffer& other, const TKernels& kernels)
    : TDSPObject(other), mSamplingRate(other.mSamplingRate), mKernels(&kernels) {
    // Capacity follows from the source's size, not its capacity: a source shrunk from 100 samples
    // to 10 gives a copy with room for 12.
    Reallocate(other.mSize);
    // Tests this buffer's own size, which is 0 after a failed allocation, so a null mData is not
    // written to.
    if (mSize) std::memcpy(mData, other.mData, mSize * sizeof(float));
}

TBuffer::~TBuffer() { FreeSamples(mData); }

void TBuffer::Reallocate(uint32_t size) {
    FreeSamples(mData);
    mData = nullptr;
    // Cleared before the early returns, so that a size of 0 or a failed allocation leaves null
    // data with zero counts, which the loops over mSize then pass over.
    mCapacity = mSize = 0;
    uint32_t capacity = RoundUpToFour(size);
    if (capacity == 0) return;
    mData = AllocateSamples(capacity);
    if (!mData) return;
    mCapacity = capacity;
    mSize = size;
    // The padding is not cleared here: a size of 10 has capacity 12, and samples 10 and 11 are
    // left as allocated.
    std::memset(mData, 0, mSize * sizeof(float));
}

void TBuffer::Resize(uint32_t size) {
    // Strictly below: with capacity 12, Resize(11) only changes the count, while Resize(12)
    // reallocates and clears even if the size is 12 already.
    if (size < mCapacity) {
        mSize = size;
        return;
    }
    Reallocate(size);
}

void TBuffer::Zero(uint32_t start, uint32_t end) {
    // The end is exclusive. The test also keeps the unsigned difference of a reversed range from
    // wrapping to a huge length.
    if (end > start) std::memset(mData + start, 0, (end - start) * sizeof(float));
}
void TBuffer::Zero(uint32_t index) { mData[index] = 0.0f; }
void TBuffer::Zero() {
    // An empty buffer can have a null mData, which memset must not be given even for zero bytes.
    if (mSize) std::memset(mData, 0, mSize * sizeof(float));
}
void TBuffer::Set(float value, uint32_t start, uint32_t end) {
    for (uint32_t i = start; i < end; ++i) mData[i] = value;
}
void TBuffer::Set(float value, uint32_t index) { mData[index] = value; }
void TBuffer::Set(float value) { Set(value, 0, mSize); }

// The end is exclusive: Copy(source, 2, 5, 0) writes samples 0 to 2. memmove allows the source to
// be this same buffer with overlapping ranges.
void TBuffer::Copy(const TBuffer& source, uint32_t sourceStart, uint32_t sourceEnd,
                   uint32_t destinationIndex) {
    if (sourceEnd > sourceStart)
        std::memmove(mData + destinationIndex, source.mData + sourceStart,
                     (sourceEnd - sourceStart) * sizeof(float));
}
void TBuffer::Copy(const TBuffer& source) {
    // The shorter size governs, so a longer destination keeps its tail. Copying a buffer onto
    // itself is skipped because memcpy forbids overlap.
    uint32_t n = mSize < source.mSize ? mSize : source.mSize;
    if (n && mData != source.mData) std::memcpy(mData, source.mData, n * sizeof(float));
}
void TBuffer::Copy(const float* samples, uint32_t count) {
    if (count) std::memmove(mData, samples, count * sizeof(float));
}

// The From forms scale only the samples they converted: a shorter count leaves the rest of the
// buffer as it was.
void TBuffer::FromDouble(const double* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) mData[i] = static_cast<float>(values[i]);
}
void TBuffer::FromInt16(const int16_t* values, uint32_t count) {
    mKernels->FromInt16(mData, values, 1.0f / 32768.0f, count);
}
void TBuffer::FromInt24(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* b = bytes + 3 * i;
        // The least significant byte comes first. Bytes 00 00 80 give 0x800000; bit 23 is the
        // sign, so 0x1000000 is taken off to reach -8388608, which scales to -1.0.
        int32_t v =
            static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                 static_cast<uint32_t>(b[2]) << 16);
        if (v & 0x800000) v -= 0x1000000;
        mData[i] = static_cast<float>(v);
    }
    mKernels->MultiplyScalar(mData, mData, 1.0f / 8388608.0f, count);
}
void TBuffer::FromInt32(const int32_t* values, uint32_t count) {
    // A float carries 24 significant bits, so larger values are rounded here: 2147483647 becomes
    // 2147483648 and scales to exactly 1.0.
    for (uint32_t i = 0; i < count; ++i) mData[i] = static_cast<float>(values[i]);
    mKernels->MultiplyScalar(mData, mData, 1.0f / 2147483648.0f, count);
}
void TBuffer::ToFloat(float* out, uint32_t count) const {
    if (count) std::memmove(out, mData, count * sizeof(float));
}
void TBuffer::ToDouble(double* out, uint32_t count) const {
    for (uint32_t i = 0; i < count; ++i) out[i] = mData[i];
}

// Covers the whole buffer, whatever count the caller converts. Scaling comes first because the
// limits are in integer units.
void TBuffer::ScaleAndClip(float scale, float low, float high) {
    mKernels->MultiplyScalar(mData, mData, scale, mSize);
    mKernels->Clip(mData, mData, low, high, mSize);
}

void TBuffer::ToInt16(int16_t* out, uint32_t count) {
    // Scaling, clipping and converting the counted samples in one pass gives what the three
    // passes give; samples past the count are still scaled and clipped, and a count past the
    // size converts the samples beyond it as they are.
    const uint32_t both = count < mSize ? count : mSize;
    // With 8 samples, a count of 5 leaves samples 5 to 7 for the next branch, and a count of 10
    // leaves samples 8 and 9 for the last line; at most one of the two runs.
    mKernels->ScaleClipToInt16(out, mData, 32768.0f, -32768.0f, 32767.0f, both);
    if (mSize > both) {
        mKernels->MultiplyScalar(mData + both, mData + both, 32768.0f, mSize - both);
        mKernels->Clip(mData + both, mData + both, -32768.0f, 32767.0f, mSize - both);
    }
    if (count > both) mKernels->ToInt16(out + both, mData + both, count - both);
}

namespace {
// Writes the low 24 bits, least significant byte first, the order FromInt24 reads: -2 becomes FE
// FF FF. The top byte is dropped, so v must already be within 24 bits.
void StoreInt24(uint8_t* out, int32_t v) {
    out[0] = static_cast<uint8_t>(v & 0xff);
    out[1] = static_cast<uint8_t>((v >> 8) & 0xff);
    out[2] = static_cast<uint8_t>((v >> 16) & 0xff);
}
}  // namespace

void TBuffer::ToInt24(uint8_t* out, uint32_t count) {
    // Clipping has to precede the cast, since converting a float beyond the int32_t range is
    // undefined. A sample of 1.0 scales to 8388608 and is held to 8388607.
    ScaleAndClip(8388608.0f, -8388608.0f, 8388607.0f);
    for (uint32_t i = 0; i < count; ++i) StoreInt24(out + 3 * i, static_cast<int32_t>(mData[i]));
}
void TBuffer::ToInt32(int32_t* out, uint32_t count) {
    // The upper limit is 2147483648 because a float cannot hold 2147483647. A sample of 1.0
    // therefore reaches the kernel one above the largest int32_t.
    ScaleAndClip(2147483648.0f, -2147483648.0f, 2147483648.0f);
    mKernels->ToInt32(out, mData, count);
}
void TBuffer::Interleave(const TBuffer& left, const TBuffer& right, uint32_t frames) {
    mKernels->Interleave(mData, left.mData, right.mData, frames);
}
void TBuffer::Clip(float low, float high) { mKernels->Clip(mData, mData, low, high, mSize); }

void TBuffer::Add(float x) { mKernels->AddScalar(mData, mData, x, mSize); }
void TBuffer::Add(const TBuffer& a) { mKernels->Add(mData, mData, a.mData, mSize); }
void TBuffer::Add(const TBuffer& a, float x) { mKernels->AddScalar(mData, a.mData, x, mSize); }
void TBuffer::Add(const TBuffer& a, const TBuffer& b) {
    mKernels->Add(mData, a.mData, b.mData, mSize);
}
void TBuffer::Subtract(float x) { mKernels->AddScalar(mData, mData, -x, mSize); }
void TBuffer::Subtract(const TBuffer& a) { mKernels->Subtract(mData, mData, a.mData, mSize); }
void TBuffer::Subtract(const TBuffer& a, float x) {
    mKernels->AddScalar(mData, a.mData, -x, mSize);
}
void TBuffer::Subtract(const TBuffer& a, const TBuffer& b) {
    mKernels->Subtract(mData, a.mData, b.mData, mSize);
}
void TBuffer::Multiply(float x) { mKernels->MultiplyScalar(mData, mData, x, mSize); }
void TBuffer::Multiply(const TBuffer& a) { mKernels->Multiply(mData, mData, a.mData, mSize); }
void TBuffer::Multiply(const TBuffer& a, float x) {
    mKernels->MultiplyScalar(mData, a.mData, x, mSize);
}
void TBuffer::Multiply(const TBuffer& a, const TBuffer& b) {
    mKernels->Multiply(mData, a.mData, b.mData, mSize);
}
// The reciprocal is rounded before the product, so dividing by 3 can differ in the last bit from a
// true division; dividing by 2 is exact.
void TBuffer::Divide(float x) { Multiply(1.0f / x); }
void TBuffer::Divide(const TBuffer& a) { mKernels->Divide(mData, mData, a.mData, mSize); }
void TBuffer::Divide(const TBuffer& a, float x) { Multiply(a, 1.0f / x); }
void TBuffer::Divide(const TBuffer& a, const TBuffer& b) {
    mKernels->Divide(mData, a.mData, b.mData, mSize);
}

void TBuffer::Mix(const int16_t* samples16, float gain, uint32_t count, uint32_t destinationOffset,
                  uint32_t sourceOffset) {
    // Folding the integer scale into the gain costs one multiplication per sample: with gain 0.5,
    // a sample of 16384 adds 0.25.
    const float g = gain / 32768.0f;
    float* d = mData + destinationOffset;
    const int16_t* s = samples16 + sourceOffset;
    for (uint32_t i = 0; i < count; ++i) d[i] += static_cast<float>(s[i]) * g;
}
void TBuffer::Mix(const TBuffer& a, float gain, uint32_t count, uint32_t destinationOffset,
                  uint32_t sourceOffset) {
    // The count is not limited to mSize, so offset plus count must stay inside the storage of both
    // buffers.
    mKernels->AccumulateScalar(mData + destinationOffset, a.mData + sourceOffset, gain, count);
}
void TBuffer::MultiplyAdd(float x, float y) {
    mKernels->MultiplyAddScalars(mData, mData, x, y, mSize);
}
void TBuffer::MultiplyAdd(const TBuffer& a, float x, uint32_t count) {
    mKernels->AccumulateScalar(mData, a.mData, x, count);
}
void TBuffer::MultiplyAdd(const TBuffer& a, float x) {
    mKernels->AccumulateScalar(mData, a.mData, x, mSize);
}
void TBuffer::MultiplyAdd(const TBuffer& a, const TBuffer& b, uint32_t count) {
    mKernels->Accumulate(mData, a.mData, b.mData, count);
}
void TBuffer::MultiplyAdd(const TBuffer& a, const TBuffer& b) {
    mKernels->Accumulate(mData, a.mData, b.mData, mSize);
}
void TBuffer::MultiplyAdd(const TBuffer& a, float x, float y) {
    mKernels->MultiplyAddScalars(mData, a.mData, x, y, mSize);
}
void TBuffer::MultiplyAdd(const TBuffer& a, float x, const TBuffer& c) {
    mKernels->MultiplyScalarAdd(mData, a.mData, x, c.mData, mSize);
}
void TBuffer::MultiplyAdd(const TBuffer& a, const TBuffer& b, const TBuffer& c) {
    mKernels->MultiplyAdd(mData, a.mData, b.mData, c.mData, mSize);
}
void TBuffer::Sqrt() { mKernels->Sqrt(mData, mData, mSize); }
void TBuffer::Sqrt(const TBuffer& a) { mKernels->Sqrt(mData, a.mData, mSize); }

void TBuffer::Power(const TBuffer& a, uint32_t exponent) {
    if (exponent == 0) {
        Set(1.0f);
        return;
    }
    if (exponent == 1) {
        Copy(a);
        return;
    }
    // For exponents above 2, a must be a different buffer, as this first product would overwrite
    // the factor the loop still needs.
    mKernels->Multiply(mData, a.mData, a.mData, mSize);
    // k is the number of factors already in the product: exponent 4 runs k = 2 and 3, going from
    // the square to the cube to the fourth power.
    for (uint32_t k = 2; k < exponent; ++k) mKernels->Multiply(mData, mData, a.mData, mSize);
}

namespace {
// The running gain is kept at extended precision so that the last sample gets the end gain.
void RampInto(float* d, const float* a, uint32_t n, float start, float end) {
    if (n == 0) return;
    // There are n - 1 steps between n samples: 0 to 1 over 5 samples steps by 0.25. A single
    // sample would divide by zero, so it just gets the start gain.
    const float step = n > 1 ? (end - start) / static_cast<float>(n - 1) : 0.0f;
    long double gain = start;
    for (uint32_t i = 0; i < n; ++i) {
        d[i] = static_cast<float>(a[i] * gain);
        gain += step;
    }
}
}  // namespace

// Working in place is fine because RampInto reads each sample before writing the same position.
void TBuffer::Ramp(float start, float end) { RampInto(mData, mData, mSize, start, end); }
void TBuffer::Ramp(const TBuffer& a, float start, float end) {
    RampInto(mData, a.mData, mSize, start, end);
}

void TBuffer::FlushDenormals() {
    // Adding and removing the guard loses what is too small to register beside it. Doubles near
    // 1e-10 are about 1.3e-26 apart, so 1e-40 comes back as 0 while 1e-5 returns unchanged once
    // rounded to float.
    const double guard = 1e-10f;
    for (uint32_t i = 0; i < mSize; ++i) {
        double v = mData[i] + guard;  // kept wide: the sum is not rounded to float
        mData[i] = static_cast<float>(v - guard);
    }
}

float TBuffer::Max() const { return mSize ? mKernels->Max(mData, mSize) : 0.0f; }
float TBuffer::Min() const { return mSize ? mKernels->Min(mData, mSize) : 0.0f; }
float TBuffer::MaxAbs() const { return mSize ? mKernels->MaxAbs(mData, mSize) : 0.0f; }
float TBuffer::MinAbs() const { return mSize ? mKernels->MinAbs(mData, mSize) : 0.0f; }
float TBuffer::RMS() const {
    if (!mSize) return 0.0f;
    // The size test above avoids dividing by zero. Samples 3 and 4 give 25 / 2 = 12.5, so about
    // 3.54.
    return static_cast<float>(std::sqrt(mKernels->SumOfSquares(mData, mSize) / mSize));
}

bool TBuffer::IsEqual(const TBuffer& other) const {
    if (mSize != other.mSize) return false;
    // Compares values, not bytes: 0.0 equals -0.0, and a NaN makes even a buffer compared with
    // itself unequal.
    for (uint32_t i = 0; i < mSize; ++i)
        if (!(mData[i] == other.mData[i])) return false;
    return true;
}

bool TBuffer::IsApproxEqual(const TBuffer& other, float tolerance) const {
    if (mSize != other.mSize) return false;
    for (uint32_t i = 0; i < mSize; ++i) {
        float delta = std::fabs(mData[i] - other.mData[i]);
        // A NaN compares false with the tolerance, so it needs its own test. Equal infinities also
        // fail, their difference being NaN; a difference equal to the tolerance passes.
        if (delta > tolerance || std::isnan(delta)) {
            std::printf("\nIsApproxEqual failed: position=%d delta=%g\n", static_cast<int>(i),
                        static_cast<double>(delta));
            return false;
        }
    }
    return true;
}

void TBuffer::Dump() const {
    std::printf("<TBuffer Name=%s SamplingRate=%f>\n", mName.CStr(),
                static_cast<double>(mSamplingRate));
    for (uint32_t i = 0; i < mSize; ++i) std::printf("%f ", static_cast<double>(mData[i]));
    std::printf("\n</TBuffer>\n");
}

TBufferSSE::TBufferSSE(uint32_t size, float samplingRate, const DString& name)
    : TBuffer(size, samplingRate, name, SimdKernels()) {}

TBufferSSE::TBufferSSE(const TBuffer& other) : TBuffer(other, SimdKernels()) {}

void TBufferSSE::Resize(uint32_t size) {
    if (size <= mCapacity) {
        mSize = size;
        return;
    }
    Reallocate(size);
}

// The 24-bit conversion loops here instead of calling a conversion kernel, so the SIMD family
// needs this override to round.
void TBufferSSE::ToInt24(uint8_t* out, uint32_t count) {
    ScaleAndClip(8388608.0f, -8388608.0f, 8388607.0f);
    // In the default rounding mode 2.5 gives 2 and 3.5 gives 4. The clip limits are whole numbers,
    // so rounding cannot leave the 24-bit range.
    for (uint32_t i = 0; i < count; ++i)
        StoreInt24(out + 3 * i, static_cast<int32_t>(std::nearbyint(mData[i])));
}

// A non-null result can still be empty if only its sample storage failed, so callers should check
// Size() too.
std::unique_ptr<TBuffer> CreateTBuffer(uint32_t size, float samplingRate, const DString& name) {
    if (UseSimdFamily())
        return NewOrNull<TBufferSSE>(size, samplingRate, ObjectName(name, "TBufferSSE"));
    return NewOrNull<TBuffer>(size, samplingRate, ObjectName(name, "TBuffer"));
}

}  // namespace TDSP
