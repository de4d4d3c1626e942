#pragma once
// The riff's free loop instrument: slots that each play one sliced loop in time with the riff's
// transport, with their own gain and pan, mixed to the exports "left" and "right".
//
// Threads: LoadSlot and ClearSlot run on the caller's thread (an application looper, or the
// thread that restores a riff): the slices load there, and the finished player travels to the
// bay in a message, so the slot array changes only in Handle, on the bay's looper between
// periods. A replaced player is released by a job prepared on the caller's thread and posted to
// the release node's looper (the drum loader in the application), so that no master is deleted
// on the audio thread. Process reads gain and pan nodes without a lock (atomics).
//
// Collaborators: message 1168 carries a peer's values. It is restored as a riff file's values
// are (separators rewritten, a missing file reported), but on the release node's looper, since
// loading reads files, and a slot path that is no plain local path (a URL, an archive entry,
// parent steps) leaves its slot as it was.

#include <memory>
#include <vector>

#include "audio/backing/DBackingJobs.h"
#include "audio/backing/DBackupBay.h"
#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DTransportWatcher.h"

namespace TDSP {
class TBuffer;
}

namespace quillfen {

class DMultiRexPlayer;
class DTransportNode;

class DMultiRexBay : public DBackupBay, public DTransportWatcher {
public:
    enum : int32_t { kSetSlot = 0, kClearSlot = 1, kMissingFile = 1286, kRemoteValue = 1168 };

    DMultiRexBay(int slotCount, const DString& name);
    ~DMultiRexBay() override;

    // Raises the player's DException when the file cannot be read; the slot is then unchanged.
    void LoadSlot(int slot, const DString& path);
    void ClearSlot(int slot);

    // Where replaced players are released (none: on this bay's looper) and who hears of a
    // missing file (the application).
    void SetReleaseNode(DNode* node) { mReleaseNode = node; }
    // Drops the peer values still waiting and waits for the ones being restored.
    void SettlePeerValues() { mPeerValues.Forget(mReleaseNode); }
    void SetNoticeNode(DNode* node) { mNoticeNode = node; }
    void WatchTransport(DTransportNode* transport);

    DBay* Clone() const override { return nullptr; }
    void Handle(DMessagePtr message) override;
    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;
    void TargetRemoved(DNode* target) override;
    void Notify(DMessagePtr message) override;
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override {}
    void Process() override;
    void SetPower(bool on) override;

    void TempoChanged(int64_t tempo) override;
    void PositionChanged(int64_t ticks) override;
    void Stopped() override;
    void Playing() override;
    void Recording() override;

    int SlotCount() const { return int(mSlots.size()); }
    DMultiRexPlayer* Player(int slot) const { return mSlots[size_t(slot)].player; }
    DControlFloatNode& GainNode(int slot) { return *mSlots[size_t(slot)].gain; }
    DControlFloatNode& PanNode(int slot) { return *mSlots[size_t(slot)].pan; }
    DControlStringNode& PathNode(int slot) { return *mSlots[size_t(slot)].path; }
    DControlStringNode& NameNode(int slot) { return *mSlots[size_t(slot)].name; }
    DAudioPort& Left() { return mLeft; }
    DAudioPort& Right() { return mRight; }
    bool IsPlaying() const { return mPlaying; }

private:
    struct Slot {
        DMultiRexPlayer* player = nullptr;
        std::unique_ptr<DControlFloatNode> gain;
        std::unique_ptr<DControlFloatNode> pan;
        std::unique_ptr<DControlStringNode> path;
        std::unique_ptr<DControlStringNode> name;
    };
    void Deliver(DMessagePtr message);
    void ReleaseOld(const DMessage& message, DMultiRexPlayer* old);
    void RestoreSlots(const DMessage& message, bool asValues, bool fromPeer = false);
    void RestorePeerValues(const DMessage& message);

    std::vector<Slot> mSlots;
    DAudioPort mLeft{"left", DPort::kExport};
    DAudioPort mRight{"right", DPort::kExport};
    std::unique_ptr<TDSP::TBuffer> mWorkLeft;
    std::unique_ptr<TDSP::TBuffer> mWorkRight;
    float mSampleRate = 44100.0f;
    bool mPlaying = false;
    DNode* mReleaseNode = nullptr;
    DNode* mNoticeNode = nullptr;
    DHandOff<DMultiRexBay> mPeerValues{*this, &DMultiRexBay::RestorePeerValues};
};

}  // namespace quillfen
