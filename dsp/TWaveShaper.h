#pragma once
// The saturation stages: an anti-alias low-pass (a fraction of the signal's rate), a transfer
// curve held in a lookup table, and a DC-blocking first-order high-pass (50 Hz in the block
// forms; the per-sample forms use the coefficient of 30 Hz at 44100 Hz). The high-pass is of
// opposite polarity to its input, as every first-order high-pass of this library.
//
// `TTapeShaper` and `TTubeShaper` only fill the curve; `TFuzzShaper` replaces it by a biased hard
// clip between first-order filters; `TPitchShaper` puts a two-head pitch shifter (a windowed
// delay line with allpass diffusion) in front of its curve. The block forms with a gain buffer
// multiply by it first ("driven"). One thread at a time; SetShape allocates and belongs to set-up.

#include <cstdint>
#include <memory>

#include "dsp/TBiquadFilter.h"
#include "dsp/TClipper.h"
#include "dsp/TDelay.h"
#include "dsp/TFirstOrderFilter.h"
#include "dsp/TLookupTable.h"
#include "dsp/TUniversalCombFilter.h"
#include "dsp/TWindow.h"

namespace TDSP {

class TWaveShaper : public TDSPObject {
public:
    // shape may be null (no curve yet: the curve reads 0).
    TWaveShaper(const TBuffer* shape, float lo, float hi, float antialiasCutoff,
                const DString& name);
    TWaveShaper(const TWaveShaper&) = delete;
    TWaveShaper& operator=(const TWaveShaper&) = delete;

    void SetShape(const TBuffer& shape, float lo, float hi);
    // The rate of the signal the per-sample forms see (their DC blocker's 30 Hz is set for it;
    // 44100 Hz until set). The block forms take the rate from the buffers.
    void SetSamplingRate(float rate) { mDCBlocker->SetFrequency(rate, 30.0f); }
    const TLookupTable& Curve() const { return *mShaperTable; }

    void Reset() override;
    virtual void Process(const TBuffer& in, TBuffer& out);
    virtual void ProcessInPlace(TBuffer& buffer);
    virtual float ProcessSample(float x);
    virtual void Process(const TBuffer& in, const TBuffer& gain, TBuffer& out);
    virtual void ProcessInPlace(TBuffer& buffer, const TBuffer& gain);
    virtual float ProcessSample(float x, float gain);

    // The block form ProcessInPlace of two shapers on two buffers (a stereo pair), both chains in
    // one loop so that their recursions overlap; each buffer gets the samples its own
    // ProcessInPlace would give. Shapers of their own chain run one after the other.
    static void ProcessPairInPlace(TWaveShaper& first, TBuffer& a, TWaveShaper& second, TBuffer& b);

    // The per-sample chain with its filters' state and the curve's fields copied out, for a
    // per-sample loop that cannot take the block forms (a feedback path): each step gives what
    // ProcessSample(x) gives. Adopt takes the state back. Valid while the curve and the
    // coefficients stay as they are.
    struct CurveSteps {
        TBiquadFilter::Stepper antialias;
        TLookupTable::Reader curve;
        TFirstOrderFilter::Stepper dcBlocker;

        float operator()(float x) { return dcBlocker.Highpass(curve(antialias(x))); }
    };
    CurveSteps MakeCurveSteps() const {
        return {mAntialias->MakeStepper(), mShaperTable->MakeReader(), mDCBlocker->MakeStepper()};
    }
    void Adopt(const CurveSteps& s) {
        mAntialias->Adopt(s.antialias);
        mDCBlocker->Adopt(s.dcBlocker);
    }
    // Whether ProcessSample(x) is the chain of CurveSteps; false for the shapers of their own
    // chain, which any further subclass that replaces ProcessSample must follow.
    virtual bool StepsThroughCurve() const { return true; }

protected:
    // Fills a temporary "Shape" buffer of n points over [lo, hi] from f and sets it as the curve.
    template <typename Function>
    void Tabulate(uint32_t n, float lo, float hi, Function f);

