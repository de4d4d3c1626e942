#pragma once
// The circular delay line: blocks or single samples in, integer or fractional delays out, in
// samples or seconds. Delays count back from the newest sample (delay 0). The line holds a power
// of two of samples; callers keep every delay plus block length below it. Block reads into a
// buffer whose sampling rate differs from the line's are skipped (the buffer keeps its
// contents): that catches a line set up for another rate. Delays are clamped into the line, so
// no delay value reads outside it. One thread at a time; nothing allocates after construction.

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/TBuffer.h"

namespace TDSP {

class TDelay : public TDSPObject {
public:
    enum Mode : int32_t { kHold = 0, kLinear = 1 };

    TDelay(uint32_t length, float samplingRate, int32_t mode, const DString& name);

    void Reset() override;
    void SetSamplingRate(float rate);
    float SamplingRate() const { return mSamplingRate; }
    uint32_t Length() const { return mLength; }
    int32_t InterpolationMode() const { return mMode; }

    virtual void Write(const TBuffer& buffer);
    // Plain-array forms of Write and the integer Read (no rate test).
    void WriteBlock(const float* x, uint32_t count);
    void ReadBlock(float* out, uint32_t count, uint32_t delay) const;
    void WriteSample(float x) { mLine[++mWriteIndex & mMask] = x; }
    // Always interpolated, whatever the mode.
    virtual float ReadSample(float delay) const;
    float At(uint32_t delay) const { return mLine[(mWriteIndex - delay) & mMask]; }
    virtual void Read(TBuffer& out, const TBuffer& delays) const;
    virtual void Read(TBuffer& out, float delay) const;
    virtual void Read(TBuffer& out, uint32_t delay) const;
    virtual float ReadSampleTime(float seconds) const {
        return ReadSample(seconds * mSamplingRate);
    }
    virtual void ReadTime(TBuffer& out, const TBuffer& times) const;
    virtual void ReadTime(TBuffer& out, float seconds) const { Read(out, seconds * mSamplingRate); }
    static bool UnitTest();

protected:
    // The modulated delay runs its taps and feedback on the raw line, one sample at a time.
    friend class TDelayEffect;
    float ClampDelay(float delay) const;

    int32_t mMode;
    std::vector<float> mLine;
    uint32_t mLength;
    uint32_t mMask;
    float mSamplingRate;
    uint32_t mWriteIndex = 0;
};

// Built for SSE2 processors; its results are those of TDelay.
class TDelaySSE2 : public TDelay {
public:
    using TDelay::TDelay;
};

std::unique_ptr<TDelay> CreateTDelay(uint32_t length, float samplingRate, int32_t mode,
                                     const DString& name);

}  // namespace TDSP
