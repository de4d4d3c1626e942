#pragma once
// The compressor with a safety stage after it: a hard clip just below full scale (±0.99994) on
// the envelope-buffer and side-buffer forms, a soft saturating curve on the tracked linked form
// (identity within ±10 dB below full scale, then a parabola reaching ±0.99994 with slope 0). The
// make-up gain always stays 1. One thread at a time.

#include <memory>

#include "dsp/TClipper.h"
#include "dsp/TCompressor.h"

namespace TDSP {

class TLimiter : public TCompressor {
public:
    explicit TLimiter(const DString& name);

    void SetThreshold(float db, bool autoMakeup) override;
    float Process(const TBuffer& in, TBuffer& out, TBuffer& envelope) override;
    using TCompressor::Process;
    float ProcessLinked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count,
                        TBuffer& side) override;
    using TCompressor::ProcessLinked;
    float ProcessLinkedTracked(TBuffer* const* ins, TBuffer* const* outs, uint32_t count,
                               TBuffer& side) override;
    using TCompressor::ProcessLinkedTracked;

    const TLookupTable& Shaper() const { return *mShaper; }

private:
    std::unique_ptr<TClipper> mClipper;
    std::unique_ptr<TLookupTable> mShaper;
};

std::unique_ptr<TLimiter> CreateTLimiter(const DString& name);
std::unique_ptr<TLimiter> CreateTLimiterWithParameters(float attackMs, float releaseMs, float ratio,
                                                       float thresholdDb, const DString& name);

}  // namespace TDSP
