#pragma once
// A comb filter on a delay line in one of three structures: feed-forward comb (mode 0,
// y = x + g·LP(x delayed by D)), feedback comb (mode 1) or Schroeder allpass (mode 2,
// (−g + z^−D)/(1 − g·z^−D)), with an optional first-order low-pass in the loop. The recursion runs
// block-wise in chunks no longer than D, so a whole chunk of the loop's past is in the line when
// the chunk is processed. Blocks of any length up to the block size given at construction are
// processed. Other mode values pass the input through. One thread at a time.

#include <cstdint>
#include <memory>

#include "dsp/TDelay.h"
#include "dsp/TFirstOrderFilter.h"

namespace TDSP {

class TUniversalCombFilter : public TDSPObject {
public:
    TUniversalCombFilter(int32_t mode, uint32_t delayLength, uint32_t blockSize,
                         const DString& name);
    TUniversalCombFilter(const TUniversalCombFilter&) = delete;
    TUniversalCombFilter& operator=(const TUniversalCombFilter&) = delete;

    void Reset() override;
    void SetGain(float g) { mGain = g; }
    // The loop low-pass's cutoff is taken at this rate (44100 Hz until set).
    void SetSamplingRate(float rate);
    // Creates the loop low-pass on the first call; later calls change its frequency.
    void EnableLowpass(float frequency);
    virtual void ProcessInPlace(TBuffer& buffer) { Process(buffer, buffer); }
    virtual void Process(const TBuffer& in, TBuffer& out);

    uint32_t ChunkCount() const { return mChunkCount; }
    uint32_t ChunkSize() const { return mChunkSize; }
    static bool UnitTest() { return true; }

private:
    void ProcessChunk(const float* in, float* out, uint32_t count);

    int32_t mMode;
    uint32_t mDelayLength;
    float mGain = 0.5f;
    std::unique_ptr<TDelay> mDelay;
    float mLowpassFrequency = 0.0f;
    std::unique_ptr<TFirstOrderFilter> mLowpass;
    uint32_t mChunkCount = 1;
    uint32_t mChunkSize = 1;
    float mSamplingRate = 44100.0f;
    std::unique_ptr<TBuffer> mInputChunk;
    std::unique_ptr<TBuffer> mOutputChunk;
};

std::unique_ptr<TUniversalCombFilter> CreateTUniversalCombFilter(int32_t mode, uint32_t delayLength,
                                                                 uint32_t blockSize,
                                                                 const DString& name);

}  // namespace TDSP
