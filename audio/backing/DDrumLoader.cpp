#include "audio/backing/DDrumLoader.h"

#include "audio/backing/DDrummer.h"
#include "audio/backing/DDrummerBay.h"

namespace quillfen {

DDrumLoader::DDrumLoader() : DLooper("drumloader") {}

bool DDrumLoader::IsLoading() const {
    std::lock_guard<std::mutex> guard(mCurrentLock);
    return mCurrent != nullptr;
}

void DDrumLoader::Handle(DMessagePtr message) {
    if (!message || message->What() != kRunFunctionMessage) {
        DLooper::Handle(std::move(message));
        return;
    }
    std::shared_ptr<DMessageFunctor> functor;
    if (!message->FindFunctor("runfunction", functor) || !functor) return;
    // The job names the drummer it loads for (the drummer bay's drummer), so that Quit can
    // abort it; metronome and slice jobs name none.
    DNode* node = nullptr;
    message->FindNode("drumbay", node);
    {
        std::lock_guard<std::mutex> guard(mCurrentLock);
        mCurrent = dynamic_cast<DDrummer*>(node);
        if (auto* bay = dynamic_cast<DDrummerBay*>(node)) mCurrent = &bay->Drummer();
    }
    struct Clear {
        DDrumLoader* loader;
        ~Clear() {
            std::lock_guard<std::mutex> guard(loader->mCurrentLock);
            loader->mCurrent = nullptr;
        }
    } clear{this};
    DLooper::Handle(message);
}

void DDrumLoader::Quit(bool discard) {
    {
        std::lock_guard<std::mutex> guard(mCurrentLock);
        if (mCurrent) mCurrent->Abort();
    }
    DLooper::Quit(discard);
}

}  // namespace quillfen
