/*
 * Turns the control nodes into a per-sample cutoff curve in mControl and runs both channels
 * through the filters with it. Notify copies the string modes into atomics; EffectProcess reads
 * those and the float nodes, fills mControl in one of three ways, scales it to frequencies and
 * passes it to the filter stages and then the saturators. EffectInit must run before EffectProcess
 * and EffectSetFrameCount, which use its objects unchecked, and EffectRelease frees them. The step
 * index travels the other way: processing stores it and posts mStepCall, and ShowStep writes it to
 * the indicator node.
 */
#include "audio/effects/DAutoWahBay.h"

#include <initializer_list>

#include "audio/graph/DPPQConverter.h"

namespace quillfen {

namespace {

// The position in the list becomes the stored mode number, so callers must list names in the order
// of the matching enum. Text that matches none gives the fallback.
int IndexOf(const DString& value, std::initializer_list<const char*> names, int otherwise) {
    int i = 0;
    for (const char* name : names) {
        if (value == name) return i;
        ++i;
    }
    return otherwise;
}

}  // namespace

DAutoWahBay::DAutoWahBay(const DString& name)
    : DEffectBay(name, "DAutoWahBay"),
      mSpeed(std::make_unique<DControlTempoSyncNode>("speed", 500.0f, 20.0f, 100.0f)),
      mBandwidth(std::make_unique<DControlFloatNode>("bandwidth", 1.5f, 3.5f, 2.5f, "Q")),
      mRange(std::make_unique<DControlFloatNode>("range", 0.0f, 1.0f, 0.5f, "Range")),
      mSensitivity(
          std::make_unique<DControlFloatNode>("sensitivity", 0.2f, 1.0f, 0.6f, "Sensitivity")),
      mFilterMode(std::make_unique<DControlStringNode>("filtermode", "lp")),
      mControlMode(std::make_unique<DControlStringNode>("controlmode", "envelope")),
      mStepIndicator(std::make_unique<DControlStringNode>("stepindicator", "0")),
      mSteps(std::make_unique<DControlStringNode>("steps", "eight")) {
    // The nodes added with true are the ones whose paths Notify checks; the float values are read
    // afresh in each block instead.
    AddNode(mSpeed.get(), false);
    AddNode(mBandwidth.get(), false);
    AddNode(mRange.get(), false);
    AddNode(mSensitivity.get(), false);
    for (size_t i = 0; i < 8; ++i) {
        // The defaults form a rising staircase: seq0 starts at 0, seq3 at 0.3 and seq7 at 0.7.
        mSeq[i] = std::make_unique<DControlFloatNode>("seq" + DString(long(i)), 0.0f, 1.0f,
                                                      0.1f * float(i), "Position");
        AddNode(mSeq[i].get(), false);
    }
    mFilterMode->SetChoices({"lp", "bp", "hp"});
    mControlMode->SetChoices({"sequence", "envelope", "manual"});
    mStepIndicator->SetChoices({"1", "2", "3", "4", "5", "6", "7", "8"});
    mSteps->SetChoices({"four", "six", "eight"});
    AddNode(mFilterMode.get(), true);
    AddNode(mControlMode.get(), true);
    AddNode(mStepIndicator.get(), false);
    AddNode(mSteps.get(), true);
    // The speed node stays disabled until EffectInit enables it, and EffectRelease disables it
    // again.
    mSpeed->SetDisabled(true);
    AddAudioPorts("channel1");
    AddAudioPorts("channel2");
}

// Shutdown is called here because in the base destructor this class's members are already gone and
// virtual calls no longer reach its overrides.
DAutoWahBay::~DAutoWahBay() { Shutdown(); }

void DAutoWahBay::Notify(DMessagePtr message) {
    DString text;
    if (message && message->FindString(mControlMode->Path(), text)) {
        const int mode = IndexOf(text, {"sequence", "envelope", "manual"}, kSequence);
        mControlModeValue.store(mode);
        // Leaving the sequence mode clears the flag before posting, so ShowStep puts the indicator
        // back to "0". Entering it sets nothing: the indicator waits for the first step advance.
        if (text != "sequence") {
            mShowStep.store(false);
            mStepCall.Post();
        }
    } else if (message && message->FindString(mFilterMode->Path(), text)) {
        mFilter.store(IndexOf(text, {"lp", "bp", "hp"}, kLowpass));
    } else if (message && message->FindString(mSteps->Path(), text)) {
        // Stored as 0, 1 or 2 for four, six or eight steps; unknown text gives -1, which is raised
        // to 0 and so means four.
        mStepCount.store(std::max(0, IndexOf(text, {"four", "six", "eight"}, -1)));
    }
    DEffectBay::Notify(message);
}

// Reads the flag and the index when it runs, not when it was posted, so a late call shows the
// newest step.
void DAutoWahBay::ShowStep(DMessagePtr) {
    if (mShowStep.load())
        mStepIndicator->SelectIndex(mStep.load());
    else
        mStepIndicator->SetValue("0");
}

void DAutoWahBay::EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr) {
    const uint32_t frames = uint32_t(maxFrames);
    mRate = samplingRate;
    mControl = TDSP::CreateTBuffer(frames, samplingRate, "envelope");
    for (size_t c = 0; c < 2; ++c) {
        mScratch[c] = TDSP::CreateTBuffer(frames, samplingRate, "temp");
        mSaturators[c] = TDSP::CreateTTapeShaper(1.0f, 0.2f, "");
    }
    mHighpass = TDSP::CreateTFirstOrderFilter("");
    mSmoother = TDSP::CreateTParametricFilter(samplingRate, "seqFilter");
    mFollower = TDSP::CreateTEnvelopeDetector(150.0f, 40.0f, 0.0f, "TEnvelopeDetector");
    for (auto& filter : mSweep) filter = TDSP::CreateTParametricFilter(samplingRate, "filter");
    // The expander's curve is a straight line, filled with ones and then ramped from 0 to 1 over
    // 256 entries.
    auto shape = TDSP::CreateTBuffer(256, 0.0f, "linearShape");
    shape->Set(1.0f);
    shape->Ramp(0.0f, 1.0f);
    mExpander = TDSP::CreateTLookupTable(shape.get(), 0.0f, 0.05f, 1, "EnvelopeExpander");
    mSpeed->SetDisabled(false);
    mSpeed->Resync();
}

