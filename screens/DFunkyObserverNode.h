#pragma once
// A child node that hands every notice it observes to a member operation of its owner, so that a
// view can tell the notices of many nodes of one kind (each riff's list column and row, say)
// from those of the node it watches.
//
// Threads: the owner's.

#include "core/DNode.h"

namespace quillfen {

template <class Owner>
class DFunkyObserverNode : public DNode {
public:
    using Member = void (Owner::*)(DMessagePtr);
    DFunkyObserverNode(const DString& name, Owner* owner, Member member)
        : DNode(name, "DFunkyObserverNode"), mOwner(owner), mMember(member) {}
    void Notify(DMessagePtr message) override {
        if (mOwner && mMember) (mOwner->*mMember)(std::move(message));
    }

private:
    Owner* mOwner;
    Member mMember;
};

}  // namespace quillfen
