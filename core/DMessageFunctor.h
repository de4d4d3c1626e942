#pragma once
// A member-function call carried by a message ("runfunction", code 2) and run on the receiving
// looper's thread.

#include <memory>

namespace quillfen {

class DMessage;

class DMessageFunctor {
public:
    virtual ~DMessageFunctor() {}
    virtual void Invoke() {}
};

template <class C>
class DMessageFunctorTemplate : public DMessageFunctor {
public:
    using Member = void (C::*)(std::shared_ptr<DMessage>);
    DMessageFunctorTemplate(C* object, Member member, std::shared_ptr<DMessage> argument)
        : mObject(object), mMember(member), mArgument(std::move(argument)) {}
    void Invoke() override { (mObject->*mMember)(mArgument); }

private:
    C* mObject;
    Member mMember;
    std::shared_ptr<DMessage> mArgument;
};

}  // namespace quillfen
