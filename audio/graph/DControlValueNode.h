#pragma once
// What the float, whole-number and text parameter nodes have in common beyond the control node:
// each keeps one value that is stored and restored under the node's path, and while a
// collaboration session is open an edit of a riff's parameter (code 16) goes to the collaborators
// instead of marking the song modified; any other node's edit is not shared.
//
// A pooled node may also be changed from the audio thread without a lock: the subclass changes
// what the audio side reads, and posts the node's settle message (made with the node, never freed
// on the audio thread) to a settling looper, on whose thread Settle brings the rest up to date.

#include <atomic>

#include "core/DControlNode.h"

namespace quillfen {

class DControlValueNode : public DControlNode {
public:
    using DControlNode::DControlNode;
    // A copy makes its own settle message and has no request on its way.
    DControlValueNode(const DControlValueNode& other) : DControlNode(other) {}
    ~DControlValueNode() override;

    // The settle message's code, handled by the node on the settling looper.
    static constexpr int32_t kSettleMessage = 1299;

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
    // Code 16 with a session open, handed on a real-time thread to the graph's offload looper,
    // where the node's Handle runs again (true when handed off).
    bool HandOffEditEnd(const DMessagePtr& message);
    // Pooled nodes only: whether the audio thread may change the node.
    bool CanSettle() const { return mSettleMessage != nullptr; }
    // Audio thread: posts the settle message to 'settler' (the node's own looper when null), which
    // must outlive the node. Neither locks nor allocates; false when there is no looper.
    bool PostSettle(DLooper* settler);
    // On the settling looper (or on any thread but the audio thread, to settle early).
    virtual void Settle() {}

private:
    DMessagePtr mSettleMessage = HasPool() ? MakeSettleMessage() : nullptr;
    // The last settler named by a request, whose queue may still hold the message; the node's
    // own looper drops its messages when the node leaves it.
    std::atomic<DLooper*> mSettler{nullptr};

    static DMessagePtr MakeSettleMessage();
};

}  // namespace quillfen
