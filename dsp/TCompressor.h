#pragma once
// Downward compressor: an envelope detector measures the level, a gain table turns the level as
// a multiple of the threshold into a gain factor (1 up to the threshold, then u^-(R-1)/R: a hard
// knee), and the gain is applied with an optional make-up gain. One channel, or several linked
// by one detector fed with their sum so every channel gets the same gain.
//
// Threads: setters and processing on one thread at a time; SetRatio allocates a new table and
// belongs to set-up, not to a running block. Processing allocates nothing.

#include <cstdint>
#include <memory>

#include "dsp/TEnvelopeDetector.h"
#include "dsp/TLookupTable.h"

namespace TDSP {

class TCompressor : public TDSPObject {
public:
    explicit TCompressor(const DString& name);
    TCompressor(const TCompressor&) = delete;
    TCompressor& operator=(const TCompressor&) = delete;
    ~TCompressor() override;

    void Reset() override;
    virtual void SetAttack(float ms);
    virtual void SetRelease(float ms);
    virtual void SetRatio(float ratio);
    // autoMakeup: make-up gain 10^((T/R - T) × 0.025), half the reduction at a 0 dB envelope.
    virtual void SetThreshold(float db, bool autoMakeup);
    // Takes ownership.
    virtual void SetEnvelopeDetector(std::unique_ptr<TEnvelopeDetector> detector);

    // Each returns the largest gain factor of the block (before make-up).
    virtual float Process(const TBuffer& in, TBuffer& out, TBuffer& envelope);
    virtual float Process(const TBuffer& in, TBuffer& out);
    // count channels; side receives their sum, or outs[0] does without it.
    virtual float ProcessLinked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count,
                                TBuffer& side);
    virtual float ProcessLinked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count);
    virtual float ProcessLinkedTracked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count,
                                       TBuffer& side);
    virtual float ProcessLinkedTracked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count);
    // gain = table value at envelope / threshold, sample by sample (may be the same buffer).
    virtual void ComputeGain(const TBuffer& envelope, TBuffer& gain);
    virtual void BuildGainTable();

    float Ratio() const { return mRatio; }
    float Threshold() const { return mThreshold; }
    float MakeupGain() const { return mMakeupGain; }
    float Attack() const { return mAttack; }
    float Release() const { return mRelease; }
    TEnvelopeDetector& Detector() { return *mDetector; }
    static bool UnitTest();

protected:
    float Linked(bool tracked, TBuffer* const* ins, TBuffer* const* outs, uint32_t count,
                 TBuffer& side);

    std::unique_ptr<TEnvelopeDetector> mDetector;
    std::unique_ptr<TLookupTable> mGainTable;
    float mRatio = 4.0f;
    float mThreshold = -10.0f;
    float mMakeupGain = 1.0f;
    float mAttack = 1.0f;
    float mRelease = 10.0f;
};

std::unique_ptr<TCompressor> CreateTCompressor(const DString& name);
std::unique_ptr<TCompressor> CreateTCompressorWithParameters(float attackMs, float releaseMs,
                                                             float ratio, float thresholdDb,
                                                             const DString& name);

}  // namespace TDSP
