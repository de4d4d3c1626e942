#pragma once
// Jobs of the backing instruments: a member call carried by a code-2 message to the looper of a
// node, or run at once on the calling thread when there is no node or it has no looper.

#include "core/DLooper.h"
#include "core/DMessage.h"
#include "core/DNode.h"

namespace quillfen {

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

}  // namespace quillfen
