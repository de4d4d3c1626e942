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

std::unique_ptr<TSpectrumSplitter> CreateTSpectrumSplitter(const DString& name) {
    try {
        return std::make_unique<TSpectrumSplitter>(ObjectName(name, "TRectifier"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
