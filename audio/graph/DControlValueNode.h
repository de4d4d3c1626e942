#pragma once
// What the float, whole-number and text parameter nodes have in common beyond the control node:
// each keeps one value that is stored and restored under the node's path, and while a
// collaboration session is open an edit of a riff's parameter (code 16) goes to the collaborators
// instead of marking the song modified; any other node's edit is not shared.

#include "core/DControlNode.h"

namespace quillfen {

class DControlValueNode : public DControlNode {
public:
    using DControlNode::DControlNode;

    void Handle(DMessagePtr message) override;
    // The node's own flag only: its children (the "disabled" node, a tempo-sync node's choices)
    // keep theirs, so toggling them never marks the song modified.
    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;

protected:
    // Adds the node's own value under its path (and nothing of its children).
    virtual void AddValue(DMessage& message) const = 0;
    // Sets the value found under the node's path; false when the message has none.
    virtual bool TakeValue(const DMessage& message) = 0;
    // A code-9 notice named by the node's path for the value to go inline, from the pool when the
    // node has one.
    DMessagePtr ValueNotice();
    // Code 16 with a session open: the riff's edit goes to the collaborators (true when handled).
    bool ReportToBridge();
};

}  // namespace quillfen
