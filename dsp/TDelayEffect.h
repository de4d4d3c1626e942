#pragma once
// A modulated delay with feedback (flanger, chorus, vibrato): a centre tap (dry) and a tap swept
// by a modulation buffer from 16 to 16 + depth samples (wet), optionally through a wave shaper,
// the wet tap fed back into the line. A new delay time glides over exactly one block. One
// thread at a time; nothing allocates in Process.

#include <memory>
#include <utility>

#include "dsp/TDelay.h"
#include "dsp/TWaveShaper.h"

namespace TDSP {

class TDelayEffect : public TDSPObject {
public:
    TDelayEffect(float samplingRate, float maxDelayMs, const DString& name);
    TDelayEffect(const TDelayEffect&) = delete;
    TDelayEffect& operator=(const TDelayEffect&) = delete;

    void Reset() override { mDelay->Reset(); }
    void SetMix(float wet) {
        mWetLevel = wet;
        mDryLevel = 1.0f - wet;
    }
    void SetFeedback(float f) { mFeedback = f; }
    void SetDelayTime(float ms);
    // Takes ownership (null removes the shaper) and tells it the effect's rate.
    void SetShaper(std::unique_ptr<TWaveShaper> shaper) {
        mShaper = std::move(shaper);
        if (mShaper) mShaper->SetSamplingRate(mSamplingRate);
    }
    // out may be in.
    void Process(const TBuffer& in, const TBuffer& modulation, TBuffer& out);
    // Process of this effect and another (a stereo pair) on one modulation, both channels in one
    // loop; each gets the samples its own Process would give. Each output may be its own input.
    void ProcessPair(TDelayEffect& other, const TBuffer& in, const TBuffer& otherIn,
                     const TBuffer& modulation, TBuffer& out, TBuffer& otherOut);

    float Depth() const { return mDepth; }
    uint32_t Centre() const { return mCentre; }
    float WetLevel() const { return mWetLevel; }
    float DryLevel() const { return mDryLevel; }

private:
    bool Gliding() const;
    template <uint32_t kChannels>
    static void ProcessChannels(TDelayEffect* const* effects, const TBuffer* const* ins,
                                const TBuffer& modulation, TBuffer* const* outs);

    float mSamplingRate;
    float mDryLevel = 1.0f;
    float mWetLevel = 0.0f;
    float mFeedback = 0.0f;
    float mDepth = 0.0f;
    float mPreviousDepth = 0.0f;
    uint32_t mCentre;
    uint32_t mPreviousCentre;
    std::unique_ptr<TDelay> mDelay;
    std::unique_ptr<TWaveShaper> mShaper;
};

std::unique_ptr<TDelayEffect> CreateTDelayEffect(float samplingRate, float maxDelayMs,
                                                 const DString& name);

}  // namespace TDSP
