/*
 * Lowers loud passages by multiplying the signal with a gain curve computed for each block.
 * Processing runs the detector, the table lookup and the multiplication in that order, and the
 * output buffer holds the gains until the last multiplication. The table depends on the ratio
 * alone and is read at levels relative to the threshold, so a new threshold needs no rebuild. The
 * make-up gain is worked out when the threshold is set, so the ratio has to be set before it.
 */
#include "dsp/TCompressor.h"

#include <cmath>
#include <new>
#include <utility>

namespace TDSP {

TCompressor::TCompressor(const DString& name)
    : TDSPObject(name), mDetector(new TEnvelopeDetector(1.0f, 10.0f, -10.0f, "EnvelopeDetector")) {
    BuildGainTable();
}

TCompressor::~TCompressor() = default;

void TCompressor::Reset() { mDetector->Reset(); }
void TCompressor::SetAttack(float ms) {
    mAttack = ms;
    mDetector->SetAttack(ms);
}
void TCompressor::SetRelease(float ms) {
    mRelease = ms;
    mDetector->SetRelease(ms);
}
void TCompressor::SetRatio(float ratio) {
    mRatio = ratio;
    BuildGainTable();
}
void TCompressor::SetThreshold(float db, bool autoMakeup) {
    mThreshold = db;
    mDetector->SetThreshold(db);
    mMakeupGain = 1.0f;
    // With a threshold of -20 dB and a ratio of 4 the exponent is (-5 + 20) × 0.025 = 0.375, a
    // factor of about 2.37 or 7.5 dB. A later SetRatio leaves this value as it is.
    if (autoMakeup && mRatio != 0.0f) mMakeupGain = std::pow(10.0f, (db / mRatio - db) * 0.025f);
}
void TCompressor::SetEnvelopeDetector(std::unique_ptr<TEnvelopeDetector> detector) {
    // A null argument is ignored, which keeps mDetector valid for the setters and Process, as they
    // use it without a test.
    if (detector) mDetector = std::move(detector);
}

void TCompressor::BuildGainTable() {
    constexpr uint32_t kPoints = 100;
    std::unique_ptr<TBuffer> points(CreateTBuffer(kPoints, 0.0f, "Compressor Lookup"));
    if (!points || points->Size() != kPoints) return;  // keeps the previous table
    // A ratio below 1 would expand without bound; it counts as 1.
    const double ratio = mRatio >= 1.0f ? mRatio : 1.0;
    // Ratio 4 gives k = -0.75, so point 16, 24 dB over the threshold, holds 0.125 and leaves 6 dB,
    // a quarter of the excess. Points 0 and 1 are set by hand, since 0 to a negative power is
    // infinite.
    const double k = -(ratio - 1.0) / ratio;
    (*points)[0] = 1.0f;
    (*points)[1] = 1.0f;
    for (uint32_t i = 2; i < kPoints; ++i)
        (*points)[i] = static_cast<float>(std::pow(static_cast<double>(i), k));
    mGainTable = std::make_unique<TLookupTable>(points.get(), 0.0f, 99.0f, 1, "TLookupTable");
}

void TCompressor::ComputeGain(const TBuffer& envelope, TBuffer& gain) {
    const float threshold = std::pow(10.0f, mThreshold * 0.05f);
    mGainTable->LookUpScaled(envelope.Data(), 1.0f / threshold, gain.Data(), envelope.Size());
}

float TCompressor::Process(const TBuffer& in, TBuffer& out, TBuffer& envelope) {
    mDetector->DetectPeak(in, envelope);
    // From here out holds gains, so in must not share storage with it: the input samples are still
    // needed for the product below.
    ComputeGain(envelope, out);
    const uint32_t n = in.Size();
    const float largest = n ? out.Kernels().MaxAbs(out.Data(), n) : 0.0f;
    out.Kernels().Multiply(out.Data(), out.Data(), in.Data(), n);
    if (mMakeupGain != 1.0f) out.Kernels().MultiplyScalar(out.Data(), out.Data(), mMakeupGain, n);
    return largest;
}

float TCompressor::Process(const TBuffer& in, TBuffer& out) {
    return TCompressor::Process(in, out, out);
}

float TCompressor::Linked(bool tracked, TBuffer* const* ins, TBuffer* const* outs, uint32_t count,
                          TBuffer& side) {
    if (count == 0) return 0.0f;
    const uint32_t n = ins[0]->Size();
    const TKernels& k = side.Kernels();
    // The sum is formed before any output is written: outs[0] may be the side buffer.
    if (count == 1)
        k.MultiplyScalar(side.Data(), ins[0]->Data(), 1.0f, n);
    else
        k.Add(side.Data(), ins[0]->Data(), ins[1]->Data(), n);
    for (uint32_t i = 2; i < count; ++i) k.Add(side.Data(), side.Data(), ins[i]->Data(), n);
    if (tracked)
        mDetector->DetectPeakTracked(side);
    else
        mDetector->DetectPeakFloored(side);
    // outs[0] carries the shared gain, make-up included, until the other channels are done, so its
    // own product comes last. The inputs must therefore be separate from outs[0], which is
    // overwritten before they are read again.
    TBuffer& gain = *outs[0];
    ComputeGain(side, gain);
    const float largest = n ? k.MaxAbs(gain.Data(), n) : 0.0f;
    if (mMakeupGain != 1.0f) k.MultiplyScalar(gain.Data(), gain.Data(), mMakeupGain, n);
    for (uint32_t i = 1; i < count; ++i)
        k.Multiply(outs[i]->Data(), ins[i]->Data(), gain.Data(), n);
    k.Multiply(gain.Data(), gain.Data(), ins[0]->Data(), n);
    return largest;
}

float TCompressor::ProcessLinked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count,
                                 TBuffer& side) {
    return Linked(false, ins, outs, count, side);
}
float TCompressor::ProcessLinked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count) {
    return count ? Linked(false, ins, outs, count, *outs[0]) : 0.0f;
}
float TCompressor::ProcessLinkedTracked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count,
                                        TBuffer& side) {
    return Linked(true, ins, outs, count, side);
}
float TCompressor::ProcessLinkedTracked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count) {
    return count ? Linked(true, ins, outs, count, *outs[0]) : 0.0f;
}

