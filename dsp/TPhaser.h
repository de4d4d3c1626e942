#pragma once
// Six first-order allpass stages whose cutoffs follow a modulation buffer (0 … 1), mixed with
// the dry signal; stage k sweeps from (k + 1)·low to 2^k·(high − low) + (k + 1)·low. No feedback.
// The stages are those of TFirstOrderFilter (the same coefficient table and recursion), run
// together sample by sample. One thread at a time; nothing allocates after construction.

#include <array>
#include <memory>

#include "dsp/TFirstOrderFilter.h"

namespace TDSP {

class TPhaser : public TDSPObject {
public:
    explicit TPhaser(const DString& name);
    // A copy has the name, new stages and the initial settings.
    TPhaser(const TPhaser& other) : TPhaser(other.mName) {}
    TPhaser& operator=(const TPhaser&) = delete;

    void Reset() override;
    // wet and dry 1.
    void SetWetLevel(float wet) {
        mWetLevel = wet;
        mDryLevel = 1.0f;
    }
    void SetRange(float low, float high) {
        mLowFrequency = low;
        mHighFrequency = high;
    }
    // modulation is scratch: it holds 64·(high − low)·modulation afterwards. out must not be in.
    void Process(const TBuffer& in, TBuffer& modulation, TBuffer& out);
    // Two channels swept alike, each as Process would run it on its own (the first channel's
    // states are those Process uses). The outputs must not be inputs.
    void ProcessStereo(const TBuffer& in0, const TBuffer& in1, TBuffer& modulation, TBuffer& out0,
                       TBuffer& out1);
    static bool UnitTest() { return true; }

private:
    float mDryLevel = 1.0f;
    float mWetLevel = 0.0f;
    float mLowFrequency = 0.0f;
    float mHighFrequency = 0.0f;
    static constexpr uint32_t kStages = 6;
    static constexpr uint32_t kChunk = 64;
    void Coefficients(float* modulation, uint32_t count, float inverseRate,
                      float (&coefficients)[kStages][kChunk]) const;
    std::array<std::array<float, kStages>, 2> mStates{};
};

// An empty name becomes "TDelayEffect", the name this object has always carried.
std::unique_ptr<TPhaser> CreateTPhaser(const DString& name);

}  // namespace TDSP
