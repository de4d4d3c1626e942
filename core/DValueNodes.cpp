#include "core/DControlNode.h"
#include "core/DFloatNode.h"
#include "core/DIntNode.h"
#include "core/DLockGuard.h"
#include "core/DStringNode.h"
#include "core/DLog.h"
#include "core/DLooper.h"

namespace quillfen {

// ---- DIntNode

DIntNode::DIntNode(const DString& name, int64_t value) : DNode(name, "dint"), mValue(value) {}
DIntNode::DIntNode(const DIntNode& other) : DNode(other), mValue(other.mValue.load()) {}

DNode* DIntNode::Clone() const {
    auto* copy = new DIntNode(*this);
    CloneChildrenInto(copy);
    return copy;
}

void DIntNode::SetValue(int64_t value) {
    if (mValue.exchange(value) == value) return;
    if (!HasTargets()) return;
    auto notice = DMessage::Make(kValueMessage);
    notice->SetName(Path());
    notice->SetInt64(value);
    SendToTargets(notice);
}

void DIntNode::StoreState(DMessage& message) const { message.AddInt64(Path(), mValue.load()); }

void DIntNode::RestoreState(const DMessage& message) {
    int64_t value;
    if (message.FindInt64(Path(), value)) SetValue(value);
}

// ---- DFloatNode

DFloatNode::DFloatNode(const DString& name, float value) : DNode(name, "dfloat"), mValue(value) {}
DFloatNode::DFloatNode(const DFloatNode& other) : DNode(other), mValue(other.mValue.load()) {}

DNode* DFloatNode::Clone() const {
    auto* copy = new DFloatNode(*this);
    CloneChildrenInto(copy);
    return copy;
}

void DFloatNode::SetValue(float value) {
    if (mValue.exchange(value) == value) return;
    if (!HasTargets()) return;
    auto notice = DMessage::Make(kValueMessage);
    notice->SetName(Path());
    notice->SetFloat(value);
    SendToTargets(notice);
}

void DFloatNode::StoreState(DMessage& message) const { message.AddFloat(Path(), mValue.load()); }

void DFloatNode::RestoreState(const DMessage& message) {
    float value;
    if (message.FindFloat(Path(), value)) SetValue(value);
}

// ---- DStringNode

DStringNode::DStringNode(const DString& name, const DString& value)
    : DNode(name, "DString"), mValue(value) {}
DStringNode::DStringNode(const DStringNode& other) : DNode(other), mValue(other.Value()) {}

DNode* DStringNode::Clone() const {
    auto* copy = new DStringNode(*this);
    CloneChildrenInto(copy);
    return copy;
}

void DStringNode::Handle(DMessagePtr message) {
    if (message && IsValueWrite(*message) && DLooper::HandOffFromRealtimeThread(this, message))
        return;
    DNode::Handle(std::move(message));
}

DString DStringNode::Value() const {
    DLockGuard guard(GetLock());
    return mValue;
}

void DStringNode::SetValue(const DString& value) {
    {
        DLockGuard guard(GetLock());
        if (mValue == value) return;
        mValue = value;
    }
    if (!HasTargets()) return;
    auto notice = DMessage::Make(kValueMessage);
    notice->SetName(Path());
    notice->SetString(value);
    SendToTargets(notice);
}

void DStringNode::Clear() {
    {
        DLockGuard guard(GetLock());
        if (mValue.empty()) return;
        mValue.Clear();
    }
    if (!HasTargets()) return;
    auto notice = DMessage::Make(kValueMessage);
    notice->SetName(Path());
    notice->SetString(DString());
    SendToTargets(notice);
}

void DStringNode::StoreState(DMessage& message) const {
    DLockGuard guard(GetLock());
    message.AddString(Path(), mValue);
}

void DStringNode::RestoreState(const DMessage& message) {
    DString value;
    if (message.FindString(Path(), value)) SetValue(value);
}

// ---- DControlNode

DControlNode::DControlNode(const DString& name, const DString& className, bool pool)
    : DNode(name, className), mDisabled(new DIntNode("disabled", 0)), mPoolFlag(pool) {
    AddChild(mDisabled);
    mDisabled->AddTarget(this);
}

DControlNode::DControlNode(const DControlNode& other)
    : DNode(other),
      mDisabled(new DIntNode("disabled", other.mDisabled->Value())),
      mPoolFlag(other.mPoolFlag) {
    AddChild(mDisabled);
    mDisabled->AddTarget(this);
}

DControlNode::~DControlNode() {
    // Receivers may outlive the pool: their references are the last ones now.
    if (mPool)
        for (auto& notice : *mPool)
            if (notice) notice->SetPoolHeld(false);
    // The "disabled" child is ours: it goes with us, condemned or not.
    mDisabled->Condemn(false);
    if (mDisabled->Parent()) mDisabled->Parent()->RemoveChild(mDisabled);
    delete mDisabled;
}

DNode* DControlNode::Clone() const {
    auto* copy = new DControlNode(*this);
    for (DNode* child : Children())
        if (child != mDisabled) copy->AddChild(child->Clone());
    return copy;
}

// A song builds thousands of pooled controls and few of them ever get a listener: the pool is
// made when the first target is added (or a notice is first asked for off the audio thread), so
// a control nobody hears costs no notices, and renaming it on every move costs nothing either.
void DControlNode::MakePool() {
    if (!mPoolFlag || mPoolMade.load(std::memory_order_acquire)) return;
    while (mPoolBusy.test_and_set(std::memory_order_acquire)) {}
    if (!mPoolMade.load(std::memory_order_relaxed)) {
        const DString path = Path();
        mPool = std::make_unique<std::array<DMessagePtr, kPoolSize>>();
        for (auto& notice : *mPool) {
            notice = DMessage::Make(kValueMessage, true);
            notice->SetName(path);
            notice->SetPoolHeld(true);
        }
        mPoolMade.store(true, std::memory_order_release);
    }
    mPoolBusy.clear(std::memory_order_release);
}

DMessagePtr DControlNode::PooledNotice() {
    const bool realtime = DLooper::IsRealtimeThread();
    // The pool is made when the first target is added: before that nobody is there to hear.
    if (mPoolFlag && !mPoolMade.load(std::memory_order_acquire)) {
        if (realtime) return nullptr;
        MakePool();
    }
    if (mPoolFlag && !mPoolBusy.test_and_set(std::memory_order_acquire)) {
        for (size_t i = 0; i < kPoolSize; ++i) {
            DMessagePtr& candidate = (*mPool)[(mPoolNext + i) % kPoolSize];
            // Only the pool holds it: no receiver is still reading it.
            if (candidate.use_count() == 1) {
                mPoolNext = (mPoolNext + i + 1) % kPoolSize;
                DMessagePtr notice = candidate;
                mPoolBusy.clear(std::memory_order_release);
                return notice;
            }
        }
        mPoolBusy.clear(std::memory_order_release);
    }
    // Every pooled notice is still held by slow receivers: the audio thread must not allocate a
    // new one, so this value change goes unannounced (the next one carries the value again).
    if (mPoolFlag && realtime) {
        DLooper::CountDroppedRealtimePost();
        return nullptr;
    }
    auto notice = DMessage::Make(kValueMessage, true);
    notice->SetName(Path());
    return notice;
}

void DControlNode::SetDisabled(bool on) {
    mDisabled->SetValue(on ? 1 : 0);
    // A control of a subtree being built reaches no one yet: its notice would only be dropped.
    if (!DLooper::IsRealtimeThread() && !CanReachTargets()) return;
    auto message = DMessage::Make(on ? kDisabledMessage : kEnabledMessage);
    StoreState(*message);
    SendToTargets(message);
}

void DControlNode::Handle(DMessagePtr message) {
    if (message && message->What() == kEditEndedMessage) {
        if (IsChangeTracking() && !IsCondemned()) NodeChanged(Path());
        return;
    }
    DNode::Handle(std::move(message));
}

void DControlNode::Notify(DMessagePtr message) { SendToTargets(std::move(message)); }

void DControlNode::TargetAdded(DNode*) {
    // Targets are added off the audio thread, which only ever takes notices from a made pool.
    if (!DLooper::IsRealtimeThread()) MakePool();
    SetDisabled(mDisabled->Value() == 1);
}

void DControlNode::PathChanged() {
    if (!mPoolFlag || !mPoolMade.load(std::memory_order_acquire)) return;
    while (mPoolBusy.test_and_set(std::memory_order_acquire)) {}
    // A notice still held by a receiver keeps the name it was sent with; a fresh one replaces it.
    const DString path = Path();
    for (auto& notice : *mPool) {
        if (notice.use_count() != 1) {
            notice->SetPoolHeld(false);
            notice = DMessage::Make(kValueMessage, true);
            notice->SetPoolHeld(true);
        }
        notice->SetName(path);
    }
    mPoolBusy.clear(std::memory_order_release);
}

void DControlNode::RestoreDisabledState(const DMessage& message) {
    if (!IsDisabled()) {
        RestoreState(message);
        return;
    }
    SetDisabled(false);
    RestoreState(message);
    SetDisabled(true);
}

}  // namespace quillfen

