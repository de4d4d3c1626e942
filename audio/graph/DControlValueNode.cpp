#include "audio/graph/DControlValueNode.h"

#include <memory>

#include "audio/graph/DSessionBridge.h"

namespace quillfen {

void DControlValueNode::Handle(DMessagePtr message) {
    if (message->What() == 16 && ReportToBridge()) return;
    DControlNode::Handle(message);
}

void DControlValueNode::SetChangeTracking(bool on) { SetOwnChangeTracking(on); }

void DControlValueNode::StoreValues(DMessage& message) const { AddValue(message); }

void DControlValueNode::RestoreValues(const DMessage& message) { TakeValue(message); }

DMessagePtr DControlValueNode::ValueNotice() {
    DMessagePtr notice = HasPool() ? PooledNotice() : std::make_shared<DMessage>(9, true);
    notice->SetName(Path());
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
