/*
 * Filters blocks through a recursion with one stored value, giving the allpass output or half its
 * sum or difference with the input. The overloads lead to FixedBlock, which looks up one
 * coefficient per call, or to PerSample, which needs one for each sample. Both carry mState from
 * block to block, so consecutive blocks join without a break. All output kinds share that state,
 * so filtering the same block twice through one object advances it twice.
 */
#include "dsp/TFirstOrderFilter.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <new>

namespace TDSP {

const TLookupTable& TFirstOrderFilter::CoefficientTable() {
    static std::once_flag once;
    static TLookupTable* table = nullptr;  // kept until the process ends
    // Filters may be constructed on several threads at once: one builds the table while the others
    // wait for it.
    std::call_once(once, [] {
        constexpr uint32_t kPoints = 4096;
        std::unique_ptr<TBuffer> points(CreateTBuffer(kPoints, 0.0f, "coefficients"));
        for (uint32_t i = 0; i < kPoints; ++i) {
            // Here i / 8192 is cutoff / rate. Point 0 gives -1, point 2048 (a quarter of the rate)
            // has t = 1 and gives 0, and the last points approach 1.
            double t = std::tan(M_PI * i / 8192.0);
            (*points)[i] = static_cast<float>((t - 1.0) / (t + 1.0));
        }
        table = new TLookupTable(points.get(), 0.0f, 0.5f, 1, "Allpass Coefficients");
    });
    return *table;
}

// Asking for the table here keeps its tangents and allocation out of the first processing call.
TFirstOrderFilter::TFirstOrderFilter(const DString& name) : TDSPObject(name) { CoefficientTable(); }

// Sets the coefficient of the steppers and single-sample calls only; the block forms derive theirs
// from their cutoff argument. A rate of 0 or less takes 0.5, the table's upper end, instead of
// dividing.
void TFirstOrderFilter::SetFrequency(float samplingRate, float frequency) {
    mCoefficient = CoefficientFor(samplingRate > 0.0f ? frequency / samplingRate : 0.5f);
}

void TFirstOrderFilter::LowpassBlock(float frequency, float rate, const float* in, float* out,
                                     uint32_t count) {
    FixedBlock(Output::kLowpass, frequency, rate, in, out, count);
}
void TFirstOrderFilter::HighpassBlock(float frequency, float rate, const float* in, float* out,
                                      uint32_t count) {
    FixedBlock(Output::kHighpass, frequency, rate, in, out, count);
}

void TFirstOrderFilter::FixedBlock(Output kind, float frequency, float rate, const float* x,
                                   float* y, uint32_t n) {
    const float c = CoefficientFor(rate > 0.0f ? frequency / rate : 0.5f);
    float state = mState;
    for (uint32_t i = 0; i < n; ++i) {
        const float input = x[i];
        // v is the new stored value, state the previous one. With c = 0 the allpass is a
        // one-sample delay: input 1, 0 from a zero state gives 0, 1, hence low-pass 0.5, 0.5 and
        // high-pass -0.5, 0.5.
        const float v = input - c * state;
        const float a = state + c * v;
        state = GuardDenormal(v);
        y[i] = kind == Output::kAllpass   ? a
               : kind == Output::kLowpass ? (a + input) * 0.5f
                                          : (a - input) * 0.5f;
    }
    mState = state;
}

void TFirstOrderFilter::PerSample(Output kind, const TBuffer& frequencies, const TBuffer& in,
                                  TBuffer& out) {
    const float rate = in.SamplingRate();
    const float inverse = rate > 0.0f ? 1.0f / rate : 0.0f;
    const TLookupTable& table = CoefficientTable();
    const float* f = frequencies.Data();
    const float* x = in.Data();
    float* y = out.Data();
    float state = mState;
    // In place the coefficient is looked up per sample; otherwise the whole block of
    // coefficients is first converted in the output buffer.
    const bool inPlace = &in == &out || in.Data() == out.Data();
    // The loop reads each coefficient from y[i] before the output replaces it. On shared memory
    // this pass would destroy the input.
    if (!inPlace) table.LookUpScaled(f, inverse, y, in.Size());
    for (uint32_t i = 0, n = in.Size(); i < n; ++i) {
        const float input = x[i];
        const float c = inPlace ? table.LookUp(f[i] * inverse) : y[i];
        const float v = input - c * state;
        const float a = state + c * v;
        state = GuardDenormal(v);
        y[i] = kind == Output::kAllpass   ? a
               : kind == Output::kLowpass ? (a + input) * 0.5f
                                          : (a - input) * 0.5f;
    }
    mState = state;
}

void TFirstOrderFilter::Allpass(float f, const TBuffer& in, TBuffer& out) {
    Fixed(Output::kAllpass, f, in, out);
}
void TFirstOrderFilter::Allpass(float f, TBuffer& b) { Fixed(Output::kAllpass, f, b, b); }
void TFirstOrderFilter::Allpass(const TBuffer& f, const TBuffer& in, TBuffer& out) {
    PerSample(Output::kAllpass, f, in, out);
}
void TFirstOrderFilter::Allpass(const TBuffer& f, TBuffer& b) {
    PerSample(Output::kAllpass, f, b, b);
}
void TFirstOrderFilter::Lowpass(float f, const TBuffer& in, TBuffer& out) {
    Fixed(Output::kLowpass, f, in, out);
}
void TFirstOrderFilter::Lowpass(float f, TBuffer& b) { Fixed(Output::kLowpass, f, b, b); }
void TFirstOrderFilter::Lowpass(const TBuffer& f, const TBuffer& in, TBuffer& out) {
    PerSample(Output::kLowpass, f, in, out);
}
void TFirstOrderFilter::Lowpass(const TBuffer& f, TBuffer& b) {
    PerSample(Output::kLowpass, f, b, b);
}
void TFirstOrderFilter::Highpass(float f, const TBuffer& in, TBuffer& out) {
    Fixed(Output::kHighpass, f, in, out);
}
void TFirstOrderFilter::Highpass(float f, TBuffer& b) { Fixed(Output::kHighpass, f, b, b); }
void TFirstOrderFilter::Highpass(const TBuffer& f, const TBuffer& in, TBuffer& out) {
    PerSample(Output::kHighpass, f, in, out);
}
void TFirstOrderFilter::Highpass(const TBuffer& f, TBuffer& b) {
    PerSample(Output::kHighpass, f, b, b);
}

std::unique_ptr<TFirstOrderFilter> CreateTFirstOrderFilter(const DString& name) {
    return NewOrNull<TFirstOrderFilter>(ObjectName(name, "TFirstOrderFilter"));
}

}  // namespace TDSP