namespace quillfen {

DNode* DNode::NodeTest() {
    auto* root = new DNode("root", "DNode");
    for (const char* name : {"composite", "composite2"}) {
        auto* composite = new DNode(name, "DNode");
        composite->AddChild(new DIntNode("inty", 2));
        composite->AddChild(new DFloatNode("floaty", 1.0f));
        composite->AddChild(new DStringNode("stringy", "hiya hiya hiya"));
        root->AddChild(composite);
    }
    DNode* composite2 = nullptr;
    root->FindNode("composite2", composite2);
    DNode* clone = composite2->Clone();
    clone->SetName("clone");
    root->AddChild(clone);
    root->Dump("");
    return root;
}

void DNode::UnitTest() {
    DebugPrint("DNode::UnitTest START\n");
    DNode* root = NodeTest();
    // Every node of the self-test tree was made here: delete it from the leaves up.
    std::vector<DNode*> order;
    std::vector<DNode*> stack{root};
    while (!stack.empty()) {
        DNode* node = stack.back();
        stack.pop_back();
        order.push_back(node);
        for (DNode* child : node->Children()) stack.push_back(child);
    }
    root->Condemn(false);
    for (auto it = order.rbegin(); it != order.rend(); ++it) delete *it;
    DebugPrint("DNode::UnitTest END\n");
}

}  // namespace quillfen