    std::unique_ptr<TLookupTable> mShaperTable;
    std::unique_ptr<TBiquadFilter> mAntialias;
    std::unique_ptr<TFirstOrderFilter> mDCBlocker;
};

class TTapeShaper : public TWaveShaper {
public:
    // Soft saturation approaching ±level; the curve spans ±8·level.
    TTapeShaper(float level, float antialiasCutoff, const DString& name);
};

class TTubeShaper : public TWaveShaper {
public:
    // type 1 symmetric, any other asymmetric; an input s reads the curve at s + bias.
    TTubeShaper(int32_t type, float bias, float antialiasCutoff, const DString& name);
};

// A shaper of its own chain: every block form copies the input into the output when they differ
// and runs the chain in place there, driven by the gain buffer when one is given.
class TChainShaper : public TWaveShaper {
public:
    using TWaveShaper::TWaveShaper;

    void Process(const TBuffer& in, TBuffer& out) override;
    void ProcessInPlace(TBuffer& buffer) override;
    void Process(const TBuffer& in, const TBuffer& gain, TBuffer& out) override;
    void ProcessInPlace(TBuffer& buffer, const TBuffer& gain) override;
    bool StepsThroughCurve() const override { return false; }

protected:
    // gain is null for the undriven forms.
    virtual void Run(TBuffer& buffer, const TBuffer* gain) = 0;
};

class TFuzzShaper : public TChainShaper {
public:
    TFuzzShaper(float bias, float highpassFrequency, float lowpassFrequency, const DString& name);

    void Reset() override;
    float ProcessSample(float x) override;
    float ProcessSample(float x, float gain) override;

private:
    void Run(TBuffer& buffer, const TBuffer* gain) override;

    float mBias;
    float mHighpassFrequency;
    float mLowpassFrequency;
    std::unique_ptr<TFirstOrderFilter> mHighpass;
    std::unique_ptr<TFirstOrderFilter> mLowpass;
    std::unique_ptr<TClipper> mClipper;
};

class TPitchShaper : public TChainShaper {
public:
    TPitchShaper(uint32_t delaySize, float samplingRate, uint32_t blockSize, float lowpassFrequency,
                 float highpassFrequency, const DString& name);

    // Ratio above 1 raises the pitch, below 1 lowers it.
    void SetPitchChange(float ratio);
    float PhaseStep() const { return mPhaseStep; }
    float Phase1() const { return mPhase1; }
    float Phase2() const { return mPhase2; }

    void Reset() override;
    float ProcessSample(float x) override;
    float ProcessSample(float x, float gain) override;

private:
    void Run(TBuffer& buffer, const TBuffer* gain) override;

    uint32_t mDelaySize;
    float mSamplingRate;
    uint32_t mBlockSize;
    float mPitchChange = 1.0f;
    float mPhaseStep = 0.0f;
    float mPhase1 = 0.0f;
    float mPhase2 = 0.5f;
    float mLowpassFrequency;
    float mHighpassFrequency;
    std::unique_ptr<TDelay> mDelay;
    std::unique_ptr<TWindow> mWindow;
    std::unique_ptr<TFirstOrderFilter> mHighpass;
    std::unique_ptr<TFirstOrderFilter> mLowpass;
    std::unique_ptr<TBuffer> mHead1;
    std::unique_ptr<TBuffer> mHead2;
    std::unique_ptr<TUniversalCombFilter> mComb1;
    std::unique_ptr<TUniversalCombFilter> mComb2;
};

std::unique_ptr<TWaveShaper> CreateTWaveShaper(const TBuffer* shape, float lo, float hi,
                                               float antialiasCutoff, const DString& name);
std::unique_ptr<TTapeShaper> CreateTTapeShaper(float level, float antialiasCutoff,
                                               const DString& name);
std::unique_ptr<TTubeShaper> CreateTTubeShaper(int32_t type, float bias, float antialiasCutoff,
                                               const DString& name);
std::unique_ptr<TFuzzShaper> CreateTFuzzShaper(float bias, float highpassFrequency,
                                               float lowpassFrequency, const DString& name);
std::unique_ptr<TPitchShaper> CreateTPitchShaper(uint32_t delaySize, float samplingRate,
                                                 uint32_t blockSize, float lowpassFrequency,
                                                 float highpassFrequency, const DString& name);

}  // namespace TDSP
