/*
 * Designs second-order filter sections and runs them over buffers. Each design setter turns its
 * frequency into a cosine and sine, forms six raw coefficients in double and hands them to Store,
 * which divides by a0 and keeps floats. Process and ProcessInFours then read those coefficients
 * and carry the two state values from one block to the next, so a stream's blocks must be run in
 * order, with Reset before an unrelated signal.
 */
#include "dsp/TBiquadFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include <xmmintrin.h>

namespace TDSP {

namespace {

struct Angle {
    double cs, sn;
};

// Gives the cosine and sine of the frequency's angle per sample. The clamp holds the angle within
// 0 to pi: 30000 Hz at a rate of 44100 is taken as 22050, which gives pi. A rate that is not
// positive is replaced by 1, so the division stays defined.
Angle AngleOf(float samplingRate, float frequency) {
    const double rate = samplingRate > 0.0f ? samplingRate : 1.0;
    const double f = std::clamp(static_cast<double>(frequency), 0.0, rate / 2);
    const double w0 = 2.0 * M_PI * f / rate;
    return {std::cos(w0), std::sin(w0)};
}

// q below this makes the sinh form's alpha overflow; no caller needs less.
double SafeQ(float q) { return std::max(static_cast<double>(q), 0.05); }

}  // namespace

// mZ1 and mZ2 are absent from the list, so their member initialisers set them to zero.
TBiquadFilter::TBiquadFilter(const TBiquadFilter& other)
    : TDSPObject(other),
      mB0(other.mB0),
      mB1(other.mB1),
      mB2(other.mB2),
      mA0(other.mA0),
      mA1(other.mA1),
      mA2(other.mA2) {}

// Scales the whole section so that a0 becomes 1, which is why the sample loops never read mA0. The
// division is done in double, and rounding to float comes last.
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

// The b terms and the a terms both sum to 2(1 - cs), so above 0 Hz a constant input passes at gain
// 1 whatever q is.
void TBiquadFilter::SetLowpass(float samplingRate, float frequency, float q) {
    Angle w = AngleOf(samplingRate, frequency);
    double alpha = w.sn * std::sinh(1.0 / (2.0 * SafeQ(q)));
    Store((1 - w.cs) / 2, 1 - w.cs, (1 - w.cs) / 2, 1 + alpha, -2 * w.cs, 1 - alpha);
}
// The b terms sum to zero, which blocks a constant input. At half the rate both alternating sums
// are 2(1 + cs), so the gain there is 1.
void TBiquadFilter::SetHighpass(float samplingRate, float frequency, float q) {
    Angle w = AngleOf(samplingRate, frequency);
    double alpha = w.sn * std::sinh(1.0 / (2.0 * SafeQ(q)));
    Store((1 + w.cs) / 2, -(1 + w.cs), (1 + w.cs) / 2, 1 + alpha, -2 * w.cs, 1 - alpha);
}
// Blocks both 0 Hz and half the rate. At the centre frequency the gain is 1 for any q, so q
// changes only the width.
void TBiquadFilter::SetBandpass(float samplingRate, float frequency, float q) {
    Angle w = AngleOf(samplingRate, frequency);
    double alpha = w.sn * std::sinh(1.0 / (2.0 * SafeQ(q)));
    Store(alpha, 0, -alpha, 1 + alpha, -2 * w.cs, 1 - alpha);
}
// The numerator has no alpha, which puts its zeros exactly at the angle w and cancels that
// frequency; alpha sets how narrow the cut is.
void TBiquadFilter::SetNotch(float samplingRate, float frequency, float q) {
    Angle w = AngleOf(samplingRate, frequency);
    double alpha = w.sn * std::sinh(1.0 / (2.0 * SafeQ(q)));
    Store(1, -2 * w.cs, 1, 1 + alpha, -2 * w.cs, 1 - alpha);
}
// The state is kept, so after a switch the old mZ1 and mZ2 are still added to the next two
// outputs.
void TBiquadFilter::SetPassThrough() {
    mB0 = mA0 = 1.0f;
    mB1 = mB2 = mA1 = mA2 = 0.0f;
}
// Dividing by 40 makes a the square root of the linear gain, since alpha * a over alpha / a gives
// a squared at the centre: 12 dB gives a near 2 and a gain near 4. At 0 dB a is 1, and numerator
// and denominator match.
void TBiquadFilter::SetPeak(float samplingRate, float frequency, float q, float gainDb) {
    Angle w = AngleOf(samplingRate, frequency);
    double a = std::pow(10.0, gainDb / 40.0);
    double alpha = w.sn / (2.0 * SafeQ(q));
    Store(1 + alpha * a, -2 * w.cs, 1 - alpha * a, 1 + alpha / a, -2 * w.cs, 1 - alpha / a);
}
// The gain is a squared at 0 Hz and 1 at half the rate. A steep slope can drive the root's
// argument below zero: at 20 dB and slope 3 it is about 3.67 - 4.67, so it is held at 0 to keep
// beta a real number.
void TBiquadFilter::SetLowShelf(float samplingRate, float frequency, float slope, float gainDb) {
    Angle w = AngleOf(samplingRate, frequency);
    double a = std::pow(10.0, gainDb / 40.0);
    double s = std::max(static_cast<double>(slope), 1e-3);
    double beta = w.sn * std::sqrt(std::max(0.0, (a * a + 1) / s - (a - 1) * (a - 1)));
    Store(a * ((a + 1) - (a - 1) * w.cs + beta), 2 * a * ((a - 1) - (a + 1) * w.cs),
          a * ((a + 1) - (a - 1) * w.cs - beta), (a + 1) + (a - 1) * w.cs + beta,
          -2 * ((a - 1) + (a + 1) * w.cs), (a + 1) + (a - 1) * w.cs - beta);
}
// The low shelf with the sign of the cosine terms turned, so the gain is 1 at 0 Hz and a squared
// at half the rate.
void TBiquadFilter::SetHighShelf(float samplingRate, float frequency, float slope, float gainDb) {
    Angle w = AngleOf(samplingRate, frequency);
    double a = std::pow(10.0, gainDb / 40.0);
    double s = std::max(static_cast<double>(slope), 1e-3);
    double beta = w.sn * std::sqrt(std::max(0.0, (a * a + 1) / s - (a - 1) * (a - 1)));
    Store(a * ((a + 1) + (a - 1) * w.cs + beta), -2 * a * ((a - 1) + (a + 1) * w.cs),
          a * ((a + 1) + (a - 1) * w.cs - beta), (a + 1) - (a - 1) * w.cs + beta,
          2 * ((a - 1) - (a + 1) * w.cs), (a + 1) - (a - 1) * w.cs - beta);
}

// The length comes from in alone, so out must hold at least that many samples. Each input is read
// before its output is written, which is what lets the two share a buffer.
void TBiquadFilter::Process(const TBuffer& in, TBuffer& out) {
    const float* x = in.Data();
    float* y = out.Data();
    GuardedStepper step = MakeGuardedStepper();
    for (uint32_t i = 0, n = in.Size(); i < n; ++i) y[i] = step(x[i]);
    Adopt(step);
}

// With state s = (z1, z2): y = b0·x + z1 and next s = A·s + B·x, A = [[−a1, 1], [−a2, 0]],
// B = (b1 − a1·b0, b2 − a2·b0). Over four steps: y_k = (C·A^k)·s + Σ_{m≤k} h_{k−m}·x_m and the
// state four steps on is A⁴·s + Σ_m A^{3−m}·B·x_m, with C = (1, 0) and h the impulse response.
// The matrices are formed in double from the float coefficients.
void TBiquadFilter::ProcessInFours(const TBuffer& in, TBuffer& out) {
    const double b0 = mB0, a1 = mA1, a2 = mA2;
    const double bz[2] = {mB1 - a1 * b0, mB2 - a2 * b0};
    double row[4][2] = {{1.0, 0.0}};  // C·A^k
    for (int k = 0; k < 3; ++k) {
        row[k + 1][0] = -a1 * row[k][0] - a2 * row[k][1];
        row[k + 1][1] = row[k][0];
    }
    // h_0 is b0, and h_k is C·A^(k-1)·B, hence the row one behind.
    double response[4] = {b0};
    for (int k = 1; k < 4; ++k) response[k] = row[k - 1][0] * bz[0] + row[k - 1][1] * bz[1];
    double column[4][2] = {{bz[0], bz[1]}};  // A^j·B
    for (int j = 0; j < 3; ++j) {
        column[j + 1][0] = -a1 * column[j][0] + column[j][1];
        column[j + 1][1] = -a2 * column[j][0];
    }
    // A⁴ by columns: A⁴·e1 and A⁴·e2.
    double power[2][2] = {{1.0, 0.0}, {0.0, 1.0}};
    // Four multiplications by A, one column at a time. The new first entry waits in a temporary
    // because the second still needs the old one.
    for (int k = 0; k < 4; ++k)
        for (auto& c : power) {
            const double first = -a1 * c[0] + c[1];
            c[1] = -a2 * c[0];
            c[0] = first;
        }
    auto f = [](double v) { return static_cast<float>(v); };
    __m128 fromInput[4], toState[4];
    // fromInput[m] holds what input m adds to each of the four outputs. Lanes before m are zero,
    // as an output cannot depend on a later input: for m = 1 they are 0, b0, h_1, h_2. In toState
    // the last input has passed through B alone, the first through A three more times.
    for (int m = 0; m < 4; ++m) {
        float lanes[4];
        for (int k = 0; k < 4; ++k) lanes[k] = k >= m ? f(response[k - m]) : 0.0f;
        fromInput[m] = _mm_loadu_ps(lanes);
        toState[m] = _mm_setr_ps(f(column[3 - m][0]), f(column[3 - m][1]), 0.0f, 0.0f);
    }
    const __m128 fromZ1 = _mm_setr_ps(f(row[0][0]), f(row[1][0]), f(row[2][0]), f(row[3][0]));
    const __m128 fromZ2 = _mm_setr_ps(f(row[0][1]), f(row[1][1]), f(row[2][1]), f(row[3][1]));
    const __m128 z1ToState = _mm_setr_ps(f(power[0][0]), f(power[0][1]), 0.0f, 0.0f);
    const __m128 z2ToState = _mm_setr_ps(f(power[1][0]), f(power[1][1]), 0.0f, 0.0f);

    const float* x = in.Data();
    float* y = out.Data();
    const uint32_t n = in.Size();
    __m128 z = _mm_setr_ps(mZ1, mZ2, 0.0f, 0.0f);
    uint32_t i = 0;
    // Takes whole groups of four; for n = 10 two groups run here and the last two samples go to
    // the scalar loop below.
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        // Each input and each state value is spread over all four lanes. They are all loaded
        // before the store, so writing y over x does no harm.
        const __m128 x0 = _mm_shuffle_ps(v, v, 0x00), x1 = _mm_shuffle_ps(v, v, 0x55);
        const __m128 x2 = _mm_shuffle_ps(v, v, 0xAA), x3 = _mm_shuffle_ps(v, v, 0xFF);
        const __m128 z1 = _mm_shuffle_ps(z, z, 0x00), z2 = _mm_shuffle_ps(z, z, 0x55);
        const __m128 driven =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(x0, fromInput[0]), _mm_mul_ps(x1, fromInput[1])),
                       _mm_add_ps(_mm_mul_ps(x2, fromInput[2]), _mm_mul_ps(x3, fromInput[3])));
        const __m128 loaded =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(x0, toState[0]), _mm_mul_ps(x1, toState[1])),
                       _mm_add_ps(_mm_mul_ps(x2, toState[2]), _mm_mul_ps(x3, toState[3])));
        _mm_storeu_ps(
            y + i, _mm_add_ps(driven, _mm_add_ps(_mm_mul_ps(z1, fromZ1), _mm_mul_ps(z2, fromZ2))));
        // Uses the z1 and z2 read at the top of the step, the same ones the outputs used.
        z = _mm_add_ps(loaded, _mm_add_ps(_mm_mul_ps(z1, z1ToState), _mm_mul_ps(z2, z2ToState)));
    }
    alignas(16) float state[4];
    _mm_store_ps(state, z);
    // Finishes the remaining zero to three samples from the state the groups left. With n below 4
    // that is simply the stored state.
    Stepper s{mB0, mB1, mB2, mA1, mA2, state[0], state[1]};
    for (; i < n; ++i) y[i] = s(x[i]);
    mZ1 = FlushDenormal(s.z1);
    mZ2 = FlushDenormal(s.z2);
}

// Feeds a constant 1 and looks at the last of 100 samples, by when the lowpass should have settled
// at 1 and the highpass at 0, each within 0.001.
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
    // Clears the state the lowpass run left, since setting new coefficients does not.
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
