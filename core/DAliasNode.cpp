/*
 * Keeps a pointer to another node without owning it, and routes direct changes and restored state
 * alike through SetTarget, so that observers are told only when the node differs.
 */
#include "core/DAliasNode.h"

#include <memory>

namespace quillfen {

DAliasNode::DAliasNode(const DString& name, DNode* target)
    : DNode(name, "DAliasNode"), mTarget(target) {}

DAliasNode::DAliasNode(const DAliasNode& other) : DNode(other), mTarget(other.mTarget) {}

DAliasNode::~DAliasNode() = default;

// The clone points at the same node; the target itself is not cloned.
DNode* DAliasNode::Clone() const { return new DAliasNode(Name(), mTarget); }

void DAliasNode::SetTarget(DNode* node) {
    if (node == mTarget) return;
    mTarget = node;
    auto message = std::make_shared<DMessage>(9);
    StoreState(*message);
    SendToTargets(message);
}

void DAliasNode::StoreState(DMessage& message) const { message.AddNode(Path(), mTarget); }

void DAliasNode::RestoreState(const DMessage& message) {
    DNode* node = nullptr;
    if (message.FindNode(Path(), node)) SetTarget(node);
}

}  // namespace quillfen
