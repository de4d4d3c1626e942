/*
 * Distorts a signal by band-limiting it, bending it through a curve and removing the offset this
 * leaves. The base class runs that chain in block, stereo-pair and per-sample forms. The tape and
 * tube shapers start it with no curve and tabulate their own in the constructor, while the fuzz
 * and pitch shapers send their block forms through one Run. Filter states live in the object and
 * are shared by its forms, so one shaper serves one continuous signal until Reset. The factories
 * turn a failed allocation into null.
 */
#include "dsp/TWaveShaper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace TDSP {

namespace {
// Scratch buffers keep a capacity above their working size, so resizing them to a shorter
// block and back never reallocates.
std::unique_ptr<TBuffer> WorkBuffer(uint32_t size, float rate, const char* name) {
    std::unique_ptr<TBuffer> b(CreateTBuffer(size + 4, rate, name));
    if (!b || b->Size() != size + 4) throw std::bad_alloc();
    b->Resize(size);
    return b;
}
}  // namespace

TWaveShaper::TWaveShaper(const TBuffer* shape, float lo, float hi, float antialiasCutoff,
                         const DString& name)
    : TDSPObject(name),
      mShaperTable(new TLookupTable(shape, lo, hi, 1, "Shaper Table")),
      mAntialias(new TBiquadFilter("antialias")),
      mDCBlocker(new TFirstOrderFilter("DCBlocker")) {
    // A sampling rate of 1: the cutoff is a fraction of whatever rate the signal has.
    mAntialias->SetLowpass(1.0f, antialiasCutoff, 0.7f);
    mDCBlocker->SetFrequency(44100.0f, 30.0f);
}

// The new table is complete before it replaces the old one, so a failed allocation leaves the
// current curve in place.
void TWaveShaper::SetShape(const TBuffer& shape, float lo, float hi) {
    mShaperTable = std::make_unique<TLookupTable>(&shape, lo, hi, 1, "Shaper Table");
}

// f gets the point's index, not its position, so the caller's f must map 0 to lo and n − 1 to hi
// itself.
template <typename Function>
void TWaveShaper::Tabulate(uint32_t n, float lo, float hi, Function f) {
    std::unique_ptr<TBuffer> shape(CreateTBuffer(n, 0.0f, "Shape"));
    if (!shape || shape->Size() != n) throw std::bad_alloc();
    for (uint32_t i = 0; i < n; ++i) (*shape)[i] = static_cast<float>(f(i));
    SetShape(*shape, lo, hi);
}

void TWaveShaper::Reset() {
    mAntialias->Reset();
    mDCBlocker->Reset();
}

// The low-pass comes first because the curve adds harmonics, and those of high input frequencies
// would fold back. The high-pass comes last because a lopsided curve turns even a centred signal
// into one with an offset.
void TWaveShaper::ProcessInPlace(TBuffer& buffer) {
    mAntialias->ProcessInPlace(buffer);
    mShaperTable->LookUp(buffer);
    mDCBlocker->Highpass(50.0f, buffer);
}

void TWaveShaper::Process(const TBuffer& in, TBuffer& out) {
    mAntialias->Process(in, out);
    mShaperTable->LookUp(out);
    mDCBlocker->Highpass(50.0f, out);
}

namespace {
// The block chain of TWaveShaper::ProcessInPlace one sample at a time, with the operations of
// TBiquadFilter::Process, TLookupTable::LookUp (the buffer form: scaled, clipped, truncated)
// and TFirstOrderFilter's fixed high-pass in their order, so each sample comes out the same.
struct ShaperBlockChain {
    TBiquadFilter::Stepper antialias;  // its coefficients and states; the guard is added here
    TLookupTable::BlockReader curve;
    TFirstOrderFilter::Stepper dcBlocker;

    float operator()(float x) {
        TBiquadFilter::Stepper& f = antialias;
        const float y = f.b0 * x + f.z1;
        // z1 takes the z2 of the previous sample, so it has to be updated before z2 is.
        f.z1 = GuardDenormal(f.b1 * x - f.a1 * y + f.z2);
        f.z2 = GuardDenormal(f.b2 * x - f.a2 * y);
        return dcBlocker.Highpass(curve(y));
    }
};
}  // namespace

