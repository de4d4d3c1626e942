#include "app/DLiveLayerBay.h"

#include "app/DAppSignal.h"

namespace quillfen {

DLiveLayerBay::DLiveLayerBay(const DString& name)
    : DBay(name, "DRiffLayerBay"),
      mGainGroup(std::make_unique<DNode>("gain")),
      mPanner(std::make_unique<DNode>("Panner")),
      mPanGroup(std::make_unique<DNode>("pan")),
      mGain(std::make_unique<DControlFloatNode>("gain", 0.0f, 2.0f, 1.0f, "gain")),
      mPan(std::make_unique<DControlFloatNode>("pan", 0.0f, 1.0f, 0.5f, "pan")) {
    for (DAudioPort* port : {&mInputLeft, &mInputRight, &mOutputLeft, &mOutputRight}) AddPort(port);
    AddChild(mGainGroup.get());
    mGainGroup->AddChild(mGain.get());
    AddChild(mPanner.get());
    mPanner->AddChild(mPanGroup.get());
    mPanGroup->AddChild(mPan.get());
    mGain->AddTarget(this);
    mPan->AddTarget(this);
}

DLiveLayerBay::~DLiveLayerBay() {
    mGain->RemoveTarget(this);
    mPan->RemoveTarget(this);
    for (DAudioPort* port : {&mInputLeft, &mInputRight, &mOutputLeft, &mOutputRight}) {
        RemovePort(port);
        port->DisconnectAll();
    }
    mPanGroup->RemoveChild(mPan.get());
    mPanner->RemoveChild(mPanGroup.get());
    RemoveChild(mPanner.get());
    mGainGroup->RemoveChild(mGain.get());
    RemoveChild(mGainGroup.get());
}

void DLiveLayerBay::Prepare(DMessage& setup) {
    int32_t frames = 0;
    float rate = 44100.0f;
    setup.FindInt("maxbuf", frames);
    setup.FindFloat("samplerate", rate);
    if (frames <= 0) return;
    mLeft = TDSP::CreateTBuffer(uint32_t(frames), rate, "mlyrLeft");
    mRight = TDSP::CreateTBuffer(uint32_t(frames), rate, "mlyrRight");
    mOutputLeft.SetBuffer(mLeft.get());
    mOutputRight.SetBuffer(mRight.get());
}

void DLiveLayerBay::ReleaseBuffers() {
    mOutputLeft.SetBuffer(nullptr);
    mOutputRight.SetBuffer(nullptr);
    mOutputLeft.SetFrameCount(0);
    mOutputRight.SetFrameCount(0);
    mLeft.reset();
    mRight.reset();
}

void DLiveLayerBay::PropagateFrameCount() {
    appsignal::RequestFromPeer(mInputLeft, appsignal::RequestedFrames(mOutputLeft));
    appsignal::RequestFromPeer(mInputRight, appsignal::RequestedFrames(mOutputRight));
}

void DLiveLayerBay::PublishSilence(int frames) {
    for (auto* pair : {&mOutputLeft, &mOutputRight}) {
        TDSP::TBuffer* buffer = pair->Buffer();
        if (!buffer) continue;
        buffer->Resize(uint32_t(frames));
        buffer->Zero();
        pair->SetFrameCount(frames);
    }
}

// A suspended bay is skipped by the tree walk, which would leave its last block on the outputs:
// the song player would keep hearing it.
void DLiveLayerBay::ProcessTree() {
    if (IsSuspended()) {
        if (mLeft) PublishSilence(appsignal::RequestedFrames(mOutputLeft));
        return;
    }
    DBay::ProcessTree();
}

void DLiveLayerBay::Process() {
    if (!mLeft || !mRight) return;
    const int frames = appsignal::RequestedFrames(mOutputLeft);
    if (mMute.load()) {
        PublishSilence(frames);
        return;
    }
    const float gain = mGain->Value();
    const float pan = std::clamp(mPan->Value(), 0.0f, 1.0f);
    const float leftGain = gain * std::min(1.0f, 2.0f * (1.0f - pan));
    const float rightGain = gain * std::min(1.0f, 2.0f * pan);
    appsignal::CopyScaled(mInputLeft, *mLeft, frames, leftGain);
    appsignal::CopyScaled(mInputRight, *mRight, frames, rightGain);
    mOutputLeft.SetFrameCount(frames);
    mOutputRight.SetFrameCount(frames);
}

}  // namespace quillfen
