#pragma once
// Divides a signal into a low band (two cascaded second-order low-passes at the crossover, q
// 0.707) and a high band that is exactly the rest, so low + high equals the input sample for
// sample. One thread at a time.

#include <memory>

#include "dsp/TBiquadFilter.h"

namespace TDSP {

class TSpectrumSplitter : public TDSPObject {
public:
    explicit TSpectrumSplitter(const DString& name);
    void Reset() override;
    void SetCrossover(float samplingRate, float frequency);
    // low and high must not be in.
    void Split(const TBuffer& in, TBuffer& low, TBuffer& high);
    // Three bands in one pass: what Split here and then upper's Split of the rest give, bit for
    // bit (rest receives what Split here leaves as high), with the four sections' recursions
    // interleaved so that they run side by side. low, middle, high and rest are distinct buffers
    // other than in.
    void SplitThree(TSpectrumSplitter& upper, const TBuffer& in, TBuffer& low, TBuffer& middle,
                    TBuffer& high, TBuffer& rest);
    // SplitThree of two channels (their own splitters, inputs of one length) in one pass, the
    // eight recursions side by side; each channel's bands are what SplitThree gives it.
    struct ThreeBandChannel {
        TSpectrumSplitter* lower;
        TSpectrumSplitter* upper;
        const TBuffer* in;
        TBuffer *low, *middle, *high, *rest;
    };
    static void SplitThreePair(const ThreeBandChannel& a, const ThreeBandChannel& b);
    static bool UnitTest() { return true; }

private:
    // The four sections of a three-band split of one channel, stepped one sample at a time.
    struct ThreeBandSteps;
    ThreeBandSteps ThreeBands(TSpectrumSplitter& upper, const TBuffer& in, TBuffer& low,
                              TBuffer& middle, TBuffer& high, TBuffer& rest);
    void AdoptThreeBands(TSpectrumSplitter& upper, const ThreeBandSteps& bands);

    std::unique_ptr<TBiquadFilter> mLowpass;
    std::unique_ptr<TBiquadFilter> mSecondLowpass;
};

// An empty name becomes "TRectifier", the name this object has always carried.
std::unique_ptr<TSpectrumSplitter> CreateTSpectrumSplitter(const DString& name);

}  // namespace TDSP