void TWaveShaper::ProcessPairInPlace(TWaveShaper& first, TBuffer& a, TWaveShaper& second,
                                     TBuffer& b) {
    const uint32_t n = a.Size();
    // The joint loop works on copies of the filter states. One shaper given twice would get two
    // copies, and the second Adopt would overwrite the first, so that case runs one after the
    // other, as do unequal lengths, shapers of their own chain and a missing table.
    if (&first == &second || b.Size() != n || !first.StepsThroughCurve() ||
        !second.StepsThroughCurve() || !first.mShaperTable->HasTable() ||
        !second.mShaperTable->HasTable()) {
        first.ProcessInPlace(a);
        second.ProcessInPlace(b);
        return;
    }
    auto chain = [](TWaveShaper& shaper, const TBuffer& buffer) {
        const float rate = buffer.SamplingRate();
        // The stored DC blocker coefficient belongs to the per-sample forms, so the block form's
        // 50 Hz is worked out here as a fraction of the rate, about 0.00113 at 44100 Hz. A buffer
        // without a rate gets 0.5 instead of a division by zero.
        const float c = TFirstOrderFilter::CoefficientFor(rate > 0.0f ? 50.0f / rate : 0.5f);
        return ShaperBlockChain{shaper.mAntialias->MakeStepper(),
                                shaper.mShaperTable->MakeBlockReader(),
                                {c, shaper.mDCBlocker->MakeStepper().state}};
    };
    ShaperBlockChain left = chain(first, a), right = chain(second, b);
    float* x = a.Data();
    float* y = b.Data();
    for (uint32_t i = 0; i < n; ++i) {
        x[i] = left(x[i]);
        y[i] = right(y[i]);
    }
    // Without this the next block would start from the states before this one and click at the
    // seam.
    first.mAntialias->Adopt(left.antialias);
    first.mDCBlocker->Adopt(left.dcBlocker);
    second.mAntialias->Adopt(right.antialias);
    second.mDCBlocker->Adopt(right.dcBlocker);
}

float TWaveShaper::ProcessSample(float x) {
    CurveSteps s = MakeCurveSteps();
    const float y = s(x);
    Adopt(s);
    return y;
}

void TWaveShaper::Process(const TBuffer& in, const TBuffer& gain, TBuffer& out) {
    // gain must be at least as long as in. The chain then runs over the whole of out, so out
    // should have the length of in.
    out.Kernels().Multiply(out.Data(), in.Data(), gain.Data(), in.Size());
    ProcessInPlace(out);
}

void TWaveShaper::ProcessInPlace(TBuffer& buffer, const TBuffer& gain) {
    buffer.Kernels().Multiply(buffer.Data(), buffer.Data(), gain.Data(), buffer.Size());
    ProcessInPlace(buffer);
}

// The gain acts after the anti-alias filter here, but before it in the block forms. The filter is
// linear, so a constant gain gives the same signal at the curve either way, rounding aside; a
// moving gain doesn't.
float TWaveShaper::ProcessSample(float x, float gain) {
    return mDCBlocker->HighpassSample(mShaperTable->LookUp(mAntialias->ProcessSample(x) * gain));
}

TTapeShaper::TTapeShaper(float level, float antialiasCutoff, const DString& name)
    : TWaveShaper(nullptr, 0.0f, 1.0f, antialiasCutoff, name) {
    // The floor keeps v / l finite for a level of zero or below.
    const double l = std::max(static_cast<double>(level), 1e-6);
    Tabulate(512, static_cast<float>(-8 * l), static_cast<float>(8 * l), [l](uint32_t i) {
        // Index 0 lands on −8·l and 511 on 8·l, the ends given to Tabulate. Both branches have
        // slope 1 at zero, so quiet signals keep their level; for l = 0.5 an input of 0.5 gives
        // about 0.316 and the end of the table about 0.4998.
        const double v = i * 16.0 * l / 511.0 - 8.0 * l;
        return v < 0 ? l * (std::exp(v / l) - 1.0) : l * (1.0 - std::exp(-v / l));
    });
}

