/*
 * Joins two ports of opposite direction so that what is asked of one half is answered by the peer
 * of the other. Reads of buffer, frame count and source start at the twin's peer and fall back to
 * the twin's own values when it has no audio peer. The main half creates, applies and deletes the
 * twin, and hands it its order key.
 */
#include "audio/graph/DPiratePort.h"

namespace quillfen {

DPiratePort::DPiratePort(const DString& name, int direction) : DAudioPort(name, direction) {
    mTwin = new DPiratePort(name + "pirate", direction == kImport ? kExport : kImport, this);
}

DPiratePort::DPiratePort(const DString& name, int direction, DPiratePort* main)
    : DAudioPort(name, direction), mIsTwin(true), mTwin(main) {}

DPiratePort::~DPiratePort() {
    if (!mIsTwin) {
        // DPort's destructor unlinks nothing, so the twin's peers must let go of it before it is
        // deleted.
        mTwin->DisconnectAll();
        delete mTwin;
    }
}

void DPiratePort::Connected(DPort* other) {
    // News of an import joining the export half passes through the import half to the export that
    // feeds it.
    if (IsExport()) {
        mTwin->Connected(other);
    } else if (mConnected && mPeer) {
        mPeer->Connected(other);
    }
    DAudioPort::Connected(other);
}

void DPiratePort::ApplyConnectRequests() {
    if (!mIsTwin) mTwin->ApplyConnectRequests();
    DAudioPort::ApplyConnectRequests();
}

void DPiratePort::ApplyDisconnectRequests() {
    if (!mIsTwin) mTwin->ApplyDisconnectRequests();
    DAudioPort::ApplyDisconnectRequests();
}

int DPiratePort::FrameCount() const {
    if (mTwin->mConnected && mTwin->mPeer && mTwin->mPeer->Kind() == kAudio)
        return static_cast<DAudioPort*>(mTwin->mPeer)->FrameCount();
    return mTwin->mFrameCount;
}

const DAudioPort* DPiratePort::Source() const {
    if (mTwin->mConnected && mTwin->mPeer && mTwin->mPeer->Kind() == kAudio)
        return static_cast<const DAudioPort*>(mTwin->mPeer)->Source();
    return mTwin;
}

TDSP::TBuffer* DPiratePort::Buffer() const {
    if (mTwin->mConnected && mTwin->mPeer && mTwin->mPeer->Kind() == kAudio)
        return static_cast<DAudioPort*>(mTwin->mPeer)->Buffer();
    return mTwin->mBuffer;
}

void DPiratePort::RequestFrames(int count) {
    if (mTwin->mConnected && mTwin->mPeer && mTwin->mPeer->Kind() == kAudio)
        static_cast<DAudioPort*>(mTwin->mPeer)->RequestFrames(count);
}

void DPiratePort::SetOwner(DBay* owner) {
    DAudioPort::SetOwner(owner);
    if (!mIsTwin && owner) mTwin->PushOrderKey();
}

void DPiratePort::PushOrderKey() {
    // The main half calls the twin and the twin returns here, so the pair cannot call each other
    // endlessly.
    if (mIsTwin) {
        mOrderKey = mTwin->mOrderKey;
        if (IsExport())
            for (DPort* import : mConnectedImports)
                if (import->HasOwner()) import->RaiseOwnerKey(mOrderKey);
        return;
    }
    DAudioPort::PushOrderKey();
    mTwin->PushOrderKey();
}

}  // namespace quillfen
