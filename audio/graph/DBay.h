#pragma once
// The node of the audio graph. Bays form a tree under the root bay (DLooperBay); each owns named
// import and export ports, and an export of one bay feeds imports of others. Once per buffer
// period the root processes the whole tree: children before their parent, and among siblings in
// ascending order key, so that a bay runs after the bays that feed it.
//
// Threads: the tree, the port lists, the pending lists and the keys are owned by the thread that
// delivers the root bay's messages (the root's looper thread without a driver, the audio thread
// at the start of each period with one). Nothing here locks; edits and processing never overlap.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/graph/DGraphSupport.h"
#include "audio/graph/DPort.h"

namespace quillfen {

class DLooperBay;

class DBay : public DNode {
public:
    // Message codes handled by every bay.
    enum : long { kAddBay = 512, kConnect = 513, kDisconnect = 515, kSetup = 518 };

    explicit DBay(const DString& name, const DString& className = "DBay");
    ~DBay() override;

    // A bare copy: same name and class name, key 0, detached, no ports.
    DBay* Clone() const override;
    void Handle(DMessagePtr message) override;

    virtual void Setup(DMessage& setup);
    virtual void Prepare(DMessage& setup);
    virtual void ReleaseBuffers();
    virtual void Reset();
    virtual void PropagateFrameCount();
    virtual void Process();
    virtual void OnSuspend();
    virtual void OnResume();
    virtual void ProcessTree();
    // A period split in three, for a render offline with workers: ProcessTreeFront runs what
    // comes before the bay's independent subtrees and appends those subtrees to 'together' (which
    // holds 'room' and has 'count' already); the caller processes them, side by side with those of
    // siblings that share the bay's order key, and then calls ProcessTreeBack, which runs the rest
    // of the period. A bay that cannot split this period answers false having run nothing, and is
    // then processed whole with ProcessTree. The base never splits.
    virtual bool ProcessTreeFront(DBay** together, size_t room, size_t& count);
    virtual void ProcessTreeBack();
    // Whether ProcessTreeFront may split a period at all: only such bays have their fronts run
    // side by side with their siblings', off the render thread.
    virtual bool MaySplitPeriod() const { return false; }
    virtual void BayAdded(DBay* child);
    virtual void BayRemoved(DBay* child);
    virtual void PortConnected(DPort* other);
    virtual void PortDisconnected(DPort* other);

    // Tree and state.
    void AddBay(DBay* child);
    void RemoveBay(DBay* child);
    DBay* ParentBay() const { return mParent; }
    bool HasParent() const { return mParent != nullptr; }
    DLooperBay* LooperBay() const { return mLooperBay; }
    bool HasLooperBay() const { return mLooperBay != nullptr; }
    size_t ChildCount() const { return mChildren.size(); }
    DBay* ChildAt(size_t index) const { return mChildren[index]; }
    void Suspend();
    void Resume();
    bool IsSuspended() const { return mSuspended.load(std::memory_order_acquire); }
    // True while the root bay's looper runs (own thread or driven by the audio callback): port
    // requests are then queued for the next period.
    bool IsGraphRunning() const;

    int64_t OrderKey() const { return mOrderKey; }
    void SetOrderKey(int64_t key);
    void RaiseOrderKey(int64_t key);
    void UpdateOrderForInput(DPort* exportPort);
    void RecomputeOrderKey();
    void SortChildren();
    void SetParent(DBay* parent);

    // Ports.
    void AddPort(DPort* port);
    void RemovePort(DPort* port);
    DPort* FindPort(const DString& name, int kind) const;  // kind 0 import, 1 export
    void DisconnectAllPorts();
    size_t ImportCount() const { return mImports.size(); }
    size_t ExportCount() const { return mExports.size(); }
    DPort* ImportAt(size_t index) const { return mImports[index]; }
    DPort* ExportAt(size_t index) const { return mExports[index]; }
    DBay* FindBay(const DString& name) const;
    void Connect(const DString& fromBay, const DString& exportName, const DString& toBay,
                 const DString& importName);
    void Disconnect(const DString& bay, const DString& importName);

    // Tree walks.
    void SetupChain(DMessage& setup);
    void PrepareTree(DMessage& setup);
    void ReleaseTree();
    void PropagateTree();
    void ResetTree();
    void SetLooperBayTree(DLooperBay* root);

    // Connection changes waiting for the audio thread.
    void MarkConnectPending();
    void MarkDisconnectPending();
    void ApplyPendingConnects();
    void ApplyPendingDisconnects();
    void ApplyPortConnects();
    void ApplyPortDisconnects();
    size_t PendingConnectCount() const { return mPendingConnects.size(); }
    size_t PendingDisconnectCount() const { return mPendingDisconnects.size(); }

protected:
    static void SortByKey(std::vector<DBay*>& bays);
    // A new set-up message 518 with what every ancestor writes.
    DMessagePtr NewSetupMessage();

    std::vector<DPort*> mImports;
    std::vector<DPort*> mExports;
    std::vector<DBay*> mChildren;
    DBay* mParent = nullptr;
    DLooperBay* mLooperBay = nullptr;
    int64_t mOrderKey = 0;
    // Set by loopers, read by the audio thread at every period.
    std::atomic<bool> mSuspended{false};
    std::vector<DBay*> mPendingConnects;
    std::vector<DBay*> mPendingDisconnects;
};

}  // namespace quillfen
