#include "dsp/TParametricFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace TDSP {

TParametricFilter::TParametricFilter(float samplingRate, const DString& name)
    : TDSPObject(name), mSamplingRate(samplingRate) {
    constexpr uint32_t kPoints = 1024;
    std::unique_ptr<TBuffer> points(CreateTBuffer(kPoints, 0.0f, "coefficients"));
    if (!points || points->Size() != kPoints) throw std::bad_alloc();
    const double rate = samplingRate > 0.0f ? samplingRate : 44100.0;
    double largest = 0.0;
    for (uint32_t i = 0; i < kPoints; ++i) {
        double f = 20.0 + i * (5000.0 - 20.0) / 1023.0;
        f = std::min(f, rate / 5.0);  // only low rates reach this
        double c = 2.0 * std::sin(M_PI * f / rate);
        (*points)[i] = static_cast<float>(c);
        largest = std::max(largest, c);
    }
    mCoefficients = std::make_unique<TLookupTable>(points.get(), 20.0f, 5000.0f, 1, "Parametric Coefficients");
    mMaxDamping = static_cast<float>(0.95 * (4.0 - largest * largest) / (2.0 * largest));
}

float TParametricFilter::Damping(float q) const {
    float damping = q > 0.0f ? 1.0f / q : mMaxDamping;
    return std::min(damping, mMaxDamping);
}

void TParametricFilter::Run(Response response, const float* coefficients, float fixed, float q, const TBuffer& in,
                            TBuffer& out) {
    const float damping = Damping(q);
    double low = mLowState, band = mBandState;
    const float* x = in.Data();
    float* y = out.Data();
    for (uint32_t i = 0, n = in.Size(); i < n; ++i) {
        const double f = coefficients ? coefficients[i] : fixed;
        low = low + f * band;
        const double high = x[i] - low - damping * band;
        band = band + f * high;
        double value = response == Response::kLow    ? low
                       : response == Response::kHigh ? high
                       : response == Response::kBand ? band
                                                     : low + high;
        y[i] = static_cast<float>(value);
    }
    mLowState = static_cast<float>((low + 1e-10) - 1e-10);
    mBandState = static_cast<float>((band + 1e-10) - 1e-10);
}

void TParametricFilter::Modulated(Response response, const TBuffer& cutoffs, float q, const TBuffer& in, TBuffer& out) {
    mCoefficients->LookUpScaled(cutoffs.Data(), 1.0f, out.Data(), in.Size());
    Run(response, out.Data(), 0.0f, q, in, out);
}

void TParametricFilter::Lowpass(float c, float q, const TBuffer& in, TBuffer& out) { Run(Response::kLow, nullptr, Coefficient(c), q, in, out); }
void TParametricFilter::Highpass(float c, float q, const TBuffer& in, TBuffer& out) { Run(Response::kHigh, nullptr, Coefficient(c), q, in, out); }
void TParametricFilter::Bandpass(float c, float q, const TBuffer& in, TBuffer& out) { Run(Response::kBand, nullptr, Coefficient(c), q, in, out); }
void TParametricFilter::Notch(float c, float q, const TBuffer& in, TBuffer& out) { Run(Response::kNotch, nullptr, Coefficient(c), q, in, out); }
void TParametricFilter::LowpassModulated(const TBuffer& c, float q, const TBuffer& in, TBuffer& out) { Modulated(Response::kLow, c, q, in, out); }
void TParametricFilter::HighpassModulated(const TBuffer& c, float q, const TBuffer& in, TBuffer& out) { Modulated(Response::kHigh, c, q, in, out); }
void TParametricFilter::BandpassModulated(const TBuffer& c, float q, const TBuffer& in, TBuffer& out) { Modulated(Response::kBand, c, q, in, out); }
void TParametricFilter::NotchModulated(const TBuffer& c, float q, const TBuffer& in, TBuffer& out) { Modulated(Response::kNotch, c, q, in, out); }

bool TParametricFilter::UnitTest() {
    std::printf("<TParametricFilter Tests>\n");
    std::unique_ptr<TBuffer> input(CreateTBuffer(128, 44100, "input")), output(CreateTBuffer(128, 44100, "output")),
        freqs(CreateTBuffer(128, 44100, "freqs")), out2(CreateTBuffer(128, 44100, "out2"));
    std::unique_ptr<TParametricFilter> filter(CreateTParametricFilter(44100, "filter"));
    const char* names[] = {"LowPass", "HighPass", "BandPass", "Notch"};
    bool all = true;
    for (int r = 0; r < 4; ++r) {
        bool same = true;
        for (float cutoff = r == 0 ? 20.0f : 0.0f; cutoff < 22050.0f; cutoff += 100.0f) {
            input->Zero();
            (*input)[0] = 1.0f;
            freqs->Set(cutoff);
            filter->Reset();
            filter->Run(static_cast<Response>(r), nullptr, filter->Coefficient(cutoff), 1.0f, *input, *output);
            filter->Reset();
            filter->Modulated(static_cast<Response>(r), *freqs, 1.0f, *input, *out2);
            same = output->IsApproxEqual(*out2, 1e-4f) && same;
        }
        std::printf("\t%s test %s\n", names[r], same ? "PASSED!" : "FAILED!");
        all = all && same;
    }
    std::printf("</TParametricFilter Tests>\n");
    return all;
}

TParametricFilter* CreateTParametricFilter(float samplingRate, const DString& name) {
    try {
        return new TParametricFilter(samplingRate, ObjectName(name, "TParametricFilter"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
