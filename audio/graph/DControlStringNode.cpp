#include "audio/graph/DControlStringNode.h"

#include "core/DLooper.h"

namespace quillfen {

DControlStringNode::DControlStringNode(const DString& name, const DString& value, bool pooled)
    : DControlValueNode(name, "DCSN", pooled), mValue(value) {}

DControlStringNode::DControlStringNode(const DControlStringNode& other)
    : DControlValueNode(other), mValue(other.Value()) {
    std::lock_guard<std::mutex> guard(other.mChoicesLock);
    mChoices = other.mChoices;
    mIndexStale = other.mIndexStale;
    mCachedIndex = other.mCachedIndex;
}

DControlStringNode::~DControlStringNode() = default;

DString DControlStringNode::Value() const {
    DLockGuard guard(GetLock());
    return mValue;
}

void DControlStringNode::SendValue(int32_t what, const DString& value) {
    // Nobody to tell: building a song sets many values and choices before anyone listens.
    if (!DLooper::IsRealtimeThread() && !HasTargets()) return;
    // A pooled node (a transport's mode, loop mode and lock, which the audio thread sets when a
    // song switches riffs) announces its value inline in a pooled notice, as the number nodes do,
    // so that nothing allocates there.
    if (what == kValueMessage && HasPool()) {
        DMessagePtr notice = ValueNotice();
        if (!notice) return;
        notice->SetString(value);
        SendToTargets(notice);
        return;
    }
    auto message = std::make_shared<DMessage>(what);
    message->AddString(Path(), value);
    SendToTargets(message);
}

void DControlStringNode::SetValue(const DString& text) {
    if (IsDisabled()) return;
    DLockGuard order(HasPool() ? GetLock() : nullptr);
    SettleLocked();
    ChangeValue(text);
}

void DControlStringNode::ChangeValue(const DString& text) {
    {
        DLockGuard guard(GetLock());
        if (text == mValue) return;
        mValue = text;
        ValueStored(mValue);
    }
    {
        std::lock_guard<std::mutex> guard(mChoicesLock);
        mIndexStale = true;
    }
    SendValue(9, text);
}

void DControlStringNode::RequestValueFromAudioThread(const char* text, DLooper* settler) {
    if (!CanSettle() || !text) return;
    // A request still waiting carries the new text too: its message is already on its way.
    if (mRequested.exchange(text, std::memory_order_acq_rel) == nullptr && !PostSettle(settler))
        mRequested.store(nullptr, std::memory_order_release);
}

void DControlStringNode::SettleRequest() {
    if (!HasRequest()) return;
    DLockGuard order(GetLock());
    SettleLocked();
}

// Under the tree lock for pooled nodes (see the file comment). A request is made even while the
// node is disabled: the audio side has acted on it already, and the node must follow.
void DControlStringNode::SettleLocked() {
    if (const char* text = mRequested.exchange(nullptr, std::memory_order_acq_rel))
        ChangeValue(text);
}

DStringList& DControlStringNode::Choices(DStringList& list) const {
    std::lock_guard<std::mutex> guard(mChoicesLock);
    list = mChoices;
    return list;
}

size_t DControlStringNode::ChoiceCount() const {
    std::lock_guard<std::mutex> guard(mChoicesLock);
    return mChoices.size();
}

void DControlStringNode::SetChoices(const DStringList& list) {
    if (list.empty()) return;
    {
        std::lock_guard<std::mutex> guard(mChoicesLock);
        mChoices = list;
        mIndexStale = true;
    }
    SendValue(kChoicesChanged, Value());
}

void DControlStringNode::SelectIndex(int32_t index) {
    if (IsDisabled()) return;
    DLockGuard order(HasPool() ? GetLock() : nullptr);
    SettleLocked();
    DString chosen;
    {
        std::lock_guard<std::mutex> guard(mChoicesLock);
        if (index < 0 || static_cast<size_t>(index) >= mChoices.size()) return;
        mCachedIndex = index;
        mIndexStale = false;
        chosen = mChoices[static_cast<size_t>(index)];
    }
    {
        DLockGuard guard(GetLock());
        mValue = chosen;
        ValueStored(mValue);
    }
    SendValue(9, chosen);
}

int32_t DControlStringNode::SelectedIndex() const {
    const DString value = Value();
    std::lock_guard<std::mutex> guard(mChoicesLock);
    if (!mIndexStale) return mCachedIndex;
    mCachedIndex = -1;
    for (size_t i = 0; i < mChoices.size(); ++i) {
        if (mChoices[i] == value) {
            mCachedIndex = static_cast<int32_t>(i);
            break;
        }
    }
    mIndexStale = false;
    return mCachedIndex;
}

void DControlStringNode::Handle(DMessagePtr message) {
    if (message && IsValueWrite(*message) && DLooper::HandOffFromRealtimeThread(this, message))
        return;
    DControlValueNode::Handle(std::move(message));
}

void DControlStringNode::AddValue(DMessage& message) const { message.AddString(Path(), Value()); }

bool DControlStringNode::TakeValue(const DMessage& message) {
    DString text;
    if (!message.FindString(Path(), text)) return false;
    SetValue(text);
    return true;
}

void DControlStringNode::StoreState(DMessage& message) const {
    DNode::StoreState(message);
    AddValue(message);
}

void DControlStringNode::RestoreState(const DMessage& message) {
    if (IsDisabled()) return;
    int64_t index = 0;
    if (!TakeValue(message) && message.FindInt64(Path() + ".index", index))
        SelectIndex(static_cast<int32_t>(index));
    DNode::RestoreState(message);
}

}  // namespace quillfen
