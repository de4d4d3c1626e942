#include "core/DNode.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/DLockGuard.h"
#include "core/DLog.h"
#include "core/DLooper.h"
#include "core/DNodeLink.h"

namespace quillfen {

// Takes a node's tree lock (and, for a link between two trees, the other node's) as the nodes
// have them once held: a node that moved to another looper while this thread waited is taken
// again under its new lock, so no list is edited under a lock its node has left. Two locks are
// taken in an order that cannot deadlock against another pair.
class DTreeGuard {
public:
    explicit DTreeGuard(const DNode* first, const DNode* second = nullptr) {
        for (;;) {
            mFirst = first->GetLock();
            mSecond = second ? second->GetLock() : nullptr;
            if (mSecond == mFirst) mSecond.reset();
            if (mFirst && mSecond) {
                std::lock(*mFirst, *mSecond);
            } else if (mFirst) {
                mFirst->Lock();
            } else if (mSecond) {
                mSecond->Lock();
            }
            if (Holds(first) && (!second || Holds(second))) return;
            Release();
        }
    }
    ~DTreeGuard() { Release(); }
    DTreeGuard(const DTreeGuard&) = delete;
    DTreeGuard& operator=(const DTreeGuard&) = delete;

private:
    bool Holds(const DNode* node) const {
        const DLockPtr now = node->GetLock();
        return !now || now == mFirst || now == mSecond;
    }
    void Release() {
        if (mSecond) mSecond->Unlock();
        if (mFirst) mFirst->Unlock();
        mFirst.reset();
        mSecond.reset();
    }

