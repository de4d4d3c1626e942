#pragma once
// Every live object of the program is a DNode in one tree. A node has a name, a class name and a
// dotted path built from its ancestors' names (".app.lb.rs"); it is found by path from any
// other node, observes other nodes (its sources) and is observed (its targets), receives
// messages in Handle, and stores and restores its values in a message keyed by its path.
//
// Threads: the tree below a looper shares that looper's lock (the tree lock) and thread. Child
// and target lists change and are searched only under the tree lock. Adding and removing a child
// run ParentChanged, PathChanged, SetLooper and LooperSet of its subtree while the parent's tree
// lock is held; the other hooks (ChildAdded, ChildRemoved, TargetAdded, notices) run after it is
// released.
// The looper pointer is read without the tree lock (posts from any thread read it), so it is
// atomic; so is the tree lock pointer, which a move replaces while another thread may be about to
// take the old one (a window letting go of a riff that a closing song takes out of the graph).
// Whoever takes a node's tree lock checks, once it holds it, that the node still has that lock,
// and takes the new one if not. A node without a looper has no lock and belongs to one thread.
//
// Ownership: a node does not own its children, targets or sources. Whoever created a node
// condemns it (which detaches its subtree and its observers) and then deletes it. Deleting a node
// also takes it out of its parent, its observers and its looper's queue, so no list keeps a
// dangling pointer to it.

#include <atomic>
#include <vector>

#include "core/DLock.h"
#include "core/DMessage.h"
#include "core/DString.h"

namespace quillfen {

class DLooper;

class DNode {
public:
    DNode(const DString& name, const DString& className = "DNode");
    DNode(const DNode& other);
    DNode& operator=(const DNode&) = delete;
    virtual ~DNode();

    // Hooks and overridable operations, in this order.
    virtual void PathChanged() {}
    virtual DNode* Clone() const;
    virtual void ParentChanged(DNode* oldParent) {}
    virtual bool FindChild(const DString& name, DNode*& out) const;
    virtual void ChildAdded(DNode* child) {}
    virtual void ChildRemoved(DNode* child) {}
    virtual void SetLooper(DLooper* looper);
    virtual void LooperSet() {}
    virtual void Handle(DMessagePtr message);
    virtual void SetChangeTracking(bool on);
    virtual void NodeChanged(const DString& path);
    virtual void StoreValues(DMessage& message) const;
    virtual void RestoreValues(const DMessage& message);
    virtual void StoreState(DMessage& message) const;
    virtual void RestoreState(const DMessage& message);
    virtual void TargetAdded(DNode* target) {}
    virtual void TargetRemoved(DNode* target) {}
    virtual void SourceRemoved(DNode* source) {}
    virtual void Notify(DMessagePtr message) {}
    virtual void CommandReceived(const DString& command, DMessagePtr message) {}
    virtual void Dump(const DString& indent) const;

    const DString& Name() const { return mName; }
    // Renames the node; its path and its subtree's paths follow.
    void SetName(const DString& name);
    const DString& ClassName() const { return mClassName; }
    const DString& Path() const { return mPath; }
    DNode* Parent() const { return mParent; }
    // Any thread: a post may read it while the tree lock is held elsewhere to move the node.
    DLooper* Looper() const { return mLooper.load(std::memory_order_acquire); }
    DNode* Root();

    void AddChild(DNode* child);
    void RemoveChild(DNode* child);
    size_t CountChildren() const;
    DNode* ChildAt(size_t index) const;
    // A copy of the child list, taken under the tree lock.
    std::vector<DNode*> Children() const;

    bool FindNode(const DString& path, DNode*& out);
    bool FindLooper(const DString& path, DLooper*& out);

    void AddTarget(DNode* target);
    void RemoveTarget(DNode* target);
    void RemoveSource(DNode* source, bool notify);
    std::vector<DNode*> Targets() const;
    std::vector<DNode*> Sources() const;
    // On a real-time thread only tries the tree lock, and answers true when it is busy.
    bool HasTargets() const;
    // Whether a message sent to the targets now reaches one: a post goes through the sender's
    // looper or the target's, and a subtree still being built has neither. Off real-time threads.
    bool CanReachTargets() const;

    void Condemn(bool notify = true);
    bool IsCondemned() const { return mCondemned.load(); }
    bool IsChangeTracking() const { return mChangeTracking.load(); }

    void PostMessage(DNode* target, DMessagePtr message);
    void PostMessage(DNode* target, int32_t what);
    // On a real-time thread (see DLooper) the targets are walked under a tried tree lock, without
    // a copy. A lock that stays busy hands the notice to the looper's offload looper, which sends
    // it on; the node's later notices follow the same way until it has, so that none overtakes
    // it. Only with nowhere to hand it is the notice dropped (counted as a dropped real-time post).
    void SendToTargets(DMessagePtr message);

    // Any thread: the lock the node has now (see DTreeGuard in the source for taking it safely).
    DLockPtr GetLock() const;

    void StoreStateAs(DMessage& message, const DString& path) const;
    // A message that writes a node's stored value (the restores) or ends a control's edit of it:
    // what a text node passes to an offload looper rather than handle on a real-time thread
    // (DLooper::HandOffFromRealtimeThread).
    static bool IsValueWrite(const DMessage& message) {
        const int32_t what = message.What();
        return what == kRestoreStateMessage || what == kRestoreValuesMessage ||
               what == kRestoreDisabledMessage || what == kEditEndedMessage;
    }

    // Builds the self-test tree ("root" with "composite", "composite2" and a clone "clone");
    // the caller condemns and deletes what it returns.
    static DNode* NodeTest();
    static void UnitTest();

protected:
    void RePath();
    // The node's own change-tracking flag, for nodes whose children keep theirs.
    void SetOwnChangeTracking(bool on) { mChangeTracking.store(on); }
    // Code 1168: restore state even into a disabled control (control nodes enable themselves
    // around the restore).
    virtual void RestoreDisabledState(const DMessage& message);
    // Adds a clone of every child to a fresh copy (the default Clone's second half).
    void CloneChildrenInto(DNode* copy) const;
    // The base operation, for loopers that keep themselves as their own looper.
    void AttachLooper(DLooper* looper);
    // Called by a looper on the way out, so that its own node part no longer names it.
    void DetachLooper();

private:
    friend class DLooper;
    // The offload looper's half of a relayed notice.
    void SendRelayedToTargets(DMessagePtr message);
    void PostToTargetsOf(const std::vector<DNode*>& targets, const DMessagePtr& message);

    DString mName;
    DString mClassName;
    DString mPath;
    DNode* mParent = nullptr;
    // Written under the tree lock when the node moves; read without it by posts (hence atomic).
    std::atomic<DLooper*> mLooper{nullptr};
    // Replaced only by a thread holding the lock it replaces (the parent's, as the node leaves it)
    // or, for a node that has none yet, the new parent's. The pointer itself is read and written
    // under a spin flag held for a copy: short enough for the real-time thread to wait it out.
    DLockPtr mTreeLock;
    mutable std::atomic_flag mTreeLockBusy = ATOMIC_FLAG_INIT;
    std::atomic<bool> mChangeTracking{false};
    std::atomic<bool> mCondemned{false};
    // Notices of this node handed to the offload looper and not yet sent on.
    std::atomic<int32_t> mRelaysPending{0};
    std::vector<DNode*> mChildren;
    std::vector<DNode*> mTargets;
    std::vector<DNode*> mSources;
};

}  // namespace quillfen
