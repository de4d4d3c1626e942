/*
 * Runs a low-frequency oscillator and uses it to modulate gain, a phaser, a delay pair or a filter
 * pair, depending on the current mode. The "effect" and "shape" texts arrive through Notify, which
 * stores the mode in an atomic and asks for a rebuild; EffectRebuild then sets up the delays and
 * the oscillators. EffectProcess reads the mode once per block, fills the first oscillator buffer
 * and lets one switch case turn it into output. Each case hands the raw oscillator value to
 * SendSweep, whose posted call later builds the meter notice.
 */
#include "audio/effects/DModulatorBay.h"

#include <initializer_list>

#include "dsp/TWaveShaper.h"

namespace quillfen {

namespace {

// The position of a name is its Mode number, so this order must follow the enum: "Phaser" at index
// 3 is kPhaser. The menu order set in Build is independent of it.
const char* const kEffects[] = {"Tremolo", "AutoPan",  "Flanger",  "Phaser",  "Chorus",
                                "Vibrato", "LPFilter", "BPFilter", "HPFilter"};
const char* const kShapes[] = {"Sine", "Square", "Triangle", "SawTooth", "RevSaw", "Random"};
// Paired by index with kShapes: "Random" at index 5 selects waveform 8. A new shape needs an entry
// in both tables and a larger loop bound in ApplyShape.
const int32_t kWaveforms[] = {0, 1, 2, 3, 4, 8};

int ModeOf(const DString& value) {
    for (int i = 0; i < 9; ++i)
        if (value == kEffects[i]) return i;
    // Notify takes -1 as an unknown name and keeps the mode it had.
    return -1;
}

// Nonzero just for the two modes that run the second oscillator through ChannelSweep; the others
// use the left one for both channels.
float PhaseOffset(int mode) {
    return mode == DModulatorBay::kAutoPan ? 0.5f : mode == DModulatorBay::kChorus ? 0.25f : 0.0f;
}

}  // namespace

DModulatorBay::DModulatorBay(const DString& name) : DEffectBay(name, "DModulatorBay") {
    Build(nullptr);
}

DModulatorBay::DModulatorBay(const DModulatorBay& other) : DEffectBay(other) { Build(&other); }

// Serves both constructors: a null other gives the default settings, otherwise the values are
// taken from the bay being copied.
void DModulatorBay::Build(const DModulatorBay* other) {
    mRange = std::make_unique<DControlFloatNode>("range", 0.2f, 1.0f, 0.6f, "range");
    mDepth = std::make_unique<DControlFloatNode>("depth", 0.2f, 1.0f, 0.6f, "depth");
    mSpeed = std::make_unique<DControlTempoSyncNode>("speed", 4000.0f, 50.0f, 500.0f);
    mSweepMeter = std::make_unique<DNode>("sweepmeter", "DNode");
    mEffect =
        std::make_unique<DControlStringNode>("effect", other ? other->mEffect->Value() : "Phaser");
    mEffect->SetChoices({"Phaser", "Tremolo", "Flanger", "Chorus", "Vibrato", "AutoPan", "LPFilter",
                         "BPFilter", "HPFilter"});
    mShape = std::make_unique<DControlStringNode>("shape", other ? other->mShape->Value() : "Sine");
    mShape->SetChoices({"Sine", "Square", "Triangle", "SawTooth", "RevSaw", "Random"});
    if (other) {
        mRange->SetValue(other->mRange->Value());
        mDepth->SetValue(other->mDepth->Value());
        mSpeed->SetValue(other->mSpeed->Value());
        // The mode is held apart from the effect node's text, so it has to be copied too;
        // otherwise a copied tremolo bay would start from the default kPhaser.
        mMode.store(other->mMode.load());
    }
    // The speed node stays disabled while there are no processing objects; EffectInit enables it
    // and EffectRelease disables it again.
    mSpeed->SetDisabled(true);
    AddNode(mRange.get(), false);
    AddNode(mDepth.get(), false);
    AddNode(mSpeed.get(), false);
    AddNode(mSweepMeter.get(), false);
    AddNode(mEffect.get(), true);
    AddNode(mShape.get(), true);
    AddAudioPorts("channel1");
    AddAudioPorts("channel2");
}

DModulatorBay::~DModulatorBay() { Shutdown(); }

void DModulatorBay::Notify(DMessagePtr message) {
    if (message) {
        DString text;
        if (message->FindString(mEffect->Path(), text)) {
            const int mode = ModeOf(text);
            // Stored even while the bay is inactive, so that a later EffectInit sets up the
            // oscillators and delays for the right mode.
            if (mode >= 0) mMode.store(mode);
            if (IsActive()) RequestRebuild();
        } else if (message->FindString(mShape->Path(), text) && IsActive()) {
            RequestRebuild();
        }
    }
    DEffectBay::Notify(message);
}

void DModulatorBay::ApplyShape() {
    // The oscillators are created and released together, so testing the first covers both.
    if (!mOscillators[0]) return;
    const DString shape = mShape->Value();
    for (int i = 0; i < 6; ++i) {
        if (shape != kShapes[i]) continue;
        for (auto& oscillator : mOscillators) oscillator->SetType(kWaveforms[i]);
    }
    // The offset is taken from the left oscillator's present phase, so the stereo spacing is right
    // again after a change of shape or mode, wherever the cycle stands.
    mOscillators[1]->SetPhase(mOscillators[0]->GetPhase() + PhaseOffset(mMode.load()));
}

// Sets what the delay modes keep between blocks. Modes that do not use the delays leave them
// untouched, since choosing a delay mode later runs this again.
void DModulatorBay::ConfigureDelays() {
    if (!mDelays[0]) return;
    const int mode = mMode.load();
    for (auto& delay : mDelays) {
        if (mode == kFlanger) {
            delay->SetShaper(TDSP::CreateTTapeShaper(0.75f, 0.2f, ""));
            // Just a starting value: EffectProcess sets the flanger's feedback from the depth in
            // every block. For chorus and vibrato the feedback set here is the one that stays.
            delay->SetFeedback(-0.05f);
        } else if (mode == kChorus) {
            delay->SetShaper(nullptr);
            delay->SetFeedback(-0.4f);
        } else if (mode == kVibrato) {
            delay->SetShaper(nullptr);
            delay->SetFeedback(0.0f);
        }
    }
}

void DModulatorBay::EffectRebuild() {
    ConfigureDelays();
    ApplyShape();
}

// Callers pass raw oscillator values, so they must read them before scaling the buffer in place.
void DModulatorBay::SendSweep(float left, float right) {
    mSweep[0].store(mRange->Value(), std::memory_order_relaxed);
    mSweep[1].store(mDepth->Value(), std::memory_order_relaxed);
    mSweep[2].store(left, std::memory_order_relaxed);
    mSweep[3].store(right, std::memory_order_relaxed);
    mSweepCall.Post();
}

// Reads the atomics when the call runs, not when it was posted, so a late notice carries the
// newest values. Each value is keyed by the meter's path plus a suffix.
void DModulatorBay::SendSweepNotice(DMessagePtr) {
    auto notice = DMessage::Make(kValueMessage);
    const DString path = mSweepMeter->Path();
    const char* keys[] = {".range", ".depth", ".leftValue", ".rightValue"};
    for (int i = 0; i < 4; ++i) notice->AddFloat(path + keys[i], mSweep[i].load());
    mSweepMeter->SendToTargets(notice);
}

void DModulatorBay::EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr) {
    for (size_t c = 0; c < 2; ++c) {
        mPhasers[c] = TDSP::CreateTPhaser("Phaser");
        mOscillators[c] = TDSP::CreateTOscillator(0, 0.0f, 1.0f, "");
        mDelays[c] = TDSP::CreateTDelayEffect(samplingRate, 50.0f, "");
        mFilters[c] = TDSP::CreateTParametricFilter(samplingRate, "");
        mOscBuffers[c] = TDSP::CreateTBuffer(uint32_t(maxFrames), samplingRate, "OscBuffer");
    }
    // Both calls do nothing without objects, so they come after the loop. They are needed because
    // new oscillators start with type 0 and new delays know nothing of the mode.
    ApplyShape();
    ConfigureDelays();
    SendSweep(0.0f, 0.0f);
    mSpeed->SetDisabled(false);
    mSpeed->Resync();
}

