/*
 * Scales a stereo input by the values of two control nodes and writes the result to the output
 * buffers, one block at a time. Frame counts travel against the audio: PropagateFrameCount passes
 * what is wanted of each output to the peer of the matching input, and Process then takes the left
 * output's count for both channels. Nothing is written until Prepare has made the outputs ready.
 * Muting is handled in Process, suspension in ProcessTree, and both end in PublishSilence.
 */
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
    // The bay leaves the nodes' targets first, so neither control can notify it while it is being
    // taken apart.
    mGain->RemoveTarget(this);
    mPan->RemoveTarget(this);
    for (DAudioPort* port : {&mInputLeft, &mInputRight, &mOutputLeft, &mOutputRight}) {
        RemovePort(port);
        port->DisconnectAll();
    }
    // Innermost children go first. The members free these nodes after this body but before the
    // base class is destroyed, so a parent must not still list them by then.
    mPanGroup->RemoveChild(mPan.get());
    mPanner->RemoveChild(mPanGroup.get());
    RemoveChild(mPanner.get());
    mGainGroup->RemoveChild(mGain.get());
    RemoveChild(mGainGroup.get());
}

void DLiveLayerBay::Prepare(DMessage& setup) { mOutputs.Prepare(setup); }

void DLiveLayerBay::ReleaseBuffers() { mOutputs.Release(); }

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
        if (mOutputs.Ready()) PublishSilence(appsignal::RequestedFrames(mOutputLeft));
        return;
    }
    DBay::ProcessTree();
}

void DLiveLayerBay::Process() {
    if (!mOutputs.Ready()) return;
    const int frames = appsignal::RequestedFrames(mOutputLeft);
    if (mMute.load()) {
        PublishSilence(frames);
        return;
    }
    const float gain = mGain->Value();
    const float pan = std::clamp(mPan->Value(), 0.0f, 1.0f);
    // Each factor is capped at 1, so panning only lowers the far side. With gain 1 and pan 0.75,
    // left is 2 * 0.25 = 0.5 and right is min(1, 1.5) = 1.
    const float leftGain = gain * std::min(1.0f, 2.0f * (1.0f - pan));
    const float rightGain = gain * std::min(1.0f, 2.0f * pan);
    appsignal::CopyScaled(mInputLeft, *mOutputs.leftBuffer, frames, leftGain);
    appsignal::CopyScaled(mInputRight, *mOutputs.rightBuffer, frames, rightGain);
    mOutputLeft.SetFrameCount(frames);
    mOutputRight.SetFrameCount(frames);
}

}  // namespace quillfen