namespace {
// Index 0 maps to −10 and 999 to 10, so the table has to have 1000 points.
double Normalised(uint32_t n, uint32_t i, double (*curve)(double), double divisor) {
    (void)n;
    return curve(i * 20.0 / 999.0 - 10.0) / divisor;
}
double TubeSymmetric(double v) {
    return v < 0 ? 0.75 * (std::exp(4.0 * v / 3.0) - 1.0) : 0.75 * (1.0 - std::exp(-4.0 * v / 3.0));
}
// Both branches have slope 1 at zero and so join smoothly, but they level off at −0.1 and 5. This
// lopsidedness brings even harmonics.
double TubeAsymmetric(double v) {
    return v < 0 ? 0.1 * (std::exp(10.0 * v) - 1.0) : 5.0 * (1.0 - std::exp(-0.2 * v));
}
double PitchCurve(double v) {
    return v < 0 ? 0.1 * (std::exp(10.0 * v) - 1.0) : 3.0 * (1.0 - std::exp(-v / 3.0));
}
}  // namespace

TTubeShaper::TTubeShaper(int32_t type, float bias, float antialiasCutoff, const DString& name)
    : TWaveShaper(nullptr, 0.0f, 1.0f, antialiasCutoff, name) {
    double (*curve)(double) = type == 1 ? TubeSymmetric : TubeAsymmetric;
    // Dividing by the full swing makes the table span 1 from end to end: about −0.5 to 0.5 for
    // type 1, about −0.023 to 0.977 otherwise.
    const double span = curve(10.0) - curve(-10.0);
    Tabulate(1000, -10.0f - bias, 10.0f - bias,
             [&](uint32_t i) { return Normalised(1000, i, curve, span); });
}

void TChainShaper::ProcessInPlace(TBuffer& buffer) { Run(buffer, nullptr); }
void TChainShaper::ProcessInPlace(TBuffer& buffer, const TBuffer& gain) { Run(buffer, &gain); }
void TChainShaper::Process(const TBuffer& in, TBuffer& out) {
    if (out.Data() != in.Data()) std::memmove(out.Data(), in.Data(), in.Size() * sizeof(float));
    Run(out, nullptr);
}
// gain must not share memory with out unless in does too, because the copy would overwrite it
// before Run reads it.
void TChainShaper::Process(const TBuffer& in, const TBuffer& gain, TBuffer& out) {
    if (out.Data() != in.Data()) std::memmove(out.Data(), in.Data(), in.Size() * sizeof(float));
    Run(out, &gain);
}

TFuzzShaper::TFuzzShaper(float bias, float highpassFrequency, float lowpassFrequency,
                         const DString& name)
    : TChainShaper(nullptr, 0.0f, 1.0f, 0.15f, name),
      mBias(bias),
      mHighpassFrequency(highpassFrequency),
      mLowpassFrequency(lowpassFrequency),
      mHighpass(new TFirstOrderFilter("")),
      mLowpass(new TFirstOrderFilter("")),
      mClipper(CreateTClipper(bias - 0.2f, bias + 0.2f, "")) {
    if (!mClipper) throw std::bad_alloc();
    mHighpass->SetFrequency(44100.0f, highpassFrequency);
    mLowpass->SetFrequency(44100.0f, lowpassFrequency);
}

void TFuzzShaper::Reset() {
    TWaveShaper::Reset();
    mHighpass->Reset();
    mLowpass->Reset();
}

// The first high-pass centres the signal, so the clip window sits off centre by exactly the bias:
// 0.1 clips to −0.1..0.3. The gain comes between the two, so it sets how hard the signal is driven
// into the window. The DC blocker removes the offset of the clipped signal, and as the second
// inverting high-pass it restores the input's polarity.
void TFuzzShaper::Run(TBuffer& buffer, const TBuffer* gain) {
    mAntialias->ProcessInPlace(buffer);
    mHighpass->Highpass(mHighpassFrequency, buffer);
    if (gain) buffer.Kernels().Multiply(buffer.Data(), buffer.Data(), gain->Data(), buffer.Size());
    mClipper->Clip(buffer);
    mLowpass->Lowpass(mLowpassFrequency, buffer);
    mDCBlocker->Highpass(50.0f, buffer);
}