void DModulatorBay::EffectRelease(DMessagePtr) {
    for (size_t c = 0; c < 2; ++c) {
        mPhasers[c].reset();
        mOscillators[c].reset();
        mDelays[c].reset();
        mFilters[c].reset();
        mOscBuffers[c].reset();
    }
    SendSweep(0.0f, 0.0f);
    mSpeed->SetDisabled(true);
}

void DModulatorBay::EffectReset() {
    if (!mOscillators[0]) return;
    for (size_t c = 0; c < 2; ++c) {
        mPhasers[c]->Reset();
        mDelays[c]->Reset();
        mOscillators[c]->Reset();
        mFilters[c]->Reset();
    }
    // Each oscillator was reset on its own, so the offset between them has to be set again.
    mOscillators[1]->SetPhase(mOscillators[0]->GetPhase() + PhaseOffset(mMode.load()));
    SendSweep(0.0f, 0.0f);
}

void DModulatorBay::EffectSetFrameCount(uint32_t frames) {
    for (auto& buffer : mOscBuffers) buffer->Resize(frames);
}

void DModulatorBay::SetChangeTracking(bool on) {
    for (DNode* node : std::initializer_list<DNode*>{mRange.get(), mDepth.get(), mSpeed.get(),
                                                     mEffect.get(), mShape.get()})
        node->SetChangeTracking(on);
    SwitchNode().SetChangeTracking(on);
}

void DModulatorBay::TransportNodeChanged() { mSpeed->Attach(mSpeed.get(), Transport()); }

