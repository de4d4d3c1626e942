#pragma once
// Real Fourier transform of N = 2^order samples into bins 0 … N/2 and back.
//
// Scaling and layout as the library's users expect: Forward divides by N, so a constant c gives
// bin 0 = c and an impulse of 1 gives every bin 1/N; Inverse does not scale, so
// Inverse(Forward(x)) returns x. Spectra are split (real and imaginary parts apart); the
// imaginary parts of bins 0 and N/2 are 0.
//
// `TFourierTransformIPP` keeps the name the rest of the program knows; FFTW (single precision)
// computes it through an interleaved conversion buffer. Plans are made at construction, which
// may take a while and must not happen on the audio thread; the transforms themselves allocate
// nothing. One thread at a time per object (the conversion buffer is shared by its calls).

#include <cstdint>
#include <memory>

#include "dsp/TComplexBuffer.h"

namespace TDSP {

class TFourierTransform : public TDSPObject {
public:
    TFourierTransform(int32_t order, const DString& name) : TDSPObject(name), mOrder(order) {}

    int32_t Order() const { return mOrder; }
    uint32_t Length() const { return 1u << mOrder; }

    // Self-test: impulse and DC at order 5, forward and back.
    static bool UnitTest();

    // Complex-to-complex forms: this library has no use for them; they do nothing.
    virtual void Forward(const TComplexBuffer& in, TComplexBuffer& out);
    // in: at least N samples; spectrum: at least N/2 + 1 values, bins 0 … N/2 written.
    virtual void Forward(const TBuffer& in, TComplexBuffer& spectrum);
    virtual void Inverse(const TComplexBuffer& in, TComplexBuffer& out);
    // spectrum: bins 0 … N/2 (left unchanged); out: at least N samples, N written.
    virtual void Inverse(const TComplexBuffer& spectrum, TBuffer& out);

protected:
    int32_t mOrder;
};

class TFourierTransformIPP : public TFourierTransform {
public:
    // Orders 0 to 24.
    TFourierTransformIPP(int32_t order, const DString& name);
    TFourierTransformIPP(const TFourierTransformIPP& other);
    TFourierTransformIPP& operator=(const TFourierTransformIPP&) = delete;
    ~TFourierTransformIPP() override;

    void Forward(const TBuffer& in, TComplexBuffer& spectrum) override;
    void Inverse(const TComplexBuffer& spectrum, TBuffer& out) override;
    using TFourierTransform::Forward;
    using TFourierTransform::Inverse;

    // The same transforms on plain aligned arrays (64-byte aligned, as every buffer's storage),
    // for the convolvers. ForwardUnscaled leaves out the division by N; InverseSplit leaves the
    // spectrum unchanged.
    void ForwardUnscaled(const float* in, float* re, float* im);
    void InverseSplit(const float* re, const float* im, float* out);

private:
    void Build();

    uint32_t mLength;
    void* mForwardPlan = nullptr;
    void* mInversePlan = nullptr;
    float* mConversionBuffer = nullptr;  // N + 2 floats: Re X0, Im X0, … , Re XN/2, Im XN/2
    const TKernels* mKernels;
};

// How hard the planner looks for the fastest plan of a new length. Plans of a length already
// planned in this process are reused whatever the effort. kMeasured (the default) times
// candidates for at most 50 ms per plan; kThorough without a limit (benchmarks); kQuick guesses
// without timing (the default when LM_TEST is set, so tests stay quick).
enum class TPlanningEffort { kQuick, kMeasured, kThorough };
void SetPlanningEffort(TPlanningEffort effort);
TPlanningEffort PlanningEffort();

// TFourierTransformIPP on every processor; null for an order outside 0 … 24.
std::unique_ptr<TFourierTransform> CreateTFourierTransform(int32_t order, const DString& name);

}  // namespace TDSP
