#pragma once
// A second-order section (transposed direct form II) with eight coefficient setters. Setters
// leave the state alone, so coefficients may change between blocks. Arguments outside the
// useful range are brought into it (q and slope kept positive, the frequency within
// [0, rate / 2]) so that no setting yields a non-finite coefficient. One thread at a time.

#include <memory>

#include "dsp/TBuffer.h"

namespace TDSP {

class TBiquadFilter : public TDSPObject {
public:
    explicit TBiquadFilter(const DString& name) : TDSPObject(name) {}
    // A copy takes the name and coefficients and starts from zero state.
    TBiquadFilter(const TBiquadFilter& other);

    void Reset() override { mZ1 = mZ2 = 0.0f; }
    void SetCoefficients(float b0, float b1, float b2, float a0, float a1, float a2);
    void SetLowpass(float samplingRate, float frequency, float q);
    void SetHighpass(float samplingRate, float frequency, float q);
    void SetBandpass(float samplingRate, float frequency, float q);
    void SetNotch(float samplingRate, float frequency, float q);
    void SetPassThrough();
    void SetPeak(float samplingRate, float frequency, float q, float gainDb);
    void SetLowShelf(float samplingRate, float frequency, float slope, float gainDb);
    void SetHighShelf(float samplingRate, float frequency, float slope, float gainDb);

    // in and out may be the same buffer.
    void Process(const TBuffer& in, TBuffer& out);
    void ProcessInPlace(TBuffer& buffer) { Process(buffer, buffer); }
    // Process for fixed coefficients over long blocks: four samples a step from the section's
    // four-step state-space form, so the recursion runs once per four samples. The same response
    // within float rounding; the state is flushed of denormals at the block's end, not at every
    // sample. in and out may be the same buffer. Real-time safe.
    void ProcessInFours(const TBuffer& in, TBuffer& out);
    // One step without the denormal guard, with the coefficients and state copied out so that a
    // per-sample loop keeps them in registers; Adopt takes the state back.
    struct Stepper {
        float b0, b1, b2, a1, a2;
        float z1, z2;

        float operator()(float x) {
            float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    Stepper MakeStepper() const { return {mB0, mB1, mB2, mA1, mA2, mZ1, mZ2}; }
    // The step Process takes, denormal guard included: loops that run several sections side by
    // side give what Process gives, bit for bit.
    struct GuardedStepper : Stepper {
        float operator()(float x) {
            const float y = b0 * x + z1;
            z1 = GuardDenormal(b1 * x - a1 * y + z2);
            z2 = GuardDenormal(b2 * x - a2 * y);
            return y;
        }
    };
    GuardedStepper MakeGuardedStepper() const { return {MakeStepper()}; }
    void Adopt(const Stepper& s) {
        mZ1 = s.z1;
        mZ2 = s.z2;
    }
    // One step without the denormal guard (the per-sample paths of the wave shapers).
    float ProcessSample(float x) {
        Stepper s = MakeStepper();
        const float y = s(x);
        Adopt(s);
        return y;
    }

    float B0() const { return mB0; }
    float B1() const { return mB1; }
    float B2() const { return mB2; }
    float A0() const { return mA0; }
    float A1() const { return mA1; }
    float A2() const { return mA2; }
    static bool UnitTest();

private:
    void Store(double b0, double b1, double b2, double a0, double a1, double a2);

    float mB0 = 1.0f, mB1 = 0.0f, mB2 = 0.0f;
    float mA0 = 1.0f, mA1 = 0.0f, mA2 = 0.0f;
    float mZ1 = 0.0f, mZ2 = 0.0f;
};

std::unique_ptr<TBiquadFilter> CreateTBiquadFilter(const DString& name);

}  // namespace TDSP