    DLockPtr mFirst, mSecond;
};

namespace {
// Held for a pointer copy or swap only; between tries the core relaxes rather than yield (a
// system call the real-time thread must not make).
class SpinGuard {
public:
    explicit SpinGuard(std::atomic_flag& flag) : mFlag(flag) {
        while (mFlag.test_and_set(std::memory_order_acquire)) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
    ~SpinGuard() { mFlag.clear(std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    std::atomic_flag& mFlag;
};

template <class T>
bool Erase(std::vector<T>& list, const T& value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}
}  // namespace

DNode::DNode(const DString& name, const DString& className)
    : mName(name), mClassName(className), mPath("." + name) {}

DNode::DNode(const DNode& other)
    : mName(other.mName), mClassName(other.mClassName), mPath("." + other.mName) {}

DNode::~DNode() {
    // Whether condemned first or not, leave no pointer to this node behind: not in the parent,
    // not among observers, not in the looper's queue.
    if (mParent) mParent->RemoveChild(this);
    for (DNode* child : Children()) RemoveChild(child);
    for (DNode* target : Targets()) target->RemoveSource(this, false);
    for (DNode* source : Sources()) source->RemoveTarget(this);
    DLooper::DropMessagesEverywhere(this);
}

DNode* DNode::Clone() const {
    DNode* copy = new DNode(*this);
    CloneChildrenInto(copy);
    return copy;
}

void DNode::CloneChildrenInto(DNode* copy) const {
    for (DNode* child : Children()) copy->AddChild(child->Clone());
}

bool DNode::FindChild(const DString& name, DNode*& out) const {
    DTreeGuard guard(this);
    for (DNode* child : mChildren) {
        if (child->mName == name) {
            out = child;
            return true;
        }
    }
    out = nullptr;
    return false;
}

void DNode::SetLooper(DLooper* looper) { AttachLooper(looper); }

void DNode::AttachLooper(DLooper* looper) {
    // A subtree always shares its root's looper (a looper node keeps its own for its children),
    // so one already on this looper has nothing to change: a subtree built child by child away
    // from any looper is walked once, when it joins a tree with a looper, not at every add.
    DLockPtr lock = looper ? looper->GetLock() : nullptr;
    if (mLooper.load(std::memory_order_relaxed) == looper && GetLock() == lock) return;
    mLooper.store(looper, std::memory_order_release);
    {
        SpinGuard pointer(mTreeLockBusy);
        mTreeLock.swap(lock);
    }  // the lock left behind is let go outside the flag
    for (DNode* child : mChildren) child->SetLooper(looper);
    LooperSet();
}

DLockPtr DNode::GetLock() const {
    SpinGuard pointer(mTreeLockBusy);
    return mTreeLock;
}

void DNode::DetachLooper() { mLooper.store(nullptr, std::memory_order_release); }

void DNode::Handle(DMessagePtr message) {
    if (mCondemned.load() || !message) return;
    switch (message->What()) {
        case kCommandMessage: {
            DString command;
            if (!message->FindStringItem("CommandValue", command)) return;
            CommandReceived(command, message);
            // A control answers through its link: it may have gone (its panel closed) while
            // the command waited here. A plain node item is for senders that outlive the call.
            DNodeLinkPtr link;
            DNode* button = nullptr;
            const bool linked = message->FindItem("CommandButton", link) && link;
            if (linked || (message->FindNode("CommandButton", button) && button)) {
                auto ack = DMessage::Make(kCommandMessage);
                ack->AddString("CommandValue", "ack");
                if (linked)
                    link->Post(*this, std::move(ack));
                else
                    PostMessage(button, std::move(ack));
            }
            break;
        }
        case kRestoreValuesMessage:
            RestoreValues(*message);
            break;
        case kSourceGoneMessage: {
            DNode* source = nullptr;
            if (message->FindNode("target", source)) SourceRemoved(source);
            break;
        }
        case kRestoreStateMessage:
            RestoreState(*message);
            break;
        case kValueMessage:
            Notify(message);
            break;
        case kRestoreDisabledMessage:
            RestoreDisabledState(*message);
            break;
        default:
            break;
    }
}

void DNode::RestoreDisabledState(const DMessage& message) { RestoreState(message); }

void DNode::SetChangeTracking(bool on) {
    for (DNode* child : Children()) child->SetChangeTracking(on);
    mChangeTracking.store(on);
}

void DNode::NodeChanged(const DString& path) {
    if (mParent) mParent->NodeChanged(path);
}

void DNode::StoreValues(DMessage& message) const {
    std::vector<DNode*> children = Children();
    if (children.empty()) {
        StoreState(message);
        return;
    }
    for (DNode* child : children) child->StoreValues(message);
}

void DNode::RestoreValues(const DMessage& message) {
    std::vector<DNode*> children = Children();
    if (children.empty()) {
        RestoreState(message);
        return;
    }
    for (DNode* child : children) child->RestoreValues(message);
}

void DNode::StoreState(DMessage& message) const {
    for (DNode* child : Children()) child->StoreState(message);
}

void DNode::RestoreState(const DMessage& message) {
    for (DNode* child : Children()) child->RestoreState(message);
}

void DNode::Dump(const DString& indent) const {
    DebugPrint("%s%s : %s\n", indent.CStr(), mPath.CStr(), mClassName.CStr());
    for (DNode* child : Children()) child->Dump(indent + "\t");
}

void DNode::SetName(const DString& name) {
    {
        DTreeGuard guard(this);
        mName = name;
    }
    RePath();
}

DNode* DNode::Root() {
    DNode* node = this;
    while (node->mParent) node = node->mParent;
    return node;
}

void DNode::AddChild(DNode* child) {
    if (!child || child == this) return;
    // A node has one parent: a move takes it out of the old one first.
    if (child->mParent) child->mParent->RemoveChild(child);
    {
        DTreeGuard guard(this);
        DNode* oldParent = child->mParent;
        mChildren.push_back(child);
        child->mParent = this;
        child->RePath();
        child->ParentChanged(oldParent);
        child->SetLooper(Looper());
    }
    ChildAdded(child);
    if (Looper()) {
        auto notice = DMessage::Make(kValueMessage);
        notice->AddNode("NodeAdded", child);
        for (DNode* node = this; node; node = node->mParent) node->SendToTargets(notice);
    }
}

void DNode::RemoveChild(DNode* child) {
    if (!child) return;
    {
        DTreeGuard guard(this);
        if (!Erase(mChildren, child)) return;
        DNode* oldParent = child->mParent;
        child->mParent = nullptr;
        child->RePath();
        child->ParentChanged(oldParent);
        child->SetLooper(nullptr);
    }
    ChildRemoved(child);
    DLooper* looper = Looper();
    if (looper && looper != this) looper->ChildRemoved(child);
}

size_t DNode::CountChildren() const {
    DTreeGuard guard(this);
    return mChildren.size();
}

DNode* DNode::ChildAt(size_t index) const {
    DTreeGuard guard(this);
    return index < mChildren.size() ? mChildren[index] : nullptr;
}

std::vector<DNode*> DNode::Children() const {
    DTreeGuard guard(this);
    return mChildren;
}

bool DNode::FindNode(const DString& path, DNode*& out) {
    out = nullptr;
    DNode* node = this;
    if (path.empty()) {
        out = this;
        return true;
    }
    if (path[0] == '.') node = Root();
    DStringList pieces;
    path.Tokenize('.', pieces);
    if (pieces.empty()) {
        out = node;  // "." (or only points) names the root
        return true;
    }
    size_t i = 0;
    const size_t last = pieces.size() - 1;
    // The first piece may name the start node itself or climb with "~"; after that every piece
    // names a child.
    for (;;) {
        const DString& piece = pieces[i];
        if (piece == node->mName ||
            (piece.size() > 1 && piece[0] == '~' &&
             piece.compare(1, DString::npos, node->mName) == 0 && !node->mName.empty())) {
            if (i == last) {
                out = node;
                return true;
            }
            ++i;
            break;
        }
        if (piece[0] == '~') {
            if (!node->mParent) return false;
            if (piece.size() == 1) {
                out = node->mParent;
                return true;
            }
            node = node->mParent;
            continue;
        }
        break;
    }
    for (; i <= last; ++i) {
        DNode* child = nullptr;
        if (!node->FindChild(pieces[i], child)) return false;
        node = child;
    }
    out = node;
    return true;
}

bool DNode::FindLooper(const DString& path, DLooper*& out) {
    DNode* node = nullptr;
    if (!FindNode(path, node)) return false;
    out = dynamic_cast<DLooper*>(node);
    return true;
}

void DNode::AddTarget(DNode* target) {
    if (!target || mCondemned.load()) return;
    {
        DTreeGuard guard(this, target);
        if (std::find(mTargets.begin(), mTargets.end(), target) != mTargets.end()) return;
        mTargets.push_back(target);
        target->mSources.push_back(this);
    }
    TargetAdded(target);
}

void DNode::RemoveTarget(DNode* target) {
    if (!target) return;
    {
        DTreeGuard guard(this, target);
        Erase(mTargets, target);
        Erase(target->mSources, static_cast<DNode*>(this));
    }
    TargetRemoved(target);
}

void DNode::RemoveSource(DNode* source, bool notify) {
    {
        DTreeGuard guard(this, source);
        Erase(mSources, source);
        if (source) Erase(source->mTargets, static_cast<DNode*>(this));
    }
    if (!notify) return;
    DLooper* looper = Looper();
    if (looper && looper->IsRunning()) {
        auto message = DMessage::Make(kSourceGoneMessage);
        message->AddNode("target", source);
        PostMessage(this, message);
    } else {
        SourceRemoved(source);
    }
}

std::vector<DNode*> DNode::Targets() const {
    DTreeGuard guard(this);
    return mTargets;
}

std::vector<DNode*> DNode::Sources() const {
    DTreeGuard guard(this);
    return mSources;
}

namespace {

// A real-time thread gives a busy tree lock a few tries (its holders keep it for a list edit)
// and then gives up rather than wait. Between tries it only relaxes the core: yielding would be a
// system call, and could hand the processor away for a whole time slice.
bool TryLockBriefly(DLock& lock) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (lock.TryLock()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return false;
}

}  // namespace

bool DNode::HasTargets() const {
    const DLockPtr lock = GetLock();
    if (DLooper::IsRealtimeThread() && lock) {
        // Busy (or just moved): assume targets, and let the send decide.
        if (!lock->TryLock()) return true;
        const bool any = GetLock() != lock || !mTargets.empty();
        lock->Unlock();
        return any;
    }
    DTreeGuard guard(this);
    return !mTargets.empty();
}

bool DNode::CanReachTargets() const {
    DTreeGuard guard(this);
    if (mTargets.empty()) return false;
    if (Looper()) return true;
    return std::any_of(mTargets.begin(), mTargets.end(),
                       [](const DNode* target) { return target->Looper() != nullptr; });
}

void DNode::Condemn(bool notify) {
    mCondemned.store(true);
    for (DNode* child : Children()) {
        child->Condemn(true);
        RemoveChild(child);
    }
    std::vector<DNode*> targets = Targets();
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) (*it)->RemoveSource(this, notify);
    std::vector<DNode*> sources = Sources();
    for (auto it = sources.rbegin(); it != sources.rend(); ++it) (*it)->RemoveTarget(this);
}

void DNode::PostMessage(DNode* target, DMessagePtr message) {
    if (!target || !message) return;
    DLooper* looper = Looper();
    if (!looper) looper = target->Looper();
    if (!looper) return;
    looper->Post(target, std::move(message));
}

void DNode::PostMessage(DNode* target, int32_t what) { PostMessage(target, DMessage::Make(what)); }

void DNode::PostToTargetsOf(const std::vector<DNode*>& targets, const DMessagePtr& message) {
    for (DNode* target : targets) {
        {
            // A queued post is made under the tree lock, and only to a node that is still a
            // target: one removed since the copy may already be deleted, and a node being deleted
            // leaves the list under this lock before its looper's queue is cleaned of it.
            DTreeGuard guard(this);
            if (std::find(mTargets.begin(), mTargets.end(), target) == mTargets.end()) continue;
            DLooper* looper = Looper();
            if (!looper) looper = target->Looper();
            if (!looper) continue;
            if (looper->QueuesPosts(target)) {
                looper->Post(target, message);
                continue;
            }
        }
        // Handled at once on this thread: never under the lock, as the handler may send in turn.
        PostMessage(target, message);
    }
}

void DNode::SendToTargets(DMessagePtr message) {
    if (!message) return;
    if (!DLooper::IsRealtimeThread()) {
        PostToTargetsOf(Targets(), message);
        return;
    }
    // No copy of the list (that would allocate): the posts are made under the tree lock, which
    // also keeps a target from being deleted between its post and its looper's clean-up.
    const auto relay = [this, &message] {
        mRelaysPending.fetch_add(1, std::memory_order_acq_rel);
        if (DLooper::RelayFromRealtimeThread(this, message)) return;
        mRelaysPending.fetch_sub(1, std::memory_order_acq_rel);
        DLooper::CountDroppedRealtimePost();
    };
    const bool behindRelay = mRelaysPending.load(std::memory_order_acquire) > 0;
    const DLockPtr lock = behindRelay ? nullptr : GetLock();
    if (behindRelay) {
        relay();
    } else if (lock && !TryLockBriefly(*lock)) {
        relay();
    } else if (lock && GetLock() != lock) {
        // Moved to another looper while the lock was taken: its lists are no longer this lock's.
        lock->Unlock();
        relay();
    } else {
        for (DNode* target : mTargets) PostMessage(target, message);
        if (lock) lock->Unlock();
    }
    DLooper::LetGo(message);
}

// On the offload looper's own thread, which may wait for the tree lock.
void DNode::SendRelayedToTargets(DMessagePtr message) {
    PostToTargetsOf(Targets(), message);
    mRelaysPending.fetch_sub(1, std::memory_order_acq_rel);
}

void DNode::StoreStateAs(DMessage& message, const DString& path) const {
    StoreState(message);
    message.RebaseKeys(mPath, path);
}

void DNode::RePath() {
    // Built in place: a subtree is re-pathed each time it moves up a level while it is built.
    const DString* parent = mParent ? &mParent->mPath : nullptr;
    mPath.reserve((parent ? parent->size() : 0) + 1 + mName.size());
    if (parent)
        mPath.assign(*parent);
    else
        mPath.clear();
    mPath += '.';
    mPath += mName;
    for (DNode* child : mChildren) child->RePath();
    PathChanged();
}

}  // namespace quillfen
