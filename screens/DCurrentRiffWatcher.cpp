/*
 * Registers an owner node as a target of the current-riff alias and funnels both the alias's
 * present riff and its later notices into CurrentRiffChanged.
 */
#include "screens/DCurrentRiffWatcher.h"

#include "audio/riffs/DRiffBay.h"
#include "core/DAliasNode.h"

namespace quillfen {

DCurrentRiffWatcher::~DCurrentRiffWatcher() {
    if (mAlias && mOwner) mAlias->RemoveTarget(mOwner);
}

void DCurrentRiffWatcher::Attach(DNode* owner) {
    if (!owner) return;
    DNode* found = nullptr;
    auto* alias =
        owner->FindNode(kCurrentRiffAliasPath, found) ? dynamic_cast<DAliasNode*>(found) : nullptr;
    if (!alias) return;
    // Attaching the same pair again skips this; a changed pair first withdraws the old owner.
    if (mAlias && mOwner && (mAlias != alias || mOwner != owner)) mAlias->RemoveTarget(mOwner);
    mAlias = alias;
    mOwner = owner;
    alias->AddTarget(owner);
    if (auto* riff = dynamic_cast<DRiffBay*>(alias->Target())) CurrentRiffChanged(riff);
}

void DCurrentRiffWatcher::Notify(DMessagePtr notice) {
    if (!mAlias || !notice) return;
    DNode* named = nullptr;
    if (!notice->FindNode(mAlias->Path(), named)) return;
    CurrentRiffChanged(dynamic_cast<DRiffBay*>(named));
}

void DCurrentRiffWatcher::TargetReleased(DNode* node) {
    // Forgetting both pointers keeps the destructor from calling into the released alias.
    if (node && node == mAlias) {
        mAlias = nullptr;
        mOwner = nullptr;
    }
}

}  // namespace quillfen
