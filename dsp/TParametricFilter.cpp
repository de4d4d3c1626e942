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
// One step of the recursion. The textbook order
//   low' = low + f·band,  high = x − low' − d·band,  band' = band + f·high
// puts three multiplies and five additions between one band and the next; band' is formed as
// the equal (k·band − f·low) + f·x with k = 1 − f·(f + d), which leaves a chain less than half as
// long (k does not depend on the states). The two orders differ by double rounding, about 1e-16
// of the signal, far below the float samples. The delay network's line filters take the same
// steps, so a line gives what this filter gives.
inline void SvfStep(double f, double damping, double x, double& low, double& band, double& high) {
    const double k = 1.0 - f * (f + damping);
    const double nextLow = low + f * band;
    high = x - nextLow - damping * band;
    band = (k * band - f * low) + f * x;
    low = nextLow;
}
}  // namespace

void TParametricFilter::Run(Response response, const float* coefficients, float fixed,
                            double damping, const TBuffer& in, TBuffer& out) {
    double low = mLowState, band = mBandState;
    const float* x = in.Data();
    float* y = out.Data();
    for (uint32_t i = 0, n = in.Size(); i < n; ++i) {
        const double f = coefficients ? coefficients[i] : fixed;
        double high;
        SvfStep(f, damping, x[i], low, band, high);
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

namespace {
// Two recursions of Run side by side, one response picked outside the loop; each channel's
// operations are Run's, in Run's order, so its samples are the same.
template <class Pick>
void RunTwoSweeps(const float* coefficients, double damping, const float* x0, const float* x1,
                  float* y0, float* y1, uint32_t n, float* states, Pick pick) {
    double low0 = states[0], band0 = states[1], low1 = states[2], band1 = states[3];
    for (uint32_t i = 0; i < n; ++i) {
        const double f = coefficients[i];
        double high0, high1;
        SvfStep(f, damping, x0[i], low0, band0, high0);
        SvfStep(f, damping, x1[i], low1, band1, high1);
        y0[i] = static_cast<float>(pick(low0, high0, band0));
        y1[i] = static_cast<float>(pick(low1, high1, band1));
    }
    states[0] = static_cast<float>((low0 + 1e-10) - 1e-10);
    states[1] = static_cast<float>((band0 + 1e-10) - 1e-10);
    states[2] = static_cast<float>((low1 + 1e-10) - 1e-10);
    states[3] = static_cast<float>((band1 + 1e-10) - 1e-10);
}
}  // namespace

void TParametricFilter::ModulatedPair(Response response, TParametricFilter& other,
                                      const TBuffer& cutoffs, float q, const TBuffer& in,
                                      const TBuffer& otherIn, TBuffer& out, TBuffer& otherOut) {
    const uint32_t n = in.Size();
    // Each channel's own coefficients would differ: run them one after the other.
    if (&other == this || other.mSamplingRate != mSamplingRate || otherIn.Size() != n) {
        Modulated(response, cutoffs, q, in, out);
        other.Modulated(response, cutoffs, q, otherIn, otherOut);
        return;
    }
    mCoefficients->LookUpScaled(cutoffs.Data(), 1.0f, out.Data(), n);
    const double largest = n ? out.Kernels().Max(out.Data(), n) : 0.0;
    const double damping = StableDamping(largest, q);
    float states[4] = {mLowState, mBandState, other.mLowState, other.mBandState};
    const float* f = out.Data();
    const float* x0 = in.Data();
    const float* x1 = otherIn.Data();
    float* y0 = out.Data();
    float* y1 = otherOut.Data();
    switch (response) {
        case Response::kLow:
            RunTwoSweeps(f, damping, x0, x1, y0, y1, n, states,
                         [](double low, double, double) { return low; });
            break;
        case Response::kHigh:
            RunTwoSweeps(f, damping, x0, x1, y0, y1, n, states,
                         [](double, double high, double) { return high; });
            break;
        case Response::kBand:
            RunTwoSweeps(f, damping, x0, x1, y0, y1, n, states,
                         [](double, double, double band) { return band; });
            break;
        case Response::kNotch:
            RunTwoSweeps(f, damping, x0, x1, y0, y1, n, states,
                         [](double low, double high, double) { return low + high; });
            break;
    }
    mLowState = states[0];
    mBandState = states[1];
    other.mLowState = states[2];
    other.mBandState = states[3];
}

namespace {
// Two pairs of recursions of Run in series (each pair as RunTwoSweeps): every channel's
// operations are Run's, in Run's order, and the first pair's samples are rounded to float before
// the second takes them, as they are when they pass through a buffer; so the samples are the
// same. The coefficient arrays may be the outputs they are read before (f1 = m0, f2 = y0).
template <class PickFirst, class PickSecond>
void RunSweepsInSeries(const float* f1, double d1, const float* f2, double d2, const float* x0,
                       const float* x1, float* m0, float* m1, float* y0, float* y1, uint32_t n,
                       float* first, float* second, PickFirst pickFirst, PickSecond pickSecond) {
    double low0 = first[0], band0 = first[1], low1 = first[2], band1 = first[3];
    double low2 = second[0], band2 = second[1], low3 = second[2], band3 = second[3];
    for (uint32_t i = 0; i < n; ++i) {
        const double a = f1[i], b = f2[i];
        double high0, high1, high2, high3;
        SvfStep(a, d1, x0[i], low0, band0, high0);
        SvfStep(a, d1, x1[i], low1, band1, high1);
        const float v0 = static_cast<float>(pickFirst(low0, high0, band0));
        const float v1 = static_cast<float>(pickFirst(low1, high1, band1));
        m0[i] = v0;
        m1[i] = v1;
        SvfStep(b, d2, v0, low2, band2, high2);
        SvfStep(b, d2, v1, low3, band3, high3);
        y0[i] = static_cast<float>(pickSecond(low2, high2, band2));
        y1[i] = static_cast<float>(pickSecond(low3, high3, band3));
    }
    const double states[8] = {low0, band0, low1, band1, low2, band2, low3, band3};
    for (int k = 0; k < 4; ++k) first[k] = static_cast<float>((states[k] + 1e-10) - 1e-10);
    for (int k = 0; k < 4; ++k) second[k] = static_cast<float>((states[4 + k] + 1e-10) - 1e-10);
}

constexpr auto kPickLow = [](double low, double, double) { return low; };
constexpr auto kPickHigh = [](double, double high, double) { return high; };
constexpr auto kPickBand = [](double, double, double band) { return band; };

template <class PickFirst>
void RunSweepsInSeries(TParametricFilter::Sweep secondSweep, const float* f1, double d1,
                       const float* f2, double d2, const float* x0, const float* x1, float* m0,
                       float* m1, float* y0, float* y1, uint32_t n, float* first, float* second,
                       PickFirst pickFirst) {
    using Sweep = TParametricFilter::Sweep;
    if (secondSweep == Sweep::kLowpass)
        RunSweepsInSeries(f1, d1, f2, d2, x0, x1, m0, m1, y0, y1, n, first, second, pickFirst,
                          kPickLow);
    else if (secondSweep == Sweep::kHighpass)
        RunSweepsInSeries(f1, d1, f2, d2, x0, x1, m0, m1, y0, y1, n, first, second, pickFirst,
                          kPickHigh);
    else
        RunSweepsInSeries(f1, d1, f2, d2, x0, x1, m0, m1, y0, y1, n, first, second, pickFirst,
                          kPickBand);
}
}  // namespace

void TParametricFilter::ModulatedPairsInSeries(Sweep firstSweep, TParametricFilter& other,
                                               TParametricFilter& second,
                                               TParametricFilter& secondOther, Sweep secondSweep,
                                               const TBuffer& cutoffs, float ratio, float q,
                                               const TBuffer& in, const TBuffer& otherIn,
                                               TBuffer& mid, TBuffer& otherMid, TBuffer& out,
                                               TBuffer& otherOut) {
    const uint32_t n = in.Size();
    const auto response = [](Sweep sweep) {
        return sweep == Sweep::kLowpass    ? Response::kLow
               : sweep == Sweep::kHighpass ? Response::kHigh
                                           : Response::kBand;
    };
    const bool oneRate = other.mSamplingRate == mSamplingRate &&
                         second.mSamplingRate == mSamplingRate &&
                         secondOther.mSamplingRate == mSamplingRate;
    const bool distinct = &other != this && &secondOther != &second && &second != this &&
                          &second != &other && &secondOther != this && &secondOther != &other;
    if (!oneRate || !distinct || otherIn.Size() != n || n == 0) {
        // One channel at a time; each output holds its scaled cutoffs until its lookup.
        ModulatedPair(response(firstSweep), other, cutoffs, q, in, otherIn, mid, otherMid);
        out.Multiply(cutoffs, ratio);
        second.Modulated(response(secondSweep), out, q, mid, out);
        otherOut.Multiply(cutoffs, ratio);
        secondOther.Modulated(response(secondSweep), otherOut, q, otherMid, otherOut);
        return;
    }
    mCoefficients->LookUpScaled(cutoffs.Data(), 1.0f, mid.Data(), n);
    out.Multiply(cutoffs, ratio);
    second.mCoefficients->LookUpScaled(out.Data(), 1.0f, out.Data(), n);
    const double d1 = StableDamping(mid.Kernels().Max(mid.Data(), n), q);
    const double d2 = StableDamping(out.Kernels().Max(out.Data(), n), q);
    float first[4] = {mLowState, mBandState, other.mLowState, other.mBandState};
    float next[4] = {second.mLowState, second.mBandState, secondOther.mLowState,
                     secondOther.mBandState};
    const float* f1 = mid.Data();
    const float* f2 = out.Data();
    float* m0 = mid.Data();
    float* m1 = otherMid.Data();
    float* y0 = out.Data();
    float* y1 = otherOut.Data();
    if (firstSweep == Sweep::kLowpass)
        RunSweepsInSeries(secondSweep, f1, d1, f2, d2, in.Data(), otherIn.Data(), m0, m1, y0, y1, n,
                          first, next, kPickLow);
    else if (firstSweep == Sweep::kHighpass)
        RunSweepsInSeries(secondSweep, f1, d1, f2, d2, in.Data(), otherIn.Data(), m0, m1, y0, y1, n,
                          first, next, kPickHigh);
    else
        RunSweepsInSeries(secondSweep, f1, d1, f2, d2, in.Data(), otherIn.Data(), m0, m1, y0, y1, n,
                          first, next, kPickBand);
    mLowState = first[0];
    mBandState = first[1];
    other.mLowState = first[2];
    other.mBandState = first[3];
    second.mLowState = next[0];
    second.mBandState = next[1];
    secondOther.mLowState = next[2];
    secondOther.mBandState = next[3];
}

void TParametricFilter::LowpassModulatedPair(TParametricFilter& other, const TBuffer& c, float q,
                                             const TBuffer& in, const TBuffer& otherIn,
                                             TBuffer& out, TBuffer& otherOut) {
    ModulatedPair(Response::kLow, other, c, q, in, otherIn, out, otherOut);
}
void TParametricFilter::HighpassModulatedPair(TParametricFilter& other, const TBuffer& c, float q,
                                              const TBuffer& in, const TBuffer& otherIn,
                                              TBuffer& out, TBuffer& otherOut) {
    ModulatedPair(Response::kHigh, other, c, q, in, otherIn, out, otherOut);
}
void TParametricFilter::BandpassModulatedPair(TParametricFilter& other, const TBuffer& c, float q,
                                              const TBuffer& in, const TBuffer& otherIn,
                                              TBuffer& out, TBuffer& otherOut) {
    ModulatedPair(Response::kBand, other, c, q, in, otherIn, out, otherOut);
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
