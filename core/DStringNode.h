#pragma once
// A node holding a DString, guarded by the owning looper's lock (the tree lock) when the node
// has a looper; a change goes to the targets as a value notice (code 9, inline kind 4).
//
// A write posted to the node (a restore from a panel) that reaches it on a real-time thread,
// because the node's queue is drained there, is passed to the looper's offload looper and made
// there: setting the text takes the tree lock and copies it.

#include "core/DNode.h"

namespace quillfen {

class DStringNode : public DNode {
public:
    DStringNode(const DString& name, const DString& value);
    DStringNode(const DStringNode& other);
    DNode* Clone() const override;
    void Handle(DMessagePtr message) override;

    DString Value() const;
    void SetValue(const DString& value);
    // Empties the value; targets hear of it only when it was not empty already.
    void Clear();

    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;

private:
    DString mValue;
};

}  // namespace quillfen