void DAutoWahBay::EffectRelease(DMessagePtr) {
    mControl.reset();
    for (size_t c = 0; c < 2; ++c) {
        mScratch[c].reset();
        mSaturators[c].reset();
    }
    mHighpass.reset();
    mSmoother.reset();
    mFollower.reset();
    mExpander.reset();
    for (auto& filter : mSweep) filter.reset();
    mSpeed->SetDisabled(true);
}

// The pointers are null before EffectInit and after EffectRelease, hence the checks. The step
// index and the tick count are cleared too, so the sequence restarts from its first step.
void DAutoWahBay::EffectReset() {
    if (mSmoother) mSmoother->Reset();
    if (mFollower) mFollower->Reset();
    for (auto& filter : mSweep)
        if (filter) filter->Reset();
    for (auto& saturator : mSaturators)
        if (saturator) saturator->Reset();
    if (mHighpass) mHighpass->Reset();
    mStep.store(0);
    mAccumulator = 0;
    // A reset runs on the audio thread (a riff resets its tree when it starts): the indicator
    // node allocates and locks, so it is set off the thread.
    mStepCall.Post();
}

void DAutoWahBay::EffectSetFrameCount(uint32_t frames) {
    mControl->Resize(frames);
    for (auto& scratch : mScratch) scratch->Resize(frames);
}

// The base version is not called, so just the nodes listed here and the switch node follow the
// flag.
void DAutoWahBay::SetChangeTracking(bool on) {
    for (DNode* node : std::initializer_list<DNode*>{mSpeed.get(), mSteps.get(), mFilterMode.get(),
                                                     mControlMode.get(), mBandwidth.get(),
                                                     mRange.get(), mSensitivity.get()})
        node->SetChangeTracking(on);
    SwitchNode().SetChangeTracking(on);
}

void DAutoWahBay::TransportNodeChanged() { mSpeed->Attach(mSpeed.get(), Transport()); }

void DAutoWahBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                                TDSP::TBuffer* const*, int32_t, int32_t, uint32_t n, int32_t) {
    const float q = mBandwidth->Value();
    const float r = mRange->Value();
    const float s = mSensitivity->Value();
    TDSP::TBuffer& e = *mControl;
    // Sweep depth: the cutoff is f * (1 + d * e). It stays 4 for the manual and sequence modes,
    // and the envelope mode replaces it.
    float d = 4.0f;
    switch (mControlModeValue.load(std::memory_order_relaxed)) {
        case kManual:
            e.Set(1.0f);
            break;
        case kEnvelope: {
            // The sum's high-pass, the follower and the expander a sample at a time, so that
            // the first two recursions overlap: the samples of their block forms (the high-passed
            // sum left in the left output as they leave it).
            const float rate = outputs[0]->SamplingRate();
            // The stepper is a local copy of the filter's state with a freshly computed
            // coefficient; 0.5 stands in when the buffer has no positive rate, which avoids a
            // division by zero.
            TDSP::TFirstOrderFilter::Stepper highpass{
                TDSP::TFirstOrderFilter::CoefficientFor(rate > 0.0f ? 3000.0f / rate : 0.5f),
                mHighpass->MakeStepper().state};
            TDSP::TEnvelopeDetector::PeakStepper follower = mFollower->MakePeakStepper(rate);
            const TDSP::TLookupTable::BlockReader expander = mExpander->MakeBlockReader();
            const float* left = inputs[0]->Data();
            const float* right = inputs[1]->Data();
            float* sum = outputs[0]->Data();
            float* envelope = e.Data();
            for (uint32_t i = 0; i < n; ++i) {
                sum[i] = highpass.Highpass(left[i] + right[i]);
                envelope[i] = expander(follower(sum[i]));
            }
            // The loop advanced only the local steppers. Without handing their state back, the
            // next block would start from stale state and the envelope would jump at the block
            // boundary.
            mHighpass->Adopt(highpass);
            mFollower->Adopt(follower);
            // The square gives finer control at low sensitivity: 0.2 gives a depth of 2.56, the
            // default 0.6 gives 23.04 and 1.0 gives 64.
            d = 64.0f * s * s;
            break;
        }
        default: {
            DTransportNode* transport = Transport();
            const DPPQConverter fallback(120000, mRate);
            const DPPQConverter& clock =
                transport ? static_cast<const DPPQConverter&>(*transport) : fallback;
            // Step length in ticks, from milliseconds by way of samples: at 44100 Hz, 100 ms is
            // 4410 samples. It is worked out for each block, so a speed change also affects the
            // step in progress.
            const int64_t length = clock.ToPPQ(int64_t(mRate * mSpeed->Value() * 0.001f));
            // With no transport or a stopped one the block's own length is converted to ticks, so
            // the sequencer keeps stepping; otherwise it follows the transport's tick movement.
            mAccumulator += !transport || transport->IsStopped()
                                ? clock.ToPPQ(int64_t(n))
                                : int64_t(uint32_t(transport->TickDelta()));
            if (mAccumulator > length) {
                int step = mStep.load() + 1;
                // The limit is 4, 6 or 8 for stored counts 0, 1 and 2, which keeps the index
                // inside mSeq. Testing with >= also wraps an index left too high by a change from
                // eight to four steps: from step 6, 7 >= 4 gives 0.
                if (step >= 2 * mStepCount.load() + 4) step = 0;
                // The index is stored before the flag and the post, so the indicator call finds
                // the new step.
                mStep.store(step);
                mShowStep.store(true);
                mStepCall.Post();
                mAccumulator = 0;
            }
            const float p = mSeq[size_t(mStep.load())]->Value();
            // Squared and scaled to 0..4: with depth 4, a position of 0 leaves the base frequency
            // and 1 gives 17 times it. The 20 Hz low-pass then turns the jumps between steps into
            // glides.
            mScratch[0]->Set(4.0f * p * p);
            mSmoother->Lowpass(20.0f, 1.0f, *mScratch[0], e);
            break;
        }
    }
    const int filter = mFilter.load(std::memory_order_relaxed);
    const float f = BaseFrequency(filter, r);
    // Turns the 0-based control into cutoffs in place. In manual mode with low-pass and range 0.5,
    // f is 87.5, so each sample becomes 87.5 * 4 + 87.5 = 437.5.
    e.MultiplyAdd(f * d, f);
    // Both channels follow one sweep, the second stage at 1.2 times the first's cutoffs: the
    // two stages' left and right filters run side by side in one pass.
    using Sweep = TDSP::TParametricFilter::Sweep;
    const Sweep first = filter == kBandpass  ? Sweep::kBandpass
                        : filter == kLowpass ? Sweep::kLowpass
                                             : Sweep::kHighpass;
    // Band-pass mode is a band-pass followed by a low-pass; the other two modes use the same type
    // in both stages.
    const Sweep second = filter == kHighpass ? Sweep::kHighpass : Sweep::kLowpass;
    mSweep[0]->ModulatedPairsInSeries(first, *mSweep[1], *mSweep[2], *mSweep[3], second, e, 1.2f, q,
                                      *inputs[0], *inputs[1], *mScratch[0], *mScratch[1],
                                      *outputs[0], *outputs[1]);
    // The saturators come last and work in place, so they also shape the peaks that the resonant
    // filters add.
    TDSP::TWaveShaper::ProcessPairInPlace(*mSaturators[0], *outputs[0], *mSaturators[1],
                                          *outputs[1]);
}

}  // namespace quillfen