// The per-sample forms run the same chain with the filters' stored coefficients (44100 Hz).
float TFuzzShaper::ProcessSample(float x) { return ProcessSample(x, 1.0f); }
float TFuzzShaper::ProcessSample(float x, float gain) {
    float y = mHighpass->HighpassSample(mAntialias->ProcessSample(x)) * gain;
    // These limits repeat those given to the clipper in the constructor and must change with them.
    y = y > mBias + 0.2f ? mBias + 0.2f : (y < mBias - 0.2f ? mBias - 0.2f : y);
    return mDCBlocker->HighpassSample(mLowpass->LowpassSample(y));
}

TPitchShaper::TPitchShaper(uint32_t delaySize, float samplingRate, uint32_t blockSize,
                           float lowpassFrequency, float highpassFrequency, const DString& name)
    : TChainShaper(nullptr, 0.0f, 1.0f, 0.15f, name),
      mDelaySize(std::max(delaySize, 2u)),
      mSamplingRate(samplingRate),
      mBlockSize(std::max(blockSize, 1u)),
      mLowpassFrequency(lowpassFrequency),
      mHighpassFrequency(highpassFrequency) {
    std::printf("TPitchShaper: %g\n", static_cast<double>(samplingRate));
    // Half the swing as divisor makes the table span 2 from end to end, about −0.067 to 1.933.
    const double span = PitchCurve(10.0) - PitchCurve(-10.0);
    Tabulate(1000, -10.0f, 10.0f,
             [&](uint32_t i) { return Normalised(1000, i, PitchCurve, span / 2.0); });
    mDelay = std::make_unique<TDelay>(mDelaySize, samplingRate, TDelay::kLinear, "");
    mWindow = std::make_unique<TWindow>(kSine, mDelaySize, "");
    mHighpass = std::make_unique<TFirstOrderFilter>("");
    mLowpass = std::make_unique<TFirstOrderFilter>("");
    mHead1 = WorkBuffer(mBlockSize, samplingRate, "");
    mHead2 = WorkBuffer(mBlockSize, samplingRate, "");
    // The two allpasses differ in length, so the echoes they add to the two heads don't fall
    // together.
    mComb1 = std::make_unique<TUniversalCombFilter>(2, 517, mBlockSize, "");
    mComb2 = std::make_unique<TUniversalCombFilter>(2, 523, mBlockSize, "");
    mComb1->SetGain(0.5f);
    mComb2->SetGain(0.5f);
}

void TPitchShaper::SetPitchChange(float ratio) {
    mPitchChange = ratio;
    if (mSamplingRate == 0.0f) std::printf("SetPitchChange: SampleRate 0\n");
    // A phase of 0 to 1 spans the delay line, so each sample moves the delay by nearly 1 − ratio.
    // With ratio 1.5 and 1000 samples the step is −0.0005: the delay shrinks by about half a
    // sample per sample and the head reads about 1.5 times as fast.
    mPhaseStep = (1.0f - ratio) / static_cast<float>(mDelaySize);
}

void TPitchShaper::Reset() {
    // Half a cycle apart, one head is at the peak of its sine window while the other is at zero.
    // The squares of the two windows add up to about 1, which keeps the power of the sum steady.
    mPhase1 = 0.0f;
    mPhase2 = 0.5f;
    TWaveShaper::Reset();
    mDelay->Reset();
    mHighpass->Reset();
    mLowpass->Reset();
    mComb1->Reset();
    mComb2->Reset();
}

