/*
 * Limits a stereo pair with one shared limiter, so both channels are processed in a single linked
 * pass. The constructors create four setting nodes and a meter and register them with the bay.
 * While the bay is active, a notice for a setting asks for a rebuild, and EffectRebuild copies the
 * node values into the limiter that EffectInit made. EffectProcess needs the limiter and envelope
 * from EffectInit, and publishes the meter after each block.
 */
#include "audio/effects/DLimiterBay.h"

namespace quillfen {

DLimiterBay::DLimiterBay(const DString& name)
    : DEffectBay(name, "DLimiterBay"),
      mAttack(std::make_unique<DControlFloatNode>("attack", 0.01f, 40.0f, 5.0f, "mS")),
      mRelease(std::make_unique<DControlFloatNode>("release", 20.0f, 1000.0f, 250.0f, "mS")),
      mThreshold(std::make_unique<DControlFloatNode>("threshold", -0.1f, -10.0f, -4.0f, "dB")),
      mRatio(std::make_unique<DControlFloatNode>("ratio", 2.0f, 10.0f, 4.5f, "ratio")),
      // Pooled: the audio thread sets it every block without allocating a notice.
      mMeter(
          std::make_unique<DControlFloatNode>("meter", 0.0f, 1000000.0f, 1.0f, "reduction", true)) {
    Build();
}

DLimiterBay::DLimiterBay(const DLimiterBay& other)
    : DEffectBay(other),
      mAttack(std::make_unique<DControlFloatNode>(*other.mAttack)),
      mRelease(std::make_unique<DControlFloatNode>(*other.mRelease)),
      mThreshold(std::make_unique<DControlFloatNode>(*other.mThreshold)),
      mRatio(std::make_unique<DControlFloatNode>(*other.mRatio)),
      mMeter(std::make_unique<DControlFloatNode>(*other.mMeter)) {
    Build();
}

void DLimiterBay::Build() {
    AddNode(mAttack.get(), true);
    AddNode(mRelease.get(), true);
    AddNode(mThreshold.get(), true);
    AddNode(mRatio.get(), true);
    AddNode(mMeter.get(), false);
    AddAudioPorts("left");
    AddAudioPorts("right");
}

// Shutdown runs here because a virtual call from the base destructor would no longer reach this
// class's overrides.
DLimiterBay::~DLimiterBay() { Shutdown(); }

void DLimiterBay::Notify(DMessagePtr message) {
    float value = 0.0f;
    if (message && IsActive()) {
        for (DControlFloatNode* node :
             {mAttack.get(), mRelease.get(), mThreshold.get(), mRatio.get()}) {
            // One match is enough: a rebuild reads all four nodes, whichever one changed.
            if (message->FindFloat(node->Path(), value)) {
                RequestRebuild();
                break;
            }
        }
    }
    DEffectBay::Notify(message);
}

void DLimiterBay::EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr) {
    mLimiter = TDSP::CreateTLimiterWithParameters(mAttack->Value(), mRelease->Value(),
                                                  mRatio->Value(), mThreshold->Value(), "Limiter");
    mEnvelope = TDSP::CreateTBuffer(uint32_t(maxFrames), samplingRate, "Limiter Envelope");
}

void DLimiterBay::EffectRebuild() {
    // Without a limiter nothing is lost, as EffectInit reads the nodes itself.
    if (!mLimiter) return;
    mLimiter->SetAttack(mAttack->Value());
    mLimiter->SetRelease(mRelease->Value());
    mLimiter->SetThreshold(mThreshold->Value(), false);
    if (mLimiter->Ratio() != mRatio->Value()) mLimiter->SetRatio(mRatio->Value());
}

void DLimiterBay::EffectRelease(DMessagePtr) {
    mLimiter.reset();
    mEnvelope.reset();
}

void DLimiterBay::EffectReset() {
    if (mLimiter) mLimiter->Reset();
}

void DLimiterBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                                TDSP::TBuffer* const*, int32_t, int32_t, uint32_t frames, int32_t) {
    // The envelope must match the block; it starts at maxFrames, so a shorter block resizes it.
    if (mEnvelope->Size() != frames) mEnvelope->Resize(frames);
    const float largest = mLimiter->ProcessLinked(inputs, outputs, 2, *mEnvelope);
    // A returned value of 0.7 shows as 0.3, and 1 shows as 0.
    mMeter->SetValue(1.0f - largest);
}

}  // namespace quillfen
