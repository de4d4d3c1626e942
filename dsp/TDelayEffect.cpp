#include "dsp/TDelayEffect.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace TDSP {

TDelayEffect::TDelayEffect(float samplingRate, float maxDelayMs, const DString& name)
    : TDSPObject(name), mSamplingRate(samplingRate) {
    const float samples = std::max(0.0f, maxDelayMs * samplingRate * 0.001f);
    mCentre = mPreviousCentre = static_cast<uint32_t>(maxDelayMs * samplingRate * 0.0005f > 0 ? maxDelayMs * samplingRate * 0.0005f : 0);
    // Room for the taps and the feedback write beyond the longest delay asked for.
    mDelay = std::make_unique<TDelay>(static_cast<uint32_t>(samples) + 2, samplingRate, TDelay::kLinear, "Delay");
}

void TDelayEffect::SetDelayTime(float ms) {
    mPreviousDepth = mDepth;
    mPreviousCentre = mCentre;
    mDepth = std::max(0.0f, ms * 0.001f * mSamplingRate);
    mCentre = 16 + static_cast<uint32_t>(mDepth / 2.0f);
}

void TDelayEffect::Process(const TBuffer& in, const TBuffer& modulation, TBuffer& out) {
    const uint32_t n = in.Size();
    const float* x = in.Data();
    const float* m = modulation.Data();
    float* y = out.Data();
    const float longest = static_cast<float>(mDelay->Length() - 2);
    if (mPreviousCentre == mCentre) {
        const uint32_t centre = std::min(mCentre, mDelay->Length() - 1);
        for (uint32_t i = 0; i < n; ++i) {
            const float c = mDelay->At(centre);
            float wet = mDelay->ReadSample(std::min(mDepth * m[i] + 16.0f, longest));
            if (mShaper) wet = mShaper->ProcessSample(wet);
            const float input = x[i];
            y[i] = mWetLevel * wet + mDryLevel * c;
            mDelay->WriteSample(GuardDenormal(wet * mFeedback + input));
        }
        mPreviousDepth = mDepth;
        return;
    }
    const float centreStep = (static_cast<float>(mCentre) - static_cast<float>(mPreviousCentre)) / static_cast<float>(n ? n : 1);
    const float depthStep = (mDepth - mPreviousDepth) / static_cast<float>(n ? n : 1);
    float centre = static_cast<float>(mPreviousCentre), depth = mPreviousDepth;
    for (uint32_t i = 0; i < n; ++i) {
        const float c = mDelay->ReadSample(centre);
        float wet = mDelay->ReadSample(std::min(depth * m[i] + 16.0f, longest));
        if (mShaper) wet = mShaper->ProcessSample(wet);
        const float input = x[i];
        y[i] = mWetLevel * wet + mDryLevel * c;
        mDelay->WriteSample(GuardDenormal(wet * mFeedback + input));
        centre += centreStep;
        depth += depthStep;
    }
    mPreviousDepth = depth;
    mPreviousCentre = mCentre;
}

TDelayEffect* CreateTDelayEffect(float samplingRate, float maxDelayMs, const DString& name) {
    try {
        return new TDelayEffect(samplingRate, maxDelayMs, ObjectName(name, "TDelayEffect"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
