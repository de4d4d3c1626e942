#include "dsp/TBiquadFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

namespace TDSP {

namespace {

struct Angle {
    double cs, sn;
};

Angle AngleOf(float samplingRate, float frequency) {
    const double rate = samplingRate > 0.0f ? samplingRate : 1.0;
    const double f = std::clamp(static_cast<double>(frequency), 0.0, rate / 2);
    const double w0 = 2.0 * M_PI * f / rate;
    return {std::cos(w0), std::sin(w0)};
}

// q below this makes the sinh form's alpha overflow; no caller needs less.
double SafeQ(float q) { return std::max(static_cast<double>(q), 0.05); }

}  // namespace

TBiquadFilter::TBiquadFilter(const TBiquadFilter& other)
    : TDSPObject(other),
      mB0(other.mB0),
      mB1(other.mB1),
      mB2(other.mB2),
      mA0(other.mA0),
      mA1(other.mA1),
      mA2(other.mA2) {}

void TBiquadFilter::Store(double b0, double b1, double b2, double a0, double a1, double a2) {
    if (!std::isfinite(a0) || a0 == 0.0) return;  // keeps the previous, usable coefficients
    mB0 = static_cast<float>(b0 / a0);
    mB1 = static_cast<float>(b1 / a0);
    mB2 = static_cast<float>(b2 / a0);
    mA1 = static_cast<float>(a1 / a0);
    mA2 = static_cast<float>(a2 / a0);
    mA0 = 1.0f;
}

void TBiquadFilter::SetCoefficients(float b0, float b1, float b2, float a0, float a1, float a2) {
    Store(b0, b1, b2, a0, a1, a2);
}

void TBiquadFilter::SetLowpass(float samplingRate, float frequency, float q) {
    Angle w = AngleOf(samplingRate, frequency);
    double alpha = w.sn * std::sinh(1.0 / (2.0 * SafeQ(q)));
    Store((1 - w.cs) / 2, 1 - w.cs, (1 - w.cs) / 2, 1 + alpha, -2 * w.cs, 1 - alpha);
}
void TBiquadFilter::SetHighpass(float samplingRate, float frequency, float q) {
    Angle w = AngleOf(samplingRate, frequency);
    double alpha = w.sn * std::sinh(1.0 / (2.0 * SafeQ(q)));
    Store((1 + w.cs) / 2, -(1 + w.cs), (1 + w.cs) / 2, 1 + alpha, -2 * w.cs, 1 - alpha);
}
void TBiquadFilter::SetBandpass(float samplingRate, float frequency, float q) {
    Angle w = AngleOf(samplingRate, frequency);
    double alpha = w.sn * std::sinh(1.0 / (2.0 * SafeQ(q)));
    Store(alpha, 0, -alpha, 1 + alpha, -2 * w.cs, 1 - alpha);
}
void TBiquadFilter::SetNotch(float samplingRate, float frequency, float q) {
    Angle w = AngleOf(samplingRate, frequency);
    double alpha = w.sn * std::sinh(1.0 / (2.0 * SafeQ(q)));
    Store(1, -2 * w.cs, 1, 1 + alpha, -2 * w.cs, 1 - alpha);
}
void TBiquadFilter::SetPassThrough() {
    mB0 = mA0 = 1.0f;
    mB1 = mB2 = mA1 = mA2 = 0.0f;
}
void TBiquadFilter::SetPeak(float samplingRate, float frequency, float q, float gainDb) {
    Angle w = AngleOf(samplingRate, frequency);
    double a = std::pow(10.0, gainDb / 40.0);
    double alpha = w.sn / (2.0 * SafeQ(q));
    Store(1 + alpha * a, -2 * w.cs, 1 - alpha * a, 1 + alpha / a, -2 * w.cs, 1 - alpha / a);
}
void TBiquadFilter::SetLowShelf(float samplingRate, float frequency, float slope, float gainDb) {
    Angle w = AngleOf(samplingRate, frequency);
    double a = std::pow(10.0, gainDb / 40.0);
    double s = std::max(static_cast<double>(slope), 1e-3);
    double beta = w.sn * std::sqrt(std::max(0.0, (a * a + 1) / s - (a - 1) * (a - 1)));
    Store(a * ((a + 1) - (a - 1) * w.cs + beta), 2 * a * ((a - 1) - (a + 1) * w.cs),
          a * ((a + 1) - (a - 1) * w.cs - beta), (a + 1) + (a - 1) * w.cs + beta,
          -2 * ((a - 1) + (a + 1) * w.cs), (a + 1) + (a - 1) * w.cs - beta);
}
void TBiquadFilter::SetHighShelf(float samplingRate, float frequency, float slope, float gainDb) {
    Angle w = AngleOf(samplingRate, frequency);
    double a = std::pow(10.0, gainDb / 40.0);
    double s = std::max(static_cast<double>(slope), 1e-3);
    double beta = w.sn * std::sqrt(std::max(0.0, (a * a + 1) / s - (a - 1) * (a - 1)));
    Store(a * ((a + 1) + (a - 1) * w.cs + beta), -2 * a * ((a - 1) + (a + 1) * w.cs),
          a * ((a + 1) + (a - 1) * w.cs - beta), (a + 1) - (a - 1) * w.cs + beta,
          2 * ((a - 1) - (a + 1) * w.cs), (a + 1) - (a - 1) * w.cs - beta);
}

void TBiquadFilter::Process(const TBuffer& in, TBuffer& out) {
    const float* x = in.Data();
    float* y = out.Data();
    float z1 = mZ1, z2 = mZ2;
    for (uint32_t i = 0, n = in.Size(); i < n; ++i) {
        const float input = x[i];
        const float output = mB0 * input + z1;
        z1 = GuardDenormal(mB1 * input - mA1 * output + z2);
        z2 = GuardDenormal(mB2 * input - mA2 * output);
        y[i] = output;
    }
    mZ1 = z1;
    mZ2 = z2;
}

bool TBiquadFilter::UnitTest() {
    std::printf("<TBiquadFilter Tests>\n");
    std::unique_ptr<TBuffer> input(CreateTBuffer(100, 44100, "input")),
        output(CreateTBuffer(100, 44100, "output"));
    std::unique_ptr<TBiquadFilter> filter(CreateTBiquadFilter(""));
    std::printf("\tLowpass tests ");
    filter->Reset();
    filter->SetLowpass(44100, 5000, 0.5f);
    input->Set(1.0f);
    filter->Process(*input, *output);
    bool passed = std::fabs((*output)[99] - 1.0f) < 1e-3f;
    std::printf(passed ? "PASSED!\n" : "FAILED!\n");
    std::printf("\tHighpass tests ");
    filter->Reset();
    filter->SetHighpass(44100, 5000, 0.5f);
    filter->Process(*input, *output);
    bool high = std::fabs((*output)[99]) < 1e-3f;
    std::printf(high ? "PASSED!\n" : "FAILED!\n");
    std::printf("</TBiquadFilter Tests>\n");
    return passed && high;
}

std::unique_ptr<TBiquadFilter> CreateTBiquadFilter(const DString& name) {
    return NewOrNull<TBiquadFilter>(ObjectName(name, "TBiquadFilter"));
}

}  // namespace TDSP
