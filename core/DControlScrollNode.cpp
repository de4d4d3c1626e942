/*
 * Keeps a scroll position and a size and tells the node's targets when either changes. The setters
 * store the new value first and then send one message carrying both values under the node's path.
 * Restoring a saved state goes through the same setters, so it notifies the targets as well.
 */
#include "core/DControlScrollNode.h"

#include <memory>

namespace quillfen {

DControlScrollNode::DControlScrollNode(const DString& name)
    : DControlNode(name, "DControlScrollNode", false) {}

DControlScrollNode::~DControlScrollNode() = default;

void DControlScrollNode::SendScroll(int32_t what) {
    auto message = std::make_shared<DMessage>(what);
    message->AddFloat(Path() + ".size", mSize);
    message->AddFloat(Path() + ".position", mPosition);
    SendToTargets(message);
}

void DControlScrollNode::SetPosition(float x) {
    // An equal value sends nothing, so a target that sets back the value it was just told ends the
    // exchange here.
    if (IsDisabled() || x == mPosition) return;
    mPosition = x;
    SendScroll(kPositionChanged);
}

void DControlScrollNode::SetSize(float x) {
    if (IsDisabled() || x == mSize) return;
    mSize = x;
    SendScroll(kSizeChanged);
}

void DControlScrollNode::StoreState(DMessage& message) const {
    DNode::StoreState(message);
    message.AddFloat(Path() + ".position", mPosition);
    message.AddFloat(Path() + ".size", mSize);
}

void DControlScrollNode::RestoreState(const DMessage& message) {
    if (IsDisabled()) return;
    DNode::RestoreState(message);
    float v = 0.0f;
    if (message.FindFloat(Path() + ".position", v)) SetPosition(v);
    if (message.FindFloat(Path() + ".size", v)) SetSize(v);
}

}  // namespace quillfen
