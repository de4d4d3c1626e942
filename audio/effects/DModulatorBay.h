#pragma once
// One low-frequency oscillator (two for the stereo modes) driving one of nine modulation effects:
// phaser, tremolo, flanger, chorus, vibrato, auto-pan, or a swept low-, band- or high-pass filter.
// The sweep meter reports the oscillator to the panel as a notice of four values (range, depth,
// left and right oscillator value).
//
// Threads: a change of "effect" or "shape" reprograms the oscillators and delay effects off the
// audio thread (installing a flanger's saturators allocates); the mode itself is switched at once.
// The audio thread keeps the meter's values in atomics and posts one prepared call that sends the
// notice from the application looper, so it never allocates a notice itself.

#include <array>
#include <atomic>
#include <memory>

#include "audio/effects/DEffectBay.h"
#include "audio/graph/DControlTempoSyncNode.h"
#include "dsp/TDelayEffect.h"
#include "dsp/TOscillator.h"
#include "dsp/TParametricFilter.h"
#include "dsp/TPhaser.h"

namespace quillfen {

class DModulatorBay : public DEffectBay {
public:
    enum Mode {
        kTremolo,
        kAutoPan,
        kFlanger,
        kPhaser,
        kChorus,
        kVibrato,
        kLowpass,
        kBandpass,
        kHighpass
    };

    explicit DModulatorBay(const DString& name);
    DModulatorBay(const DModulatorBay& other);
    ~DModulatorBay() override;

    DModulatorBay* Clone() const override { return new DModulatorBay(*this); }
    void Notify(DMessagePtr message) override;
    // The sweep meter never marks the song modified.
    void SetChangeTracking(bool on) override;
    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectSetFrameCount(uint32_t frames) override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;
    void TransportNodeChanged() override;

    DControlFloatNode& Range() { return *mRange; }
    DControlFloatNode& Depth() { return *mDepth; }
    DControlTempoSyncNode& Speed() { return *mSpeed; }
    DNode& SweepMeter() { return *mSweepMeter; }
    DControlStringNode& Effect() { return *mEffect; }
    DControlStringNode& Shape() { return *mShape; }
    int ModeNumber() const { return mMode.load(); }
    const TDSP::TDelayEffect* DelayEffect(int channel) const {
        return mDelays[size_t(channel)].get();
    }
    const TDSP::TOscillator* Oscillator(int channel) const {
        return mOscillators[size_t(channel)].get();
    }

protected:
    void EffectRebuild() override;

private:
    void Build(const DModulatorBay* other);
    void ApplyShape();
    void ConfigureDelays();
    // Fills m with a channel's oscillator in the stereo modes; answers its first value.
    float ChannelSweep(size_t channel, float frequency, TDSP::TBuffer& m);
    // Audio thread: keeps the values and asks the application looper to send them.
    void SendSweep(float left, float right);
    void SendSweepNotice(DMessagePtr);

    std::unique_ptr<DControlFloatNode> mRange;
    std::unique_ptr<DControlFloatNode> mDepth;
    std::unique_ptr<DControlTempoSyncNode> mSpeed;
    std::unique_ptr<DNode> mSweepMeter;
    std::unique_ptr<DControlStringNode> mEffect;
    std::unique_ptr<DControlStringNode> mShape;
    std::atomic<int> mMode{kPhaser};
    std::array<std::unique_ptr<TDSP::TPhaser>, 2> mPhasers;
    std::array<std::unique_ptr<TDSP::TOscillator>, 2> mOscillators;
    std::array<std::unique_ptr<TDSP::TDelayEffect>, 2> mDelays;
    std::array<std::unique_ptr<TDSP::TParametricFilter>, 2> mFilters;
    std::array<std::unique_ptr<TDSP::TBuffer>, 2> mOscBuffers;
    std::atomic<float> mSweep[4] = {};
    OffThreadCall mSweepCall{this, Member(&DModulatorBay::SendSweepNotice), OffThreadCall::kReport};
};

}  // namespace quillfen
