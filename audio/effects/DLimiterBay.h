#pragma once
// The master limiter between the song player's mix and the output. Its four settings are plain
// float nodes of the bay (not control signals): read when the limiter is built and pushed into it,
// off the audio thread, whenever they change. "meter" shows the gain reduction of the last block
// (0 without limiting).

#include <memory>

#include "audio/effects/DEffectBay.h"
#include "dsp/TLimiter.h"

namespace quillfen {

class DLimiterBay : public DEffectBay {
public:
    explicit DLimiterBay(const DString& name);
    DLimiterBay(const DLimiterBay& other);
    ~DLimiterBay() override;

    DLimiterBay* Clone() const override { return new DLimiterBay(*this); }
    void Notify(DMessagePtr message) override;
    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;

    DControlFloatNode& Attack() { return *mAttack; }
    DControlFloatNode& Release() { return *mRelease; }
    DControlFloatNode& Threshold() { return *mThreshold; }
    DControlFloatNode& Ratio() { return *mRatio; }
    DControlFloatNode& Meter() { return *mMeter; }
    // The running limiter, or null (for checks of its settings).
    const TDSP::TLimiter* Limiter() const { return mLimiter.get(); }

protected:
    void EffectRebuild() override;

private:
    void Build();

    std::unique_ptr<DControlFloatNode> mAttack;
    std::unique_ptr<DControlFloatNode> mRelease;
    std::unique_ptr<DControlFloatNode> mThreshold;
    std::unique_ptr<DControlFloatNode> mRatio;
    std::unique_ptr<DControlFloatNode> mMeter;
    std::unique_ptr<TDSP::TLimiter> mLimiter;
    std::unique_ptr<TDSP::TBuffer> mEnvelope;
};

}  // namespace quillfen
