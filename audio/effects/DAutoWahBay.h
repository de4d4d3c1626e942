#pragma once
// A resonant two-stage filter (low-, band- or high-pass) swept over the stereo signal by the
// playing's loudness ("envelope"), a fixed position ("manual") or a step sequencer of four, six or
// eight steps clocked by the riff's transport ("sequence"), followed by a soft saturator.
// Sequencer steps are block-quantised: a step advances at the first block whose ticks pass the
// step length, and the rest of that block's ticks are dropped.
//
// Threads: the audio thread reads the modes from copies kept by the notices (string nodes lock)
// and shows the running step through a prepared call that sets "stepindicator" on the
// application looper.

#include <array>
#include <atomic>
#include <memory>

#include "audio/effects/DEffectBay.h"
#include "audio/graph/DControlTempoSyncNode.h"
#include "dsp/TEnvelopeDetector.h"
#include "dsp/TFirstOrderFilter.h"
#include "dsp/TLookupTable.h"
#include "dsp/TParametricFilter.h"
#include "dsp/TWaveShaper.h"

namespace quillfen {

class DAutoWahBay : public DEffectBay {
public:
    enum FilterMode { kLowpass, kBandpass, kHighpass };
    enum ControlMode { kSequence, kEnvelope, kManual };

    explicit DAutoWahBay(const DString& name);
    ~DAutoWahBay() override;

    DAutoWahBay* Clone() const override { return nullptr; }
    void Notify(DMessagePtr message) override;
    // The step positions and the running step never mark the song modified.
    void SetChangeTracking(bool on) override;
    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectSetFrameCount(uint32_t frames) override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;
    void TransportNodeChanged() override;

    DControlTempoSyncNode& Speed() { return *mSpeed; }
    DControlFloatNode& Bandwidth() { return *mBandwidth; }
    DControlFloatNode& Range() { return *mRange; }
    DControlFloatNode& Sensitivity() { return *mSensitivity; }
    DControlFloatNode& Step(int i) { return *mSeq[size_t(i)]; }
    DControlStringNode& FilterModeNode() { return *mFilterMode; }
    DControlStringNode& ControlModeNode() { return *mControlMode; }
    DControlStringNode& StepIndicator() { return *mStepIndicator; }
    DControlStringNode& Steps() { return *mSteps; }
    int StepIndex() const { return mStep.load(); }
    // The base frequency of the sweep for a filter mode and range.
    static float BaseFrequency(int filterMode, float range) {
        return filterMode == kBandpass ? 50.0f + 350.0f * range * range
                                       : 50.0f + 150.0f * range * range;
    }
    // The first stage's cutoffs of the last block (for checks of the sweep law).
    const TDSP::TBuffer* Cutoffs() const { return mControl.get(); }

private:
    void ShowStep(DMessagePtr);

    std::unique_ptr<DControlTempoSyncNode> mSpeed;
    std::unique_ptr<DControlFloatNode> mBandwidth;
    std::unique_ptr<DControlFloatNode> mRange;
    std::unique_ptr<DControlFloatNode> mSensitivity;
    std::array<std::unique_ptr<DControlFloatNode>, 8> mSeq;
    std::unique_ptr<DControlStringNode> mFilterMode;
    std::unique_ptr<DControlStringNode> mControlMode;
    std::unique_ptr<DControlStringNode> mStepIndicator;
    std::unique_ptr<DControlStringNode> mSteps;
    std::atomic<int> mFilter{kLowpass};
    std::atomic<int> mControlModeValue{kEnvelope};
    std::atomic<int> mStepCount{2};
    std::atomic<int> mStep{0};
    // Whether the indicator shows a step (it shows "0" outside the sequence mode).
    std::atomic<bool> mShowStep{false};
    int64_t mAccumulator = 0;
    float mRate = 44100.0f;
    std::unique_ptr<TDSP::TEnvelopeDetector> mFollower;
    std::unique_ptr<TDSP::TLookupTable> mExpander;
    std::array<std::unique_ptr<TDSP::TParametricFilter>, 4> mSweep;
    std::unique_ptr<TDSP::TParametricFilter> mSmoother;
    std::unique_ptr<TDSP::TBuffer> mControl;
    std::array<std::unique_ptr<TDSP::TBuffer>, 2> mScratch;
    std::array<std::unique_ptr<TDSP::TWaveShaper>, 2> mSaturators;
    std::unique_ptr<TDSP::TFirstOrderFilter> mHighpass;
    OffThreadCall mStepCall{this, Member(&DAutoWahBay::ShowStep), OffThreadCall::kReport};
};

}  // namespace quillfen
