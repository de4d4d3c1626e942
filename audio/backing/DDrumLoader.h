#pragma once
// The looper "drumloader": one thread on which drum parts and metronome sounds load and the drum
// sections' players load and unload their slices, one job at a time in the order posted. It
// remembers the drummer bay it is loading for, so that quitting can abort a part load under way.
//
// Threads: jobs run on the loader's thread outside its lock; the current drummer is read and
// written under the looper's lock, so Quit on another thread never waits for a load to finish.

#include <mutex>

#include "core/DLooper.h"

namespace quillfen {

class DDrummer;

class DDrumLoader : public DLooper {
public:
    DDrumLoader();

    void Handle(DMessagePtr message) override;
    void Quit(bool discard) override;
    virtual bool IsLoading() const;

private:
    mutable std::mutex mCurrentLock;
    DDrummer* mCurrent = nullptr;
};

}  // namespace quillfen
