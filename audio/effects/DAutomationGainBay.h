#pragma once
// The first effect of a layer's chain: both channels scaled by the square of an automation curve
// drawn against the riff's transport (value 1 is unity, 0.5 about -12 dB). The curve is a step
// curve; a key that falls inside a block starts its step at that sample, and the step is
// smoothed by a 100 Hz one-pole low-pass.
//
// Threads: EffectProcess on the audio thread reads the keys with one try of their lock; a block in
// which an editor holds it keeps the previous block's gains.

#include <memory>

#include "audio/effects/DEffectBay.h"
#include "audio/graph/DControlAutoFloatNode.h"
#include "dsp/TFirstOrderFilter.h"

namespace quillfen {

class DAutomationGainBay : public DEffectBay {
public:
    explicit DAutomationGainBay(const DString& name);
    // A fresh automation node with the same range and default; the keys are not copied.
    DAutomationGainBay(const DAutomationGainBay& other);
    ~DAutomationGainBay() override;

    DAutomationGainBay* Clone() const override { return new DAutomationGainBay(*this); }
    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;
    void TransportNodeChanged() override;

    DControlAutoFloatNode& Automation() { return *mAutomation; }

private:
    void Build();

    std::unique_ptr<DControlAutoFloatNode> mAutomation;
    std::unique_ptr<TDSP::TBuffer> mGain;
    std::unique_ptr<TDSP::TFirstOrderFilter> mSmoothing;
    float mRate = 44100.0f;
    float mCur = 1.0f;
    float mNext = 1.0f;
};

}  // namespace quillfen
