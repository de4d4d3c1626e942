/*
 * Runs a signal through a delay line that is fed forward, fed back or both, one short chunk at a
 * time. The constructor derives the chunk length from the delay and the block size, and Process
 * cuts its input into such chunks for ProcessChunk. The delay line and the low-pass carry the past
 * from chunk to chunk, so blocks must come in signal order.
 */
#include "dsp/TUniversalCombFilter.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace TDSP {

TUniversalCombFilter::TUniversalCombFilter(int32_t mode, uint32_t delayLength, uint32_t blockSize,
                                           const DString& name)
    : TDSPObject(name), mMode(mode), mDelayLength(std::max(delayLength, 1u)) {
    const uint32_t b = std::max(blockSize, 1u), d = mDelayLength;
    const char* inputName = "";
    const char* outputName = "";
    if (d > b) {
        mChunkCount = 1;
        mChunkSize = b;
        inputName = "Input Chunk";
        outputName = "Output Chunk";
    } else {
        // Takes the smallest count from ceil(b / d) upwards that divides b, so the chunks are
        // equal and none is longer than d. With b = 512 and d = 100 the search starts at 6 and
        // stops at 8, giving chunks of 64.
        mChunkCount = (b + d - 1) / d;
        while (b % mChunkCount) ++mChunkCount;
        mChunkSize = b / mChunkCount;
    }
    // Mode 0 writes a chunk before reading, so the line must still hold what lies d samples before
    // the chunk's start.
    mDelay = std::make_unique<TDelay>(mChunkSize + d, 44100.0f, TDelay::kHold, "Comb Delay Line");
    mInputChunk = CreateTBuffer(mChunkSize, 44100.0f, inputName);
    mOutputChunk = CreateTBuffer(mChunkSize, 44100.0f, outputName);
    if (!mInputChunk || !mOutputChunk || mInputChunk->Size() != mChunkSize) throw std::bad_alloc();
}

void TUniversalCombFilter::Reset() {
    mDelay->Reset();
    if (mLowpass) mLowpass->Reset();
}

void TUniversalCombFilter::SetSamplingRate(float rate) { mSamplingRate = rate; }

void TUniversalCombFilter::EnableLowpass(float frequency) {
    if (!mLowpass) mLowpass = std::make_unique<TFirstOrderFilter>("");
    mLowpassFrequency = frequency;
}

void TUniversalCombFilter::ProcessChunk(const float* in, float* out, uint32_t count) {
    float* x = mInputChunk->Data();
    float* y = mOutputChunk->Data();
    // Working on a copy lets in and out be the same memory, as ProcessInPlace makes them.
    std::memcpy(x, in, count * sizeof(float));
    const TKernels& k = mInputChunk->Kernels();
    const float g = mGain;
    switch (mMode) {
        case 0:
            mDelay->WriteBlock(x, count);
            std::memcpy(y, x, count * sizeof(float));
            mDelay->ReadBlock(x, count, mDelayLength);
            if (mLowpass) mLowpass->LowpassBlock(mLowpassFrequency, mSamplingRate, x, x, count);
            k.AccumulateScalar(y, x, g, count);
            break;
        case 1:
            // Read before this chunk is written, the line ends count samples earlier, so D − count
            // reaches the samples delayed by D. No chunk exceeds D, so the unsigned difference
            // can't wrap.
            mDelay->ReadBlock(y, count, mDelayLength - count);
            k.MultiplyScalarAdd(y, y, g, x, count);
            if (mLowpass) {
                mLowpass->LowpassBlock(mLowpassFrequency, mSamplingRate, y, x, count);
                mDelay->WriteBlock(x, count);
            } else {
                mDelay->WriteBlock(y, count);
            }
            break;
        case 2:
            // y = v = d − g·x; the line takes w = x + g·v.
            mDelay->ReadBlock(y, count, mDelayLength - count);
            // The next step needs this new y. With g = 0.5 and no low-pass, an impulse of 1 gives
            // y = −0.5 and stores 0.75, which comes out D samples later.
            k.AccumulateScalar(y, x, -g, count);
            k.AccumulateScalar(x, y, g, count);
            if (mLowpass) mLowpass->LowpassBlock(mLowpassFrequency, mSamplingRate, x, x, count);
            mDelay->WriteBlock(x, count);
            break;
        default:
            std::memcpy(y, x, count * sizeof(float));
            break;
    }
    std::memcpy(out, y, count * sizeof(float));
}

void TUniversalCombFilter::Process(const TBuffer& in, TBuffer& out) {
    const uint32_t n = in.Size();
    for (uint32_t done = 0; done < n;) {
        uint32_t count = std::min(mChunkSize, n - done);
        ProcessChunk(in.Data() + done, out.Data() + done, count);
        done += count;
    }
}

std::unique_ptr<TUniversalCombFilter> CreateTUniversalCombFilter(int32_t mode, uint32_t delayLength,
                                                                 uint32_t blockSize,
                                                                 const DString& name) {
    try {
        return std::make_unique<TUniversalCombFilter>(mode, delayLength, blockSize,
                                                      ObjectName(name, "TUniversalCombFilter"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
