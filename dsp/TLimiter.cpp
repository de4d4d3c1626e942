/*
 * Runs the inherited compressor and then bounds its output in place, by a hard clip or a tabulated
 * curve. The constructor builds both stages or throws, so the processing methods use them without
 * a test. The value they return comes from the compressor, before the bounding.
 */
#include "dsp/TLimiter.h"

#include <cmath>
#include <new>

namespace TDSP {

TLimiter::TLimiter(const DString& name) : TCompressor(name) {
    mClipper = CreateTClipper(-0.99994f, 0.99994f, "SignalClipper");
    if (!mClipper) throw std::bad_alloc();
    const double level = 0.99994f;
    const double c = static_cast<float>(std::pow(10.0, -0.5));
    // h is where the upper parabola peaks, about 1.6837 for level 0.99994 and c about 0.3162. That
    // parabola equals x + (x - c)² / (4d): it leaves the straight line at x = c with slope 1 and
    // reaches level at x = h with slope 0.
    const double h = 2.0 * level - c;
    const double d = c - level, e = level - c;
    const double a1 = 1.0 / (4.0 * d), b1 = 1.0 - c / (2.0 * d), c1 = c * c / (4.0 * d);
    const double a2 = 1.0 / (4.0 * e), b2 = 1.0 + c / (2.0 * e), c2 = c * c / (4.0 * e);
    constexpr uint32_t kPoints = 4096;
    std::unique_ptr<TBuffer> shape(CreateTBuffer(kPoints, 0.0f, "Shape"));
    if (!shape || shape->Size() != kPoints) throw std::bad_alloc();
    const float step = 1.0f / 4095.0f;
    for (uint32_t i = 0; i < kPoints; ++i) {
        // 4096 points span 4095 steps, so i = 0 gives -h and i = 4095 gives h to within rounding.
        const double x = i * 2.0 * h * step - h;
        double y = x;
        if (x > c)
            y = a1 * x * x + b1 * x + c1;
        else if (x < -c)
            y = a2 * x * x + b2 * x + c2;
        (*shape)[i] = static_cast<float>(y);
    }
    // The table copies the shape, which may therefore end with the constructor. Inputs beyond ±h
    // read the end entries.
    mShaper = std::make_unique<TLookupTable>(shape.get(), static_cast<float>(-h),
                                             static_cast<float>(h), 1, "Shaper Table");
}

// Drops the caller's make-up request and passes false on.
void TLimiter::SetThreshold(float db, bool) { TCompressor::SetThreshold(db, false); }

float TLimiter::Process(const TBuffer& in, TBuffer& out, TBuffer& envelope) {
    float largest = TCompressor::Process(in, out, envelope);
    mClipper->Clip(out);
    return largest;
}

float TLimiter::ProcessLinked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count,
                              TBuffer& side) {
    float largest = TCompressor::ProcessLinked(ins, outs, count, side);
    for (uint32_t i = 0; i < count; ++i) mClipper->Clip(*outs[i]);
    return largest;
}

float TLimiter::ProcessLinkedTracked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count,
                                     TBuffer& side) {
    float largest = TCompressor::ProcessLinkedTracked(ins, outs, count, side);
    for (uint32_t i = 0; i < count; ++i) mShaper->LookUp(*outs[i]);
    return largest;
}

std::unique_ptr<TLimiter> CreateTLimiter(const DString& name) {
    try {
        return std::make_unique<TLimiter>(ObjectName(name, "TLimiter"));
    } catch (const std::bad_alloc&) {
        // Allocation failure becomes null; other exceptions pass through.
        return nullptr;
    }
}

std::unique_ptr<TLimiter> CreateTLimiterWithParameters(float attackMs, float releaseMs, float ratio,
                                                       float thresholdDb, const DString& name) {
    auto l = CreateTLimiter(name);
    if (!l) return nullptr;
    l->SetAttack(attackMs);
    l->SetRelease(releaseMs);
    l->SetRatio(ratio);
    l->SetThreshold(thresholdDb, false);
    return l;
}

}  // namespace TDSP