// Blocks longer than the block size given at construction are taken in pieces of it.
void TPitchShaper::Run(TBuffer& buffer, const TBuffer* gain) {
    const uint32_t total = buffer.Size();
    const float rate = buffer.SamplingRate();
    const float last = static_cast<float>(mDelaySize - 1);
    const TBuffer& window = mWindow->Values();
    for (uint32_t offset = 0; offset < total; offset += mBlockSize) {
        const uint32_t n = std::min(mBlockSize, total - offset);
        float* x = buffer.Data() + offset;
        mHighpass->HighpassBlock(mHighpassFrequency, rate, x, x, n);
        mHead1->Resize(n);
        mHead2->Resize(n);
        // The base chain below takes its DC blocker's rate from this buffer.
        mHead1->SetSamplingRate(rate);
        mHead2->SetSamplingRate(rate);
        float* h1 = mHead1->Data();
        float* h2 = mHead2->Data();
        for (uint32_t i = 0; i < n; ++i) {
            mDelay->WriteSample(x[i]);
            const float g = gain ? gain->Data()[offset + i] : 1.0f;
            const float d1 = last * mPhase1, d2 = last * mPhase2;
            // The phase stays within 0..1, so the index stays within the window. The gain acts on
            // what is read, so the line itself holds the undriven signal.
            h1[i] = g * window[static_cast<uint32_t>(d1)] * mDelay->ReadSample(d1);
            h2[i] = g * window[static_cast<uint32_t>(d2)] * mDelay->ReadSample(d2);
            for (float* phase : {&mPhase1, &mPhase2}) {
                *phase += mPhaseStep;
                // The jump from one end of the line to the other falls where the window is near
                // zero, so it isn't heard as a click.
                if (*phase > 1.0f)
                    *phase = 0.0f;
                else if (*phase < 0.0f)
                    *phase = 1.0f;
            }
        }
        mComb1->ProcessInPlace(*mHead1);
        mComb2->ProcessInPlace(*mHead2);
        mHead1->Kernels().Add(x, h1, h2, n);
        // The base curve, DC blocker and low-pass on this piece.
        mHead1->Copy(x, n);
        // The call has to name the base class: the virtual one would lead back through
        // TChainShaper into Run without end. mHead1 is free as scratch because its samples are
        // already in the sum.
        TWaveShaper::ProcessInPlace(*mHead1);
        mLowpass->LowpassBlock(mLowpassFrequency, rate, mHead1->Data(), x, n);
    }
}

// A pitch shifter needs whole blocks: single samples give silence.
float TPitchShaper::ProcessSample(float) { return 0.0f; }
float TPitchShaper::ProcessSample(float, float) { return 0.0f; }

std::unique_ptr<TWaveShaper> CreateTWaveShaper(const TBuffer* shape, float lo, float hi,
                                               float antialiasCutoff, const DString& name) {
    try {
        return std::make_unique<TWaveShaper>(shape, lo, hi, antialiasCutoff,
                                             ObjectName(name, "TWaveShaper"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
std::unique_ptr<TTapeShaper> CreateTTapeShaper(float level, float antialiasCutoff,
                                               const DString& name) {
    try {
        return std::make_unique<TTapeShaper>(level, antialiasCutoff,
                                             ObjectName(name, "TTapeShaper"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
std::unique_ptr<TTubeShaper> CreateTTubeShaper(int32_t type, float bias, float antialiasCutoff,
                                               const DString& name) {
    try {
        return std::make_unique<TTubeShaper>(type, bias, antialiasCutoff,
                                             ObjectName(name, "TTubeShaper"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
std::unique_ptr<TFuzzShaper> CreateTFuzzShaper(float bias, float highpassFrequency,
                                               float lowpassFrequency, const DString& name) {
    try {
        return std::make_unique<TFuzzShaper>(bias, highpassFrequency, lowpassFrequency,
                                             ObjectName(name, "TFuzzShaper"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// The window, the combs and the work buffers also report failure as bad_alloc, so running out of
// memory at any of them gives null and frees what was already built.
std::unique_ptr<TPitchShaper> CreateTPitchShaper(uint32_t delaySize, float samplingRate,
                                                 uint32_t blockSize, float lowpassFrequency,
                                                 float highpassFrequency, const DString& name) {
    try {
        return std::make_unique<TPitchShaper>(delaySize, samplingRate, blockSize, lowpassFrequency,
                                              highpassFrequency, ObjectName(name, "TPitchShaper"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
