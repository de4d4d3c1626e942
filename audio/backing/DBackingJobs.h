#pragma once
// Jobs of the backing instruments: a member call carried by a code-2 message to the looper of a
// node, or run at once on the calling thread when there is no node or it has no looper.

#include <mutex>

#include "core/DLooper.h"
#include "core/DMessage.h"
#include "core/DNode.h"

namespace quillfen {

// The string a message carries under the key, read in place: notices are read on the audio
// thread, where copying a long string would allocate. Null when there is none.
inline const DString* StringIn(const DMessage& message, const DString& key) {
    if (message.HasInline()) return message.InlineName() == key ? &message.InlineString() : nullptr;
    const auto* item = message.Item<DString>(key);
    return item ? &item->Value() : nullptr;
}

inline void PostJob(DNode* node, DMessagePtr job) {
    DLooper* looper = node ? node->Looper() : nullptr;
    if (!looper) looper = dynamic_cast<DLooper*>(node);
    if (looper) {
        looper->Post(looper, std::move(job));
        return;
    }
    std::shared_ptr<DMessageFunctor> functor;
    if (job->FindFunctor("runfunction", functor) && functor) functor->Invoke();
}

template <class C>
void PostMemberJob(DNode* node, C* object, typename DMessageFunctorTemplate<C>::Member member,
                   DMessagePtr argument) {
    PostJob(node, MakeRunFunctionMessage(object, member, std::move(argument)));
}

// A node outside the tree that hands every message posted to it to one member of its owner.
// Posted through a looper, the member runs on that looper's thread, or at once on the poster's
// while the looper has none; a post from the audio thread neither allocates nor locks, so the
// audio thread passes work it must not do on with the message it already holds. The owner drops
// what is still queued, and waits for what is running, before it goes or leaves its tree
// (Forget): the member reads the owner's node paths and values, which a move rewrites and a
// delete frees.
template <class C>
class DHandOff : public DNode {
public:
    using Member = void (C::*)(const DMessage&);
    DHandOff(C& owner, Member member) : DNode("handoff"), mOwner(owner), mMember(member) {}

    void Handle(DMessagePtr message) override {
        if (!message) return;
        std::lock_guard<std::recursive_mutex> guard(mRunLock);
        (mOwner.*mMember)(*message);
    }
    // To the looper of the node (or the node itself when it is one); at once without either.
    // The audio thread never runs the member itself: with no loader to take it (none given yet,
    // or one stopped with its song) the message goes to the looper that takes the audio thread's
    // other off-thread work, as the member reads files and may wait for the audio thread.
    void Post(DNode* node, DMessagePtr message) {
        DLooper* looper = LooperOf(node);
        if (DLooper::IsRealtimeThread() && (!looper || !looper->QueuesPosts(this))) {
            DLooper* own = mOwner.Looper();
            DLooper* offload = own ? own->OffloadLooper() : nullptr;
            if (offload && offload != own) {
                offload->Post(this, std::move(message));
                return;
            }
        }
        if (looper)
            looper->Post(this, std::move(message));
        else
            Handle(std::move(message));
    }
    // Recursive: the member may run at once on the thread that forgets (no looper), and forget.
    void Forget(DNode* node) {
        if (DLooper* looper = LooperOf(node)) looper->DropMessagesFor(this);
        std::lock_guard<std::recursive_mutex> guard(mRunLock);
    }

private:
    static DLooper* LooperOf(DNode* node) {
        DLooper* looper = node ? node->Looper() : nullptr;
        return looper ? looper : dynamic_cast<DLooper*>(node);
    }

    C& mOwner;
    Member mMember;
    std::recursive_mutex mRunLock;
};

}  // namespace quillfen
