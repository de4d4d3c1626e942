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
    for (uint32_t i = 0; i < kPoints; ++i) {
        double f = 20.0 + i * (5000.0 - 20.0) / 1023.0;
        f = std::min(f, rate / 5.0);  // only low rates reach this
        double c = 2.0 * std::sin(M_PI * f / rate);
        (*points)[i] = static_cast<float>(c);
    }
    mCoefficients =
        std::make_unique<TLookupTable>(points.get(), 20.0f, 5000.0f, 1, "Parametric Coefficients");
}

namespace {
// The damping 1/Q asked for, held at 95 % of the stability bound (4 − f²) / (2·f) of the largest
// frequency coefficient f it will run with: a low Q stays as asked wherever the filter is stable
// with it, and only cutoffs near the top of the range clamp it. One damping serves a whole block,
// also a swept one: since the bound falls as f rises, it then holds for every coefficient of the
// block, and the damping never jumps between samples (a jumping damping can let a swept filter
// run away even though each sample alone is stable). A Q of 0 or below asks for infinite damping.
double StableDamping(double largestCoefficient, float q) {
    constexpr double kShare = 0.95;
    const double f = largestCoefficient;
    const double wanted = q > 0.0f ? 1.0f / q : HUGE_VAL;
    const double room = kShare * (4.0 - f * f);
    return 2.0 * f * wanted < room ? wanted : room / (2.0 * f);
}
}  // namespace

void TParametricFilter::Run(Response response, const float* coefficients, float fixed,
                            double damping, const TBuffer& in, TBuffer& out) {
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

double TParametricFilter::Damping(float cutoff, float q) const {
    return StableDamping(Coefficient(cutoff), q);
}

void TParametricFilter::Fixed(Response response, float cutoff, float q, const TBuffer& in,
                              TBuffer& out) {
    const float f = Coefficient(cutoff);
    Run(response, nullptr, f, StableDamping(f, q), in, out);
}

void TParametricFilter::Modulated(Response response, const TBuffer& cutoffs, float q,
                                  const TBuffer& in, TBuffer& out) {
    const uint32_t n = in.Size();
    mCoefficients->LookUpScaled(cutoffs.Data(), 1.0f, out.Data(), n);
    const double largest = n ? out.Kernels().Max(out.Data(), n) : 0.0;
    Run(response, out.Data(), 0.0f, StableDamping(largest, q), in, out);
}

void TParametricFilter::Lowpass(float c, float q, const TBuffer& in, TBuffer& out) {
    Fixed(Response::kLow, c, q, in, out);
}
void TParametricFilter::Highpass(float c, float q, const TBuffer& in, TBuffer& out) {
    Fixed(Response::kHigh, c, q, in, out);
}
void TParametricFilter::Bandpass(float c, float q, const TBuffer& in, TBuffer& out) {
    Fixed(Response::kBand, c, q, in, out);
}
void TParametricFilter::Notch(float c, float q, const TBuffer& in, TBuffer& out) {
    Fixed(Response::kNotch, c, q, in, out);
}
void TParametricFilter::LowpassModulated(const TBuffer& c, float q, const TBuffer& in,
                                         TBuffer& out) {
    Modulated(Response::kLow, c, q, in, out);
}
void TParametricFilter::HighpassModulated(const TBuffer& c, float q, const TBuffer& in,
                                          TBuffer& out) {
    Modulated(Response::kHigh, c, q, in, out);
}
void TParametricFilter::BandpassModulated(const TBuffer& c, float q, const TBuffer& in,
                                          TBuffer& out) {
    Modulated(Response::kBand, c, q, in, out);
}
void TParametricFilter::NotchModulated(const TBuffer& c, float q, const TBuffer& in, TBuffer& out) {
    Modulated(Response::kNotch, c, q, in, out);
}

bool TParametricFilter::UnitTest() {
    std::printf("<TParametricFilter Tests>\n");
    std::unique_ptr<TBuffer> input(CreateTBuffer(128, 44100, "input")),
        output(CreateTBuffer(128, 44100, "output")), freqs(CreateTBuffer(128, 44100, "freqs")),
        out2(CreateTBuffer(128, 44100, "out2"));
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
            filter->Fixed(static_cast<Response>(r), cutoff, 1.0f, *input, *output);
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

std::unique_ptr<TParametricFilter> CreateTParametricFilter(float samplingRate,
                                                           const DString& name) {
    try {
        return std::make_unique<TParametricFilter>(samplingRate,
                                                   ObjectName(name, "TParametricFilter"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
