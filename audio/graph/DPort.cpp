/*
 * Links imports to exports and keeps both ends, their bays and the processing order in step. A
 * request from either end is turned import first, then applied at once or, while the import's
 * graph runs, queued on the import until the apply methods drain it. Both ways end in Connect or
 * Disconnect, which change the pointers, then call the ports' hooks and then the bays. Each change
 * of connections also moves a shared epoch, by which audio ports know whether a remembered source
 * still holds.
 */
#include "audio/graph/DPort.h"

#include <algorithm>

#include "core/DException.h"

// The bay side of a connection (processing order, the bays' port hooks, whether the graph is
// running) lives with the bays; until they are part of this library a port stands alone and
// every request applies at once.
#if __has_include("audio/graph/DBay.h")
#include "audio/graph/DBay.h"
#define LM_PORT_HAS_BAY 1
#else
#define LM_PORT_HAS_BAY 0
#endif

namespace quillfen {

namespace {

#if LM_PORT_HAS_BAY
// The import's bay alone decides; an import without an owner counts as not running, so its
// requests apply at once.
bool GraphIsRunning(const DPort* import) {
    return import->HasOwner() && import->Owner()->IsGraphRunning();
}
void MarkConnectPending(DPort* import) { import->Owner()->MarkConnectPending(); }
void MarkDisconnectPending(DPort* import) { import->Owner()->MarkDisconnectPending(); }
void CopyOwnerKey(DPort* port, DBay* owner, int64_t& key) { key = owner->OrderKey(); }
void SetOwnerKey(DBay* owner, int64_t key) { owner->SetOrderKey(key); }
void RaiseKey(DBay* owner, int64_t key) { owner->RaiseOrderKey(key); }
// The import's bay updates its order before either bay's hook is called. Without an owner on the
// import, the export's bay is not told either.
void TellConnected(DPort* import, DPort* exportPort) {
    if (!import->HasOwner()) return;
    import->Owner()->UpdateOrderForInput(exportPort);
    import->Owner()->PortConnected(exportPort);
    if (exportPort->HasOwner()) exportPort->Owner()->PortConnected(import);
}
void TellDisconnected(DPort* import, DPort* exportPort) {
    if (!import->HasOwner()) return;
    import->Owner()->RecomputeOrderKey();
    import->Owner()->PortDisconnected(exportPort);
    if (exportPort->HasOwner()) exportPort->Owner()->PortDisconnected(import);
}
// Expects an import that has an owner, which the caller checks. Unlike TellDisconnected, it leaves
// the export's bay out.
void TellImportOwnerDisconnected(DPort* import, DPort* exportPort) {
    import->Owner()->RecomputeOrderKey();
    import->Owner()->PortDisconnected(exportPort);
}
#else
bool GraphIsRunning(const DPort*) { return false; }
void MarkConnectPending(DPort*) {}
void MarkDisconnectPending(DPort*) {}
void CopyOwnerKey(DPort*, DBay*, int64_t&) {}
void SetOwnerKey(DBay*, int64_t) {}
void RaiseKey(DBay*, int64_t) {}
void TellConnected(DPort*, DPort*) {}
void TellDisconnected(DPort*, DPort*) {}
void TellImportOwnerDisconnected(DPort*, DPort*) {}
#endif

// Puts the import first; a pair of two imports or two exports cannot be connected.
void Normalise(DPort*& a, DPort*& b) {
    if (b == nullptr) DTHROW("DPort: no port to connect to\n");
    if (a->Direction() == b->Direction())
        DTHROW("DPort: a connection needs one import and one export\n");
    // The references are the caller's own variables, so after the swap the caller's first pointer
    // is the import, whichever end it started from.
    if (a->IsExport()) std::swap(a, b);
}

// Removes every copy of the pointer, so an import listed twice is gone after one call.
void EraseAll(std::vector<DPort*>& list, DPort* port) {
    list.erase(std::remove(list.begin(), list.end(), port), list.end());
}

}  // namespace

DPort::DPort(const DString& name, int direction, int kind)
    : mName(name), mDirection(direction), mKind(kind) {}

// Copies only the identity. Owner, links and queues start empty, because the peers of the original
// do not point back at the copy.
DPort::DPort(const DPort& other)
    : mName(other.mName), mDirection(other.mDirection), mKind(other.mKind) {}

DPort::~DPort() = default;

void DPort::SetOwner(DBay* owner) {
    mOwner = owner;
    // Without an owner the port keeps the last key it had.
    if (owner) CopyOwnerKey(this, owner, mOrderKey);
}

void DPort::Connected(DPort*) {}
void DPort::Disconnected(DPort*) {}

void DPort::ApplyConnectRequests() {
    while (!mConnectRequests.empty()) {
        DPort* exportPort = mConnectRequests.front();
        // The count is unsigned, so it is checked before it is lowered; below zero it would wrap
        // to a huge value and spoil the next reserve.
        if (exportPort->mIncomingRequests > 0) --exportPort->mIncomingRequests;
        Connect(exportPort);
        mConnectRequests.erase(mConnectRequests.begin());
    }
}

void DPort::ApplyDisconnectRequests() {
    while (!mDisconnectRequests.empty()) {
        // A queued entry may be null, which is harmless to Disconnect, as it goes by the import's
        // current peer and ignores its argument.
        Disconnect(mDisconnectRequests.front());
        mDisconnectRequests.erase(mDisconnectRequests.begin());
    }
}

void DPort::SetOrderKey(int64_t key) {
    mOrderKey = key;
    if (mOwner) SetOwnerKey(mOwner, key);
}

void DPort::RaiseOwnerKey(int64_t key) {
    if (mOwner) RaiseKey(mOwner, key);
}

// Takes the bay's key first, so that the bays fed by this export are raised to the current value
// and not to an old one.
void DPort::PushOrderKey() {
    if (mOwner) CopyOwnerKey(this, mOwner, mOrderKey);
    if (!IsExport()) return;
    for (DPort* import : mConnectedImports)
        if (import->HasOwner()) RaiseKey(import->Owner(), mOrderKey);
}

void DPort::RequestConnect(DPort* other) {
    DPort* import = this;
    DPort* exportPort = other;
    Normalise(import, exportPort);
    if (GraphIsRunning(import)) {
        // Room for every connection on its way to the export, so that applying them on the audio
        // thread never grows the list.
        ++exportPort->mIncomingRequests;
        // The count already includes this request: with 2 imports connected and 3 requests on
        // their way, room is made for 5.
        exportPort->mConnectedImports.reserve(exportPort->mConnectedImports.size() +
                                              exportPort->mIncomingRequests);
        import->mConnectRequests.push_back(exportPort);
        MarkConnectPending(import);
    } else {
        import->Connect(exportPort);
    }
}

void DPort::RequestDisconnect(DPort* other) {
    DPort* import = this;
    DPort* exportPort = other;
    // An import may be disconnected from whatever feeds it when the request is applied, which
    // may be an export whose connection is itself still queued.
    if (other || !IsImport()) Normalise(import, exportPort);
    if (GraphIsRunning(import)) {
        import->mDisconnectRequests.push_back(exportPort);
        MarkDisconnectPending(import);
    } else {
        import->Disconnect(exportPort);
    }
}

std::atomic<uint64_t> DPort::sConnectionEpoch{1};

// Must be called on the import. Both ends are fully linked before any hook runs, so a hook that
// looks at either port finds the finished connection; the import's hook comes first, then the
// export's, then the bays.
void DPort::Connect(DPort* exportPort) {
    if (!exportPort) return;
    ConnectionsChanged();
    mConnected = true;
    mPeer = exportPort;
    exportPort->mConnectedImports.push_back(this);
    exportPort->mConnected = true;
    Connected(exportPort);
    exportPort->Connected(this);
    TellConnected(this, exportPort);
}

// An import has one feeder at most, so mPeer says what to undo, and without a peer nothing
// happens.
void DPort::Disconnect(DPort*) {
    DPort* exportPort = mPeer;
    if (!exportPort) return;
    ConnectionsChanged();
    mPeer = nullptr;
    mConnected = false;
    EraseAll(exportPort->mConnectedImports, this);
    // The export stays connected while others listen: of 3 imports, the first two to leave change
    // nothing here, the third clears the flag.
    if (exportPort->mConnectedImports.empty()) exportPort->mConnected = false;
    Disconnected(exportPort);
    exportPort->Disconnected(this);
    TellDisconnected(this, exportPort);
}

// Serves either direction: an import lets go of its peer, an export of every import it feeds. Only
// the other ends get the Disconnected hook, and this port's own bay is not told, so a bay can call
// it while being destroyed.
void DPort::DisconnectAll() {
    ConnectionsChanged();
    if (DPort* peer = mPeer) {
        mPeer = nullptr;
        EraseAll(peer->mConnectedImports, this);
        if (peer->mConnectedImports.empty()) peer->mConnected = false;
        peer->Disconnected(this);
    }
    while (!mConnectedImports.empty()) {
        DPort* import = mConnectedImports.front();
        // Taken off the list before its hooks run, so the loop moves on even when one of them
        // throws.
        mConnectedImports.erase(mConnectedImports.begin());
        import->mPeer = nullptr;
        import->mConnected = false;
        try {
            import->Disconnected(this);
            if (import->HasOwner()) TellImportOwnerDisconnected(import, this);
        } catch (...) {
            // A bay that fails to take the news must not keep the others connected.
        }
    }
    mConnected = false;
}

DAudioPort::DAudioPort(const DString& name, int direction) : DPort(name, direction, kAudio) {}

DAudioPort::DAudioPort(const DAudioPort& other) : DPort(other) {}

void DAudioPort::Disconnected(DPort* other) {
    // Only the flag is cleared; the old number stays but no longer counts as a request.
    mHasRequestedFrames = false;
    DPort::Disconnected(other);
}

void DAudioPort::RequestFrames(int count) {
    mRequestedFrames = count;
    mHasRequestedFrames = true;
}

const DAudioPort* DAudioPort::InputSource() const {
    // The kind is tested because static_cast checks nothing itself. Source is virtual, so a peer
    // that passes audio on can answer with a port further up.
    if (mConnected && mPeer && mPeer->Kind() == kAudio)
        return static_cast<const DAudioPort*>(mPeer)->Source();
    return Source();
}

TDSP::TBuffer* DAudioPort::InputBuffer() const {
    if (mConnected && mPeer && mPeer->Kind() == kAudio)
        return static_cast<DAudioPort*>(mPeer)->Buffer();
    return Buffer();
}

int DAudioPort::InputFrameCount() const {
    if (mConnected && mPeer && mPeer->Kind() == kAudio)
        return static_cast<DAudioPort*>(mPeer)->FrameCount();
    return FrameCount();
}

}  // namespace quillfen
