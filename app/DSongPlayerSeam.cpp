#include "app/DSongPlayerSeam.h"

#include "app/DAppSignal.h"

namespace quillfen {

DSongPlayerSeam::DSongPlayerSeam(const DString& name) : DBay(name, "DRiffSwitcher") {
    for (DAudioPort* port :
         {&mLiveLeft, &mLiveRight, static_cast<DAudioPort*>(&mMasterGain), &mMixLeft, &mMixRight})
        AddPort(port);
}

DSongPlayerSeam::~DSongPlayerSeam() {
    for (DAudioPort* port :
         {&mLiveLeft, &mLiveRight, static_cast<DAudioPort*>(&mMasterGain), &mMixLeft, &mMixRight}) {
        RemovePort(port);
        port->DisconnectAll();
    }
}

void DSongPlayerSeam::Prepare(DMessage& setup) { mOutputs.Prepare(setup); }

void DSongPlayerSeam::ReleaseBuffers() { mOutputs.Release(); }

void DSongPlayerSeam::PropagateFrameCount() {
    const int frames = appsignal::RequestedFrames(mMixLeft);
    appsignal::RequestFromPeer(mLiveLeft, frames);
    appsignal::RequestFromPeer(mLiveRight, frames);
    appsignal::RequestFromPeer(mMasterGain, frames);
}

void DSongPlayerSeam::Process() {
    if (!mOutputs.Ready()) return;
    const int frames = appsignal::RequestedFrames(mMixLeft);
    // The control bay publishes one sample while the gain holds and a line while it moves; the
    // block's last value is close enough for the master gain of a mix without riffs.
    float gain = 1.0f;
    if (const TDSP::TBuffer* control = mMasterGain.InputBuffer()) {
        const int count = mMasterGain.InputFrameCount();
        if (count > 0) gain = (*control)[uint32_t(count - 1)];
    }
    appsignal::CopyScaled(mLiveLeft, *mOutputs.leftBuffer, frames, gain);
    appsignal::CopyScaled(mLiveRight, *mOutputs.rightBuffer, frames, gain);
    mMixLeft.SetFrameCount(frames);
    mMixRight.SetFrameCount(frames);
}

}  // namespace quillfen
