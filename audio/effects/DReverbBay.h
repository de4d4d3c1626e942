#pragma once
// A room reverb: the stereo input summed to mono, optionally saturated, delayed by a short
// pre-delay, convolved with a fixed early-reflection response, coloured by one filter and fed into
// two four-line feedback delay networks (one per output) whose decay follows "size" (seconds to
// fall 60 dB) and whose damping follows "damping". Five room types differ in pre-delay, filter,
// response and saturation; "None" passes the input.
//
// Threads: a room, size or damping change reprograms the networks and rebuilds the convolver off
// the audio thread with the gate held (it allocates); the old room's tail rings on through the new
// settings. "mix" is read on the audio thread each block.

#include <memory>

#include "audio/effects/DEffectBay.h"
#include "dsp/TBiquadFilter.h"
#include "dsp/TConvolver.h"
#include "dsp/TDelay.h"
#include "dsp/TFeedbackDelayNetwork.h"
#include "dsp/TWaveShaper.h"

namespace quillfen {

class DReverbBay : public DEffectBay {
public:
    static constexpr uint32_t kImpulseLength = 511;
    static constexpr int64_t kTail = 44100;

    explicit DReverbBay(const DString& name);
    DReverbBay(const DReverbBay& other);
    ~DReverbBay() override;

    DReverbBay* Clone() const override { return new DReverbBay(*this); }
    void Notify(DMessagePtr message) override;
    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectSetFrameCount(uint32_t frames) override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;
    int64_t EffectTail() override { return kTail; }
    void SetMix(float value) { mMix->SetValue(value); }

    DControlStringNode& Type() { return *mType; }
    DControlFloatNode& Mix() { return *mMix; }
    DControlFloatNode& Size() { return *mSize; }
    DControlFloatNode& DampingNode() { return *mDamping; }
    // What the networks are set to (for checks of the decay and damping laws).
    float LineGain(int network, int line) const { return mLineGains[network][line]; }
    float DampingFrequency(int line) const { return mDampingFrequencies[line]; }
    float PreDelay() const { return mPreDelay; }
    // The two fixed early-reflection responses (0: A, 1: B).
    static const double* Impulse(int which);

protected:
    void EffectRebuild() override;

private:
    void Build(const DReverbBay* other);
    void ConfigureType();
    void UpdateDecay();
    void UpdateDamping();

    std::unique_ptr<DControlStringNode> mType;
    std::unique_ptr<DControlFloatNode> mMix;
    std::unique_ptr<DControlFloatNode> mSize;
    std::unique_ptr<DControlFloatNode> mDamping;
    uint32_t mBlock = 0;
    float mRate = 0.0f;
    float mPreDelay = 0.0f;
    bool mBypass = false;
    float mLineGains[2][4] = {};
    float mDampingFrequencies[4] = {};
    std::unique_ptr<TDSP::TDelay> mPreDelayLine;
    std::unique_ptr<TDSP::TBiquadFilter> mFilter;
    std::unique_ptr<TDSP::TBuffer> mWork;
    // Lines 0-3 the left room, 4-7 the right.
    std::unique_ptr<TDSP::TFeedbackDelayNetwork> mNetwork;
    std::unique_ptr<TDSP::TConvolver> mConvolver;
    std::unique_ptr<TDSP::TWaveShaper> mSaturator;
};

}  // namespace quillfen
