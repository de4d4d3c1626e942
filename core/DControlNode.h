#pragma once
// The base of the parameter nodes that controls, automation and bays share: a node with an
// enabled state, kept in a child DIntNode "disabled" (0 or 1), that it announces to its targets
// (code 17 enabled, 18 disabled, each carrying the node's stored state). Value notices that
// reach the node (its "disabled" child's among them) are passed on to its targets.
//
// With the pool flag the node keeps 32 value notices (code 9, inline name = the node's path) so
// that a subclass can announce a change from the audio thread without allocating: a pooled
// notice is reused only when nobody else holds it any more. Pooled notices are marked pool-held,
// so that a real-time thread lets go of them outright instead of handing them to the graveyard.
// With all of them still held by receivers a fresh notice is allocated: a subclass announcing
// from the audio thread sends fewer notices between two drains of its observers than the pool has.
// The pool is made off the audio thread when the first target is added (or a notice is first
// asked for there); until then the audio thread gets no notice, having nobody to tell.

#include <array>
#include <atomic>
#include <memory>

#include "core/DIntNode.h"

namespace quillfen {

class DControlNode : public DNode {
public:
    static constexpr size_t kPoolSize = 32;

    DControlNode(const DString& name, const DString& className, bool pool);
    DControlNode(const DControlNode& other);
    ~DControlNode() override;
    DNode* Clone() const override;

    bool IsDisabled() const { return mDisabled->Value() != 0; }
    void SetDisabled(bool on);
    // The flag is the disabled state, as the callers of this name use it.
    void SetEnabled(bool disabled) { SetDisabled(disabled); }
    bool HasPool() const { return mPoolFlag; }
    // A value notice named by the node's path, from the pool when one is free (else new); the
    // caller sets the value and sends it. Null on the audio thread when the pool is exhausted or
    // not made yet (no target was ever added): the caller then sends nothing.
    DMessagePtr PooledNotice();
    DIntNode* DisabledNode() const { return mDisabled; }

    void Handle(DMessagePtr message) override;
    void Notify(DMessagePtr message) override;
    void TargetAdded(DNode* target) override;
    void PathChanged() override;

protected:
    void RestoreDisabledState(const DMessage& message) override;

private:
    void MakePool();

    DIntNode* mDisabled;
    bool mPoolFlag;
    // On the heap: most controls never make theirs, and a song holds some ten thousand controls.
    std::unique_ptr<std::array<DMessagePtr, kPoolSize>> mPool;
    std::atomic_flag mPoolBusy = ATOMIC_FLAG_INIT;
    // Set once the pool's notices exist; the audio thread reads nothing of the pool before.
    std::atomic<bool> mPoolMade{false};
    size_t mPoolNext = 0;
};

}  // namespace quillfen
