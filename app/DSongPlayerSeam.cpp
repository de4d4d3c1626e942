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

void DSongPlayerSeam::Prepare(DMessage& setup) {
    int32_t frames = 0;
    float rate = 44100.0f;
    setup.FindInt("maxbuf", frames);
    setup.FindFloat("samplerate", rate);
    if (frames <= 0) return;
    mLeft = TDSP::CreateTBuffer(uint32_t(frames), rate, "MixLeft");
    mRight = TDSP::CreateTBuffer(uint32_t(frames), rate, "MixRight");
    mMixLeft.SetBuffer(mLeft.get());
    mMixRight.SetBuffer(mRight.get());
}

void DSongPlayerSeam::ReleaseBuffers() {
    mMixLeft.SetBuffer(nullptr);
    mMixRight.SetBuffer(nullptr);
    mMixLeft.SetFrameCount(0);
    mMixRight.SetFrameCount(0);
    mLeft.reset();
    mRight.reset();
}

void DSongPlayerSeam::PropagateFrameCount() {
    const int frames = appsignal::RequestedFrames(mMixLeft);
    appsignal::RequestFromPeer(mLiveLeft, frames);
    appsignal::RequestFromPeer(mLiveRight, frames);
    appsignal::RequestFromPeer(mMasterGain, frames);
}

void DSongPlayerSeam::Process() {
    if (!mLeft || !mRight) return;
    const int frames = appsignal::RequestedFrames(mMixLeft);
    // The control bay publishes one sample while the gain holds and a line while it moves; the
    // block's last value is close enough for the master gain of a mix without riffs.
    float gain = 1.0f;
    if (const TDSP::TBuffer* control = mMasterGain.InputBuffer()) {
        const int count = mMasterGain.InputFrameCount();
        if (count > 0) gain = (*control)[uint32_t(count - 1)];
    }
    appsignal::CopyScaled(mLiveLeft, *mLeft, frames, gain);
    appsignal::CopyScaled(mLiveRight, *mRight, frames, gain);
    mMixLeft.SetFrameCount(frames);
    mMixRight.SetFrameCount(frames);
}

}  // namespace quillfen
