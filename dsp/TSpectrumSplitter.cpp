/*
 * Splits a signal into bands by low-passing it twice and subtracting the result from the input, so
 * the high band is whatever the low-passes left out. Split runs the sections buffer by buffer;
 * SplitThree and SplitThreePair chain two splitters sample by sample through steppers, whose final
 * states must be handed back to the filters by AdoptThreeBands before the next block.
 */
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

// Both sections get the same setting. Each is about 3 dB down at the crossover, so the cascade is
// about 6 dB down there.
void TSpectrumSplitter::SetCrossover(float samplingRate, float frequency) {
    mLowpass->SetLowpass(samplingRate, frequency, 0.707f);
    mSecondLowpass->SetLowpass(samplingRate, frequency, 0.707f);
}

void TSpectrumSplitter::Split(const TBuffer& in, TBuffer& low, TBuffer& high) {
    mLowpass->Process(in, low);
    // The second section works in place on the first one's output. The subtraction must wait for
    // it and still needs the untouched input.
    mSecondLowpass->Process(low, low);
    high.Kernels().Subtract(high.Data(), in.Data(), low.Data(), in.Size());
}

struct TSpectrumSplitter::ThreeBandSteps {
    TBiquadFilter::GuardedStepper first, second, third, fourth;
    const float* x;
    float *low, *middle, *high, *rest;

    void operator()(uint32_t i) {
        const float below = second(first(x[i]));
        const float above = x[i] - below;
        // The upper splitter sees only what the lower one left over, so middle and high divide
        // that remainder between them.
        const float mid = fourth(third(above));
        low[i] = below;
        rest[i] = above;
        middle[i] = mid;
        high[i] = above - mid;
    }
};

TSpectrumSplitter::ThreeBandSteps TSpectrumSplitter::ThreeBands(TSpectrumSplitter& upper,
                                                                const TBuffer& in, TBuffer& low,
                                                                TBuffer& middle, TBuffer& high,
                                                                TBuffer& rest) {
    // The values are matched to the fields of ThreeBandSteps by position, so the two orders must
    // change together.
    return {mLowpass->MakeGuardedStepper(),
            mSecondLowpass->MakeGuardedStepper(),
            upper.mLowpass->MakeGuardedStepper(),
            upper.mSecondLowpass->MakeGuardedStepper(),
            in.Data(),
            low.Data(),
            middle.Data(),
            high.Data(),
            rest.Data()};
}

void TSpectrumSplitter::AdoptThreeBands(TSpectrumSplitter& upper, const ThreeBandSteps& bands) {
    mLowpass->Adopt(bands.first);
    mSecondLowpass->Adopt(bands.second);
    upper.mLowpass->Adopt(bands.third);
    upper.mSecondLowpass->Adopt(bands.fourth);
}

void TSpectrumSplitter::SplitThree(TSpectrumSplitter& upper, const TBuffer& in, TBuffer& low,
                                   TBuffer& middle, TBuffer& high, TBuffer& rest) {
    ThreeBandSteps bands = ThreeBands(upper, in, low, middle, high, rest);
    for (uint32_t i = 0, n = in.Size(); i < n; ++i) bands(i);
    AdoptThreeBands(upper, bands);
}

void TSpectrumSplitter::SplitThreePair(const ThreeBandChannel& a, const ThreeBandChannel& b) {
    const uint32_t n = a.in->Size();
    // Two channels sharing a splitter would both start from its state before the block, and the
    // second adoption would overwrite the first. Running them in turn avoids that, and also
    // handles unequal lengths.
    if (b.in->Size() != n || a.lower == b.lower || a.upper == b.upper) {
        a.lower->SplitThree(*a.upper, *a.in, *a.low, *a.middle, *a.high, *a.rest);
        b.lower->SplitThree(*b.upper, *b.in, *b.low, *b.middle, *b.high, *b.rest);
        return;
    }
    ThreeBandSteps first =
        a.lower->ThreeBands(*a.upper, *a.in, *a.low, *a.middle, *a.high, *a.rest);
    ThreeBandSteps second =
        b.lower->ThreeBands(*b.upper, *b.in, *b.low, *b.middle, *b.high, *b.rest);
    for (uint32_t i = 0; i < n; ++i) {
        first(i);
        second(i);
    }
    a.lower->AdoptThreeBands(*a.upper, first);
    b.lower->AdoptThreeBands(*b.upper, second);
}

// Returns null when memory runs out, including while the constructor allocates its filters.
std::unique_ptr<TSpectrumSplitter> CreateTSpectrumSplitter(const DString& name) {
    try {
        return std::make_unique<TSpectrumSplitter>(ObjectName(name, "TRectifier"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
