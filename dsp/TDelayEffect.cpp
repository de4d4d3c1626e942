#include "dsp/TDelayEffect.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace TDSP {

TDelayEffect::TDelayEffect(float samplingRate, float maxDelayMs, const DString& name)
    : TDSPObject(name), mSamplingRate(samplingRate) {
    const float samples = std::max(0.0f, maxDelayMs * samplingRate * 0.001f);
    mCentre = mPreviousCentre = static_cast<uint32_t>(
        maxDelayMs * samplingRate * 0.0005f > 0 ? maxDelayMs * samplingRate * 0.0005f : 0);
    // Room for the taps and the feedback write beyond the longest delay asked for.
    mDelay = std::make_unique<TDelay>(static_cast<uint32_t>(samples) + 2, samplingRate,
                                      TDelay::kLinear, "Delay");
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
// and the depth; Shape takes the modulated tap to the wet signal.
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

// The block's signals and levels, and the sweep of the centre tap and the depth (fixed unless
// gliding).
struct Block {
    const float* x;
    const float* m;
    float* y;
    uint32_t n;
    float wet, dry, feedback, modulatedLongest;
};
struct Sweep {
    uint32_t fixedCentre;
    float centre, centreStep, depth, depthStep;
};

template <bool kGlide, typename Shape>
void RunBlock(Taps& t, Shape& shape, const Block& b, Sweep& s) {
    for (uint32_t i = 0; i < b.n; ++i) {
        const float c = kGlide ? t.Interpolated(s.centre) : t.At(s.fixedCentre);
        const float tap = s.depth * b.m[i] + 16.0f;
        const float wet =
            shape(t.Interpolated(tap < b.modulatedLongest ? tap : b.modulatedLongest));
        const float input = b.x[i];
        b.y[i] = b.wet * wet + b.dry * c;
        t.line[++t.write & t.mask] = GuardDenormal(wet * b.feedback + input);
        if (kGlide) {
            s.centre += s.centreStep;
            s.depth += s.depthStep;
        }
    }
}

// The shaper sits inside the feedback recursion (the shaped tap is written back into the line),
// so it runs a sample at a time; a curve shaper's chain runs with its state in locals.
struct Unshaped {
    float operator()(float x) const { return x; }
};
struct Shaped {
    TWaveShaper* shaper;
    float operator()(float x) const { return shaper->ProcessSample(x); }
};

template <bool kGlide>
void Run(Taps& t, TWaveShaper* shaper, const Block& b, Sweep& s) {
    if (!shaper) {
        Unshaped shape;
        RunBlock<kGlide>(t, shape, b, s);
    } else if (shaper->StepsThroughCurve()) {
        TWaveShaper::CurveSteps shape = shaper->MakeCurveSteps();
        RunBlock<kGlide>(t, shape, b, s);
        shaper->Adopt(shape);
    } else {
        Shaped shape{shaper};
        RunBlock<kGlide>(t, shape, b, s);
    }
}
}  // namespace

void TDelayEffect::Process(const TBuffer& in, const TBuffer& modulation, TBuffer& out) {
    const uint32_t n = in.Size();
    TDelay& line = *mDelay;
    Taps taps{line.mLine.data(), line.mMask, line.mWriteIndex,
              static_cast<float>(line.mLength > 1 ? line.mLength - 2 : 0)};
    const Block block{
        in.Data(), modulation.Data(), out.Data(), n,
        mWetLevel, mDryLevel,         mFeedback,  static_cast<float>(line.Length() - 2)};
    TWaveShaper* shaper = mShaper.get();
    if (mPreviousCentre == mCentre) {
        Sweep sweep{std::min(mCentre, line.Length() - 1), 0.0f, 0.0f, mDepth, 0.0f};
        Run<false>(taps, shaper, block, sweep);
        line.mWriteIndex = taps.write;
        mPreviousDepth = mDepth;
        return;
    }
    const float steps = static_cast<float>(n ? n : 1);
    Sweep sweep{0, static_cast<float>(mPreviousCentre),
                (static_cast<float>(mCentre) - static_cast<float>(mPreviousCentre)) / steps,
                mPreviousDepth, (mDepth - mPreviousDepth) / steps};
    Run<true>(taps, shaper, block, sweep);
    line.mWriteIndex = taps.write;
    mPreviousDepth = sweep.depth;
    mPreviousCentre = mCentre;
}

std::unique_ptr<TDelayEffect> CreateTDelayEffect(float samplingRate, float maxDelayMs,
                                                 const DString& name) {
    try {
        return std::make_unique<TDelayEffect>(samplingRate, maxDelayMs,
                                              ObjectName(name, "TDelayEffect"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
