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

namespace {
// One block of the effect on the raw line, in the order of TDelay's own reads and writes (the
// same clamping and interpolation, so the same samples): the taps are read before the sample
// is written, and the modulated tap lies at least 16 samples back. kGlide sweeps the centre tap
// and the depth; kShaper passes the modulated tap through the shaper.
struct Taps {
    float* line;
    uint32_t mask;
    uint32_t write;
    float longest;  // the delay that TDelay's clamp allows

    float At(uint32_t delay) const { return line[(write - delay) & mask]; }
    float Interpolated(float delay) const {
        const float d = !(delay >= 0.0f) ? 0.0f : (delay > longest ? longest : delay);
        const uint32_t i = static_cast<uint32_t>(d);
        const float f = d - static_cast<float>(i);
        return f * At(i + 1) + (1.0f - f) * At(i);
    }
};

template <bool kGlide, bool kShaper>
void RunBlock(Taps& t, TWaveShaper* shaper, const float* x, const float* m, float* y, uint32_t n,
              uint32_t fixedCentre, float centre, float centreStep, float& depth, float depthStep, float wetLevel,
              float dryLevel, float feedback, float modulatedLongest) {
    for (uint32_t i = 0; i < n; ++i) {
        const float c = kGlide ? t.Interpolated(centre) : t.At(fixedCentre);
        const float tap = depth * m[i] + 16.0f;
        float wet = t.Interpolated(tap < modulatedLongest ? tap : modulatedLongest);
        if (kShaper) wet = shaper->ProcessSample(wet);
        const float input = x[i];
        y[i] = wetLevel * wet + dryLevel * c;
        t.line[++t.write & t.mask] = GuardDenormal(wet * feedback + input);
        if (kGlide) {
            centre += centreStep;
            depth += depthStep;
        }
    }
}
}  // namespace

void TDelayEffect::Process(const TBuffer& in, const TBuffer& modulation, TBuffer& out) {
    const uint32_t n = in.Size();
    const float* x = in.Data();
    const float* m = modulation.Data();
    float* y = out.Data();
    TDelay& line = *mDelay;
    Taps taps{line.mLine.data(), line.mMask, line.mWriteIndex, static_cast<float>(line.mLength > 1 ? line.mLength - 2 : 0)};
    const float longest = static_cast<float>(line.Length() - 2);
    TWaveShaper* shaper = mShaper.get();
    if (mPreviousCentre == mCentre) {
        const uint32_t centre = std::min(mCentre, line.Length() - 1);
        float depth = mDepth;
        if (shaper) RunBlock<false, true>(taps, shaper, x, m, y, n, centre, 0.0f, 0.0f, depth, 0.0f, mWetLevel, mDryLevel, mFeedback, longest);
        else RunBlock<false, false>(taps, shaper, x, m, y, n, centre, 0.0f, 0.0f, depth, 0.0f, mWetLevel, mDryLevel, mFeedback, longest);
        line.mWriteIndex = taps.write;
        mPreviousDepth = mDepth;
        return;
    }
    const float centreStep = (static_cast<float>(mCentre) - static_cast<float>(mPreviousCentre)) / static_cast<float>(n ? n : 1);
    const float depthStep = (mDepth - mPreviousDepth) / static_cast<float>(n ? n : 1);
    float depth = mPreviousDepth;
    const float centre = static_cast<float>(mPreviousCentre);
    if (shaper) RunBlock<true, true>(taps, shaper, x, m, y, n, 0, centre, centreStep, depth, depthStep, mWetLevel, mDryLevel, mFeedback, longest);
    else RunBlock<true, false>(taps, shaper, x, m, y, n, 0, centre, centreStep, depth, depthStep, mWetLevel, mDryLevel, mFeedback, longest);
    line.mWriteIndex = taps.write;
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
