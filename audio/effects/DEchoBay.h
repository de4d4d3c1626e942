#pragma once
// A four-tap stereo echo on a four-line feedback delay network: lines 0 and 1 take the left
// input, 2 and 3 the right; lines 0 and 3 repeat into themselves, 1 and 2 feed each other
// inverted so their echoes bounce between the channels. Each line has its own time (free or
// tempo-synced) and input level; feedback and damping are shared; "mix" is a control signal.
//
// Threads: a change of any line setting reprograms the network off the audio thread with the gate
// held (the damping filters are created there); the audio thread reads only "mix" and the tail.

#include <array>
#include <memory>

#include "audio/effects/DEffectBay.h"
#include "audio/graph/DControlTempoSyncNode.h"
#include "dsp/TFeedbackDelayNetwork.h"

namespace quillfen {

class DEchoBay : public DEffectBay {
public:
    explicit DEchoBay(const DString& name);
    DEchoBay(const DEchoBay& other);
    ~DEchoBay() override;

    DEchoBay* Clone() const override { return new DEchoBay(*this); }
    void Notify(DMessagePtr message) override;
    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectSetFrameCount(uint32_t frames) override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;
    int64_t EffectTail() override;
    void TransportNodeChanged() override;

    DControlFloatNode& Feedback() { return *mFeedback; }
    DControlFloatNode& Damping() { return *mDamping; }
    DControlFloatNode& Level(int i) { return *mLevel[size_t(i)]; }
    DControlTempoSyncNode& Delay(int i) { return *mDelay[size_t(i)]; }
    const TDSP::TFeedbackDelayNetwork* Network() const { return mNetwork.get(); }
    // Dry and wet gains for a mix value: both 1 at 0.5, dry alone at 0, wet alone at 1.
    static float DryGain(float mix) { return mix <= 0.5f ? 1.0f : 2.0f - 2.0f * mix; }
    static float WetGain(float mix) { return mix < 0.5f ? 2.0f * mix : 1.0f; }

protected:
    void EffectRebuild() override { UpdateNetwork(); }

private:
    void Build(const DEchoBay* other);
    void UpdateNetwork();
    void EnableDelays(bool on);

    std::unique_ptr<DControlFloatNode> mFeedback;
    std::unique_ptr<DControlFloatNode> mDamping;
    std::array<std::unique_ptr<DControlFloatNode>, 4> mLevel;
    std::array<std::unique_ptr<DControlTempoSyncNode>, 4> mDelay;
    std::unique_ptr<TDSP::TFeedbackDelayNetwork> mNetwork;
};

}  // namespace quillfen
