#pragma once
// A node that names another node (the current riff, the scrolled view, the active panel's
// control) and tells its observers whenever it is pointed elsewhere.

#include "core/DNode.h"

namespace quillfen {

class DAliasNode : public DNode {
public:
    DAliasNode(const DString& name, DNode* target);
    DAliasNode(const DAliasNode& other);
    ~DAliasNode() override;

    DNode* Target() const { return mTarget; }
    void SetTarget(DNode* node);

    DNode* Clone() const override;
    void SetChangeTracking(bool on) override {}
    void StoreValues(DMessage& message) const override {}
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;

private:
    DNode* mTarget;
};

}  // namespace quillfen
