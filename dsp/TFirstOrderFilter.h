#pragma once
// A one-pole allpass with the first-order low-pass and high-pass derived from it:
//   allpass a = (c + z^-1) / (1 + c z^-1) x, low-pass (x + a) / 2, high-pass (a - x) / 2,
// the high-pass being of opposite polarity to its input. The coefficient c for a cutoff comes
// from one table shared by the process (cutoff / sampling rate over [0, 0.5] → c), so no tangent
// is computed on the audio thread. Cutoffs are normalised by the processed buffer's rate.
// One thread at a time; nothing allocates after construction.

#include <memory>

#include "dsp/TBuffer.h"
#include "dsp/TLookupTable.h"

namespace TDSP {

class TFirstOrderFilter : public TDSPObject {
public:
    explicit TFirstOrderFilter(const DString& name);

    void Reset() override { mState = 0.0f; }
    // The stored coefficient, used by the per-sample steps below.
    void SetFrequency(float samplingRate, float frequency);
    float Coefficient() const { return mCoefficient; }

    void Allpass(float frequency, const TBuffer& in, TBuffer& out);
    void Allpass(float frequency, TBuffer& buffer);
    void Allpass(const TBuffer& frequencies, const TBuffer& in, TBuffer& out);  // out ≠ in
    void Allpass(const TBuffer& frequencies, TBuffer& buffer);
    void Lowpass(float frequency, const TBuffer& in, TBuffer& out);
    void Lowpass(float frequency, TBuffer& buffer);
    void Lowpass(const TBuffer& frequencies, const TBuffer& in, TBuffer& out);  // out ≠ in
    void Lowpass(const TBuffer& frequencies, TBuffer& buffer);
    void Highpass(float frequency, const TBuffer& in, TBuffer& out);
    void Highpass(float frequency, TBuffer& buffer);
    void Highpass(const TBuffer& frequencies, const TBuffer& in, TBuffer& out);  // out ≠ in
    void Highpass(const TBuffer& frequencies, TBuffer& buffer);

    // Plain-array forms with a fixed cutoff at the given rate (in may be out).
    void LowpassBlock(float frequency, float samplingRate, const float* in, float* out,
                      uint32_t count);
    void HighpassBlock(float frequency, float samplingRate, const float* in, float* out,
                       uint32_t count);

    // The per-sample steps with the stored coefficient and the state copied out, so that a loop
    // keeps them in registers; Adopt takes the state back.
    struct Stepper {
        float coefficient;
        float state;

        float Allpass(float x) {
            const float v = x - coefficient * state;
            const float a = state + coefficient * v;
            state = GuardDenormal(v);
            return a;
        }
        float Highpass(float x) { return (Allpass(x) - x) * 0.5f; }
        float Lowpass(float x) { return (Allpass(x) + x) * 0.5f; }
    };
    Stepper MakeStepper() const { return {mCoefficient, mState}; }
    void Adopt(const Stepper& s) { mState = s.state; }

    // One sample with the stored coefficient.
    float AllpassSample(float x) { return Step(x, &Stepper::Allpass); }
    float HighpassSample(float x) { return Step(x, &Stepper::Highpass); }
    float LowpassSample(float x) { return Step(x, &Stepper::Lowpass); }

    // The process-wide table "Allpass Coefficients" (4096 points over [0, 0.5]).
    static const TLookupTable& CoefficientTable();
    static float CoefficientFor(float normalisedFrequency) {
        return CoefficientTable().LookUp(normalisedFrequency);
    }
    static bool UnitTest() { return true; }

private:
    float Step(float x, float (Stepper::*output)(float)) {
        Stepper s = MakeStepper();
        const float y = (s.*output)(x);
        Adopt(s);
        return y;
    }

    enum class Output { kAllpass, kLowpass, kHighpass };
    void Fixed(Output kind, float frequency, const TBuffer& in, TBuffer& out) {
        FixedBlock(kind, frequency, in.SamplingRate(), in.Data(), out.Data(), in.Size());
    }
    void FixedBlock(Output kind, float frequency, float rate, const float* x, float* y, uint32_t n);
    void PerSample(Output kind, const TBuffer& frequencies, const TBuffer& in, TBuffer& out);

    float mState = 0.0f;
    float mCoefficient = 0.0f;
};

std::unique_ptr<TFirstOrderFilter> CreateTFirstOrderFilter(const DString& name);

}  // namespace TDSP
