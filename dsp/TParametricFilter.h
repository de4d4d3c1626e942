#pragma once
// A state-variable (Chamberlin) filter giving low-pass, high-pass, band-pass and notch from one
// pair of states, with one cutoff per block or one per sample. The frequency coefficient
// 2·sin(π·f/fs) comes from a table built once for the filter's rate over [20, 5000] Hz (cutoffs
// outside read its ends), so no sine is computed on the audio thread.
//
// Stability: the recursion stays bounded while f² + 2·f·q < 4 (f the frequency coefficient, q the
// damping 1/Q); the table stops below fs/5 and each block's damping is held under that bound for
// the block's largest coefficient, so no cutoff or Q can make the filter run away, while a low Q
// that is stable at its cutoff is kept as asked. One thread at a time, one signal per filter.

#include <memory>

#include "dsp/TBuffer.h"
#include "dsp/TLookupTable.h"

namespace TDSP {

class TParametricFilter : public TDSPObject {
public:
    TParametricFilter(float samplingRate, const DString& name);
    TParametricFilter(const TParametricFilter&) = delete;
    TParametricFilter& operator=(const TParametricFilter&) = delete;

    void Reset() override { mLowState = mBandState = 0.0f; }

    // out may be in.
    void Lowpass(float cutoff, float q, const TBuffer& in, TBuffer& out);
    void Highpass(float cutoff, float q, const TBuffer& in, TBuffer& out);
    void Bandpass(float cutoff, float q, const TBuffer& in, TBuffer& out);
    void Notch(float cutoff, float q, const TBuffer& in, TBuffer& out);
    // out must not be in: it first receives the coefficients.
    void LowpassModulated(const TBuffer& cutoffs, float q, const TBuffer& in, TBuffer& out);
    void HighpassModulated(const TBuffer& cutoffs, float q, const TBuffer& in, TBuffer& out);
    void BandpassModulated(const TBuffer& cutoffs, float q, const TBuffer& in, TBuffer& out);
    void NotchModulated(const TBuffer& cutoffs, float q, const TBuffer& in, TBuffer& out);
    // The two channels of one stereo sweep: this filter runs in into out and other runs otherIn
    // into otherOut, with the same cutoffs and Q, each giving exactly the samples its own
    // ...Modulated call would; the coefficients are looked up once and the two recursions run
    // side by side. Neither output may be an input.
    void LowpassModulatedPair(TParametricFilter& other, const TBuffer& cutoffs, float q,
                              const TBuffer& in, const TBuffer& otherIn, TBuffer& out,
                              TBuffer& otherOut);
    void HighpassModulatedPair(TParametricFilter& other, const TBuffer& cutoffs, float q,
                               const TBuffer& in, const TBuffer& otherIn, TBuffer& out,
                               TBuffer& otherOut);
    void BandpassModulatedPair(TParametricFilter& other, const TBuffer& cutoffs, float q,
                               const TBuffer& in, const TBuffer& otherIn, TBuffer& out,
                               TBuffer& otherOut);

    // Two stereo sweeps in series, as the auto-wah runs them: this filter and other take in and
    // otherIn into mid and otherMid with the cutoffs (the first response), then second and
    // secondOther take mid and otherMid into out and otherOut with the cutoffs times ratio (the
    // second response). Each channel gets exactly the samples of the two ...ModulatedPair calls
    // (the second's cutoffs multiplied in float first); the four recursions run side by side in
    // one pass. No output may be an input.
    enum class Sweep { kLowpass, kHighpass, kBandpass };
    void ModulatedPairsInSeries(Sweep first, TParametricFilter& other, TParametricFilter& second,
                                TParametricFilter& secondOther, Sweep secondSweep,
                                const TBuffer& cutoffs, float ratio, float q, const TBuffer& in,
                                const TBuffer& otherIn, TBuffer& mid, TBuffer& otherMid,
                                TBuffer& out, TBuffer& otherOut);

    float SamplingRate() const { return mSamplingRate; }
    float Coefficient(float cutoff) const { return mCoefficients->LookUp(cutoff); }
    // The damping a fixed cutoff runs with (see Fixed), for callers that run the recursion of
    // several filters side by side.
    double Damping(float cutoff, float q) const;
    float LowState() const { return mLowState; }
    float BandState() const { return mBandState; }
    static bool UnitTest();

private:
    enum class Response { kLow, kHigh, kBand, kNotch };
    void Run(Response response, const float* coefficients, float fixed, double damping,
             const TBuffer& in, TBuffer& out);
    void Fixed(Response response, float cutoff, float q, const TBuffer& in, TBuffer& out);
    void Modulated(Response response, const TBuffer& cutoffs, float q, const TBuffer& in,
                   TBuffer& out);
    void ModulatedPair(Response response, TParametricFilter& other, const TBuffer& cutoffs, float q,
                       const TBuffer& in, const TBuffer& otherIn, TBuffer& out, TBuffer& otherOut);

    std::unique_ptr<TLookupTable> mCoefficients;
    float mSamplingRate;
    float mLowState = 0.0f;
    float mBandState = 0.0f;
};

std::unique_ptr<TParametricFilter> CreateTParametricFilter(float samplingRate, const DString& name);

}  // namespace TDSP
