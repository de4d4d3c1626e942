#include "dsp/TSpectrumSplitter.h"

#include <new>

namespace TDSP {

TSpectrumSplitter::TSpectrumSplitter(const DString& name)
    : TDSPObject(name),
      mLowpass(new TBiquadFilter("Lowpass")),
      mSecondLowpass(new TBiquadFilter("SecondLowpass")) {}

void TSpectrumSplitter::Reset() {
    mLowpass->Reset();
    mSecondLowpass->Reset();
}

void TSpectrumSplitter::SetCrossover(float samplingRate, float frequency) {
    mLowpass->SetLowpass(samplingRate, frequency, 0.707f);
    mSecondLowpass->SetLowpass(samplingRate, frequency, 0.707f);
}

void TSpectrumSplitter::Split(const TBuffer& in, TBuffer& low, TBuffer& high) {
    mLowpass->Process(in, low);
    mSecondLowpass->Process(low, low);
    high.Kernels().Subtract(high.Data(), in.Data(), low.Data(), in.Size());
}

void TSpectrumSplitter::SplitThree(TSpectrumSplitter& upper, const TBuffer& in, TBuffer& low,
                                   TBuffer& middle, TBuffer& high, TBuffer& rest) {
    TBiquadFilter::GuardedStepper first = mLowpass->MakeGuardedStepper();
    TBiquadFilter::GuardedStepper second = mSecondLowpass->MakeGuardedStepper();
    TBiquadFilter::GuardedStepper third = upper.mLowpass->MakeGuardedStepper();
    TBiquadFilter::GuardedStepper fourth = upper.mSecondLowpass->MakeGuardedStepper();
    const float* x = in.Data();
    float *l = low.Data(), *m = middle.Data(), *h = high.Data(), *r = rest.Data();
    for (uint32_t i = 0, n = in.Size(); i < n; ++i) {
        const float below = second(first(x[i]));
        const float above = x[i] - below;
        const float mid = fourth(third(above));
        l[i] = below;
        r[i] = above;
        m[i] = mid;
        h[i] = above - mid;
    }
    mLowpass->Adopt(first);
    mSecondLowpass->Adopt(second);
    upper.mLowpass->Adopt(third);
    upper.mSecondLowpass->Adopt(fourth);
}

std::unique_ptr<TSpectrumSplitter> CreateTSpectrumSplitter(const DString& name) {
    try {
        return std::make_unique<TSpectrumSplitter>(ObjectName(name, "TRectifier"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
