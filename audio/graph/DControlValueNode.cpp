#include "audio/graph/DControlValueNode.h"

#include <memory>

#include "audio/graph/DSessionBridge.h"

namespace quillfen {

void DControlValueNode::Handle(DMessagePtr message) {
    if (message->What() == 16 && ReportToBridge()) return;
    DControlNode::Handle(message);
}

void DControlValueNode::StoreValues(DMessage& message) const { AddValue(message); }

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