bool TCompressor::UnitTest() {
    std::unique_ptr<TBuffer> input(CreateTBuffer(100, 44100, "Input")),
        envelope(CreateTBuffer(100, 44100, "Envelope")),
        output(CreateTBuffer(100, 44100, "Output"));
    std::unique_ptr<TCompressor> compressor(CreateTCompressor("Compressor"));
    compressor->SetAttack(0.2f);
    compressor->SetRelease(0.2f);
    compressor->SetThreshold(0.0f, false);
    // The first 51 samples, at ±10, lie above the 0 dB threshold of 1.0 and the others lie on it.
    // The test asks for a finite output, not for particular values.
    for (uint32_t i = 0; i < 100; ++i)
        (*input)[i] = (i % 2 ? -1.0f : 1.0f) * (i <= 50 ? 10.0f : 1.0f);
    compressor->Process(*input, *output, *envelope);
    return std::isfinite(output->MaxAbs());
}

std::unique_ptr<TCompressor> CreateTCompressor(const DString& name) {
    try {
        return std::make_unique<TCompressor>(ObjectName(name, "TCompressor"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<TCompressor> CreateTCompressorWithParameters(float attackMs, float releaseMs,
                                                             float ratio, float thresholdDb,
                                                             const DString& name) {
    auto c = CreateTCompressor(name);
    if (!c) return nullptr;
    c->SetAttack(attackMs);
    c->SetRelease(releaseMs);
    // The ratio goes before the threshold because SetThreshold derives the make-up gain from the
    // ratio in force at that moment.
    c->SetRatio(ratio);
    c->SetThreshold(thresholdDb, true);
    return c;
}

}  // namespace TDSP
