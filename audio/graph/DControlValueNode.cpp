#include "audio/graph/DControlValueNode.h"

#include <memory>

#include "audio/graph/DSessionBridge.h"
#include "core/DLooper.h"

namespace quillfen {

DControlValueNode::~DControlValueNode() {
    // A settle message posted to a settler must not reach the node once it is gone.
    if (DLooper* settler = mSettler.load(std::memory_order_acquire)) settler->DropMessagesFor(this);
}

DMessagePtr DControlValueNode::MakeSettleMessage() {
    DMessagePtr message = DMessage::Make(kSettleMessage);
    message->SetPoolHeld(true);
    return message;
}

bool DControlValueNode::PostSettle(DLooper* settler) {
    DLooper* looper = settler ? settler : Looper();
    if (!looper || !mSettleMessage) return false;
    if (settler) mSettler.store(settler, std::memory_order_release);
    looper->Enqueue(this, mSettleMessage);
    return true;
}

void DControlValueNode::Handle(DMessagePtr message) {
    if (message && message->What() == kSettleMessage) {
        Settle();
        return;
    }
    if (HandOffEditEnd(message)) return;
    if (message->What() == kEditEndedMessage && ReportToBridge()) return;
    DControlNode::Handle(message);
}

bool DControlValueNode::HandOffEditEnd(const DMessagePtr& message) {
    // An edit ended while the audio thread drains the node's queue: telling the collaborators
    // builds a message and posts it under the bridge's queue lock, so the application's looper
    // does it (in order with the other writes handed there).
    return message && message->What() == kEditEndedMessage && TheSessionBridge() &&
           DLooper::HandOffFromRealtimeThread(this, message);
}

void DControlValueNode::SetChangeTracking(bool on) { SetOwnChangeTracking(on); }

void DControlValueNode::StoreValues(DMessage& message) const { AddValue(message); }

void DControlValueNode::RestoreValues(const DMessage& message) { TakeValue(message); }

DMessagePtr DControlValueNode::ValueNotice() {
    // A value set off the audio thread with nobody listening (a song's controls as it is built)
    // needs no notice, nor a pool to take one from.
    if (!DLooper::IsRealtimeThread() && !HasTargets()) return nullptr;
    DMessagePtr notice = HasPool() ? PooledNotice() : std::make_shared<DMessage>(9, true);
    if (notice) notice->SetName(Path());
    return notice;
}

bool DControlValueNode::ReportToBridge() {
    DNode* bridge = TheSessionBridge();
    if (!bridge) return false;
    if (IsBridgedPath(Path())) {
        auto change = std::make_shared<DMessage>(kBridgeParameterChange);
        change->AddString("path", Path());
        AddValue(*change);
        PostMessage(bridge, change);
    }
    return true;
}

}  // namespace quillfen
