#pragma once
// Ports: the named inputs ("imports") and outputs ("exports") of a bay. An export feeds any number
// of imports; an import is fed by at most one export. While the graph runs, connection changes
// are only queued on the import and applied by the audio thread at the start of the next period;
// the queues are touched only by the thread that delivers the graph's messages and by the audio
// thread, never at the same time, so they take no lock.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/DString.h"

namespace TDSP {
class TBuffer;
}

namespace quillfen {

class DBay;

class DPort {
public:
    enum Direction { kImport = 0, kExport = 1 };
    enum Kind { kAudio = 1 };

    DPort(const DString& name, int direction, int kind);
    DPort(const DPort& other);
    DPort& operator=(const DPort&) = delete;
    virtual ~DPort();

    virtual void SetOwner(DBay* owner);
    virtual void Connected(DPort* other);
    virtual void Disconnected(DPort* other);
    virtual void ApplyConnectRequests();
    virtual void ApplyDisconnectRequests();

    const DString& Name() const { return mName; }
    int Direction() const { return mDirection; }
    bool IsImport() const { return mDirection == kImport; }
    bool IsExport() const { return mDirection == kExport; }
    int Kind() const { return mKind; }
    int64_t OrderKey() const { return mOrderKey; }
    DBay* Owner() const { return mOwner; }
    bool HasOwner() const { return mOwner != nullptr; }
    bool IsConnected() const { return mConnected; }
    DPort* Peer() const { return mPeer; }
    const std::vector<DPort*>& ConnectedImports() const { return mConnectedImports; }
    size_t PendingConnects() const { return mConnectRequests.size(); }
    size_t PendingDisconnects() const { return mDisconnectRequests.size(); }

    void SetOrderKey(int64_t key);
    void RaiseOwnerKey(int64_t key);
    virtual void PushOrderKey();

    // Either end may be called with the other; the pair must be one import and one export.
    void RequestConnect(DPort* other);
    void RequestDisconnect(DPort* other);
    // On the import, applied at once.
    void Connect(DPort* exportPort);
    void Disconnect(DPort* unused = nullptr);
    void DisconnectAll();

    // Counts every change of any port's connections: what was found by walking connections
    // stays valid while it is unchanged.
    static uint64_t ConnectionEpoch() { return sConnectionEpoch.load(std::memory_order_acquire); }

protected:
    static void ConnectionsChanged() { sConnectionEpoch.fetch_add(1, std::memory_order_acq_rel); }
    static std::atomic<uint64_t> sConnectionEpoch;

    DString mName;
    int mDirection;
    int mKind;
    int64_t mOrderKey = 0;
    DBay* mOwner = nullptr;
    bool mConnected = false;
    DPort* mPeer = nullptr;
    // A connection applied on the audio thread adds to it: a request made while the graph runs
    // reserves the room first, so applying it adds nothing to the heap. A vector, as the request
    // lists below: most exports feed one import or none.
    std::vector<DPort*> mConnectedImports;
    // Connections requested to this export while the graph runs and not applied yet.
    size_t mIncomingRequests = 0;
    // Vectors: they fill off the audio thread, the audio thread only empties them (which frees
    // nothing), and an empty one costs no allocation, where a deque costs two (a song builds
    // some hundred thousand ports).
    std::vector<DPort*> mConnectRequests;
    std::vector<DPort*> mDisconnectRequests;
};

class DAudioPort : public DPort {
public:
    DAudioPort(const DString& name, int direction);
    DAudioPort(const DAudioPort& other);

    void Disconnected(DPort* other) override;
    virtual int FrameCount() const { return mFrameCount; }
    virtual TDSP::TBuffer* Buffer() const { return mBuffer; }
    virtual void RequestFrames(int count);

    // What an import reads: the feeding export's buffer and count when connected, its own
    // otherwise (the idiom every bay's Process uses).
    TDSP::TBuffer* InputBuffer() const;
    int InputFrameCount() const;
    // The port that holds what this one reads as its own buffer and frame count (itself, or
    // across pirate pairs the export feeding them); InputSource for what an import reads. One
    // walk serves both the buffer and the count: InputBuffer() is InputSource()->OwnBuffer().
    virtual const DAudioPort* Source() const { return this; }
    const DAudioPort* InputSource() const;
    // InputSource kept from the last call while no connection anywhere has changed since: for
    // the thread that processes the port's bay (its Process reads it every period), not for
    // others.
    const DAudioPort* CachedInputSource() const {
        const uint64_t epoch = ConnectionEpoch();
        if (epoch != mSourceEpoch) {
            mSource = InputSource();
            mSourceEpoch = epoch;
        }
        return mSource;
    }
    TDSP::TBuffer* OwnBuffer() const { return mBuffer; }
    int OwnFrameCount() const { return mFrameCount; }

    void SetFrameCount(int count) { mFrameCount = count; }
    void SetBuffer(TDSP::TBuffer* buffer) { mBuffer = buffer; }
    bool HasRequestedFrames() const { return mHasRequestedFrames; }
    int RequestedFrames() const { return mRequestedFrames; }

protected:
    int mFrameCount = 0;
    TDSP::TBuffer* mBuffer = nullptr;  // owned by the owner bay
    bool mHasRequestedFrames = false;
    int mRequestedFrames = 0;
    mutable const DAudioPort* mSource = nullptr;
    mutable uint64_t mSourceEpoch = 0;  // the epoch starts at 1
};

}  // namespace quillfen
