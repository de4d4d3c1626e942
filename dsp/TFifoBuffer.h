#pragma once
// A ring of samples that regroups blocks of one size into blocks of another. The ring holds four
// times the size given; equal read and write positions mean empty, so a user keeps less than the
// capacity in it. A write does not look at the read position: writing more than the free space
// overwrites samples not yet read. Nothing allocates after construction. One thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/TBuffer.h"

namespace TDSP {

class TFifoBuffer : public TDSPObject {
public:
    TFifoBuffer(uint32_t size, const DString& name);
    TFifoBuffer(const TFifoBuffer& other) = default;
    TFifoBuffer& operator=(const TFifoBuffer&) = delete;

    // Zeroes the ring and empties it.
    void Reset() override;
    // Appends the buffer's samples; a buffer longer than the ring keeps only its last samples.
    void Write(const TBuffer& buffer);
    void Write(const float* samples, uint32_t count);
    // Fills the whole buffer and answers true, or takes nothing and answers false when fewer
    // samples are waiting.
    bool Read(TBuffer& buffer);
    bool Read(float* samples, uint32_t count);

    uint32_t Capacity() const { return mCapacity; }
    uint32_t Waiting() const {
        return mWriteIndex >= mReadIndex ? mWriteIndex - mReadIndex
                                         : mWriteIndex + mCapacity - mReadIndex;
    }

private:
    std::vector<float> mSamples;
    uint32_t mCapacity = 0;
    uint32_t mWriteIndex = 0;
    uint32_t mReadIndex = 0;
};

std::unique_ptr<TFifoBuffer> CreateTFifoBuffer(uint32_t size, const DString& name);

}  // namespace TDSP
