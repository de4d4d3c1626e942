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
    static bool UnitTest() { return true; }

private:
    std::unique_ptr<TBiquadFilter> mLowpass;
    std::unique_ptr<TBiquadFilter> mSecondLowpass;
};

// An empty name becomes "TRectifier", the name this object has always carried.
std::unique_ptr<TSpectrumSplitter> CreateTSpectrumSplitter(const DString& name);

}  // namespace TDSP