// Callers must handle channel 0 first and change m only after the call: channel 1 overwrites the
// left oscillator's values in the same buffer.
float DModulatorBay::ChannelSweep(size_t channel, float frequency, TDSP::TBuffer& m) {
    // The left oscillator has filled the buffer already; the right one runs only in the stereo
    // modes, so its phase offset holds from the moment ApplyShape set it.
    if (channel == 1) {
        mOscillators[1]->SetFrequency(frequency);
        mOscillators[1]->Generate(m);
    }
    return m[0];
}

void DModulatorBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                                  TDSP::TBuffer* const*, int32_t, int32_t, uint32_t n, int32_t) {
    const float range = mRange->Value();
    const float depth = mDepth->Value();
    // Turns a period in milliseconds into a frequency: 500 gives 2 Hz.
    const float f = 1000.0f / mSpeed->Value();
    TDSP::TBuffer& m = *mOscBuffers[0];
    TDSP::TBuffer& work = *mOscBuffers[1];
    if (m.Size() != n) m.Resize(n);
    if (work.Size() != n) work.Resize(n);
    mOscillators[0]->SetFrequency(f);
    mOscillators[0]->Generate(m);
    const int mode = mMode.load(std::memory_order_relaxed);
    switch (mode) {
        case kTremolo:
            SendSweep(m[0], m[0]);
            // The gain becomes 1 - depth * m: with depth 0.6, an oscillator value of 0 leaves the
            // gain at 1 and a value of 1 lowers it to 0.4.
            m.MultiplyAdd(-depth, 1.0f);
            for (size_t c = 0; c < 2; ++c) outputs[c]->Multiply(*inputs[c], m);
            break;
        case kAutoPan: {
            float v[2];
            for (size_t c = 0; c < 2; ++c) {
                v[c] = ChannelSweep(c, f, m);
                m.MultiplyAdd(-depth, 1.0f);
                outputs[c]->Multiply(*inputs[c], m);
            }
            SendSweep(v[0], v[1]);
            break;
        }
        case kPhaser:
            SendSweep(m[0], m[0]);
            // Both channels follow one sweep, so one phaser runs them side by side.
            mPhasers[0]->SetWetLevel(depth);
            // The upper end moves with the range: 0.6 gives 80 to 200.
            mPhasers[0]->SetRange(80.0f, 80.0f + 200.0f * range);
            work.Copy(m);
            mPhasers[0]->ProcessStereo(*inputs[0], *inputs[1], work, *outputs[0], *outputs[1]);
            break;
        case kFlanger:
            SendSweep(m[0], m[0]);
            for (size_t c = 0; c < 2; ++c) {
                // Dividing by the frequency makes the delay grow with the period: range 0.6 at 2
                // Hz gives 0.9, at 1 Hz 1.8.
                mDelays[c]->SetDelayTime(3.0f * range / f);
                // Depth 0.6 gives -0.59 and depth 1 gives -0.95, so the magnitude stays below 1
                // over the node's range.
                mDelays[c]->SetFeedback(-0.05f - 0.9f * depth);
                mDelays[c]->SetMix(0.5f);
            }
            // Both channels follow one sweep: their delays run side by side.
            mDelays[0]->ProcessPair(*mDelays[1], *inputs[0], *inputs[1], m, *outputs[0],
                                    *outputs[1]);
            break;
        case kChorus: {
            float v[2];
            for (size_t c = 0; c < 2; ++c) {
                v[c] = ChannelSweep(c, f, m);
                mDelays[c]->SetDelayTime(8.0f * range / f);
                mDelays[c]->SetMix(depth);
                mDelays[c]->Process(*inputs[c], m, *outputs[c]);
            }
            SendSweep(v[0], v[1]);
            break;
        }
        case kVibrato:
            SendSweep(m[0], m[0]);
            for (size_t c = 0; c < 2; ++c) {
                mDelays[c]->SetDelayTime(8.0f * range / f);
                // Fully wet, unlike the chorus, where depth sets the mix.
                mDelays[c]->SetMix(1.0f);
            }
            mDelays[0]->ProcessPair(*mDelays[1], *inputs[0], *inputs[1], m, *outputs[0],
                                    *outputs[1]);
            break;
        default:
            SendSweep(m[0], m[0]);
            // Maps the oscillator to the filter sweep: with range and depth at 0.6, m becomes 1280
            // * m + 220, so 0 gives 220 and 1 gives 1500.
            m.MultiplyAdd(1800.0f * range + 200.0f, 200.0f * depth + 100.0f);
            // Both channels follow one sweep: their filters run side by side.
            if (mode == kLowpass)
                mFilters[0]->LowpassModulatedPair(*mFilters[1], m, 2.0f, *inputs[0], *inputs[1],
                                                  *outputs[0], *outputs[1]);
            else if (mode == kBandpass)
                mFilters[0]->BandpassModulatedPair(*mFilters[1], m, 2.0f, *inputs[0], *inputs[1],
                                                   *outputs[0], *outputs[1]);
            else
                mFilters[0]->HighpassModulatedPair(*mFilters[1], m, 2.0f, *inputs[0], *inputs[1],
                                                   *outputs[0], *outputs[1]);
            break;
    }
}

}  // namespace quillfen
