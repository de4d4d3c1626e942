/*
 * Copies blocks into and out of a circular float array, each in at most two pieces, so blocks of
 * different sizes can follow one another. Write moves only the write index and Read only the read
 * index; their distance around the ring is what waits. Reset returns both to 0.
 */
#include "dsp/TFifoBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace TDSP {

TFifoBuffer::TFifoBuffer(uint32_t size, const DString& name) : TDSPObject(name) {
    mSamples.assign(static_cast<size_t>(size) * 4, 0.0f);
    mCapacity = static_cast<uint32_t>(mSamples.size());
}

void TFifoBuffer::Reset() {
    std::fill(mSamples.begin(), mSamples.end(), 0.0f);
    mWriteIndex = mReadIndex = 0;
}

void TFifoBuffer::Write(const TBuffer& buffer) { Write(buffer.Data(), buffer.Size()); }

void TFifoBuffer::Write(const float* samples, uint32_t count) {
    if (mCapacity == 0 || count == 0) return;
    if (count > mCapacity) {
        samples += count - mCapacity;
        count = mCapacity;
    }
    float* ring = mSamples.data();
    // The strict test sends a write that ends exactly at the capacity to the wrapping branch, so
    // the index becomes 0 and never equals the capacity. With capacity 16, index 12 and count 6,
    // four samples go to the end, two to the start, and the index becomes 2.
    if (mWriteIndex + count < mCapacity) {
        std::memcpy(ring + mWriteIndex, samples, count * sizeof(float));
        mWriteIndex += count;
    } else {
        uint32_t first = mCapacity - mWriteIndex;
        std::memcpy(ring + mWriteIndex, samples, first * sizeof(float));
        std::memcpy(ring, samples + first, (count - first) * sizeof(float));
        mWriteIndex = count - first;
    }
}

bool TFifoBuffer::Read(TBuffer& buffer) { return Read(buffer.Data(), buffer.Size()); }

bool TFifoBuffer::Read(float* samples, uint32_t count) {
    // Decides a count of 0 on an empty ring, which the next test would let through.
    if (mReadIndex == mWriteIndex) return false;
    if (Waiting() < count) return false;
    const float* ring = mSamples.data();
    uint32_t first = mCapacity - mReadIndex;
    if (count >= first) {
        std::memcpy(samples, ring + mReadIndex, first * sizeof(float));
        std::memcpy(samples + first, ring, (count - first) * sizeof(float));
        mReadIndex = count - first;
    } else {
        std::memcpy(samples, ring + mReadIndex, count * sizeof(float));
        mReadIndex += count;
    }
    return true;
}

std::unique_ptr<TFifoBuffer> CreateTFifoBuffer(uint32_t size, const DString& name) {
    try {
        return std::make_unique<TFifoBuffer>(size, ObjectName(name, "TFifoBuffer"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
