#pragma once
// A named lock, re-entrant for the thread that holds it. Locks that nodes share (a looper's lock
// is the tree lock of every node it owns) are held by shared pointers.

#include <memory>
#include <mutex>

#include "core/DString.h"

namespace quillfen {

class DLock {
public:
    DLock() = default;
    explicit DLock(const DString& name) : mName(name) {}
    DLock(const DLock&) = delete;
    DLock& operator=(const DLock&) = delete;

    void Lock() { mMutex.lock(); }
    void Unlock() { mMutex.unlock(); }
    bool TryLock() { return mMutex.try_lock(); }
    const DString& Name() const { return mName; }

    // So that the standard guards take a DLock too.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    std::recursive_mutex mMutex;
    DString mName;
};

using DLockPtr = std::shared_ptr<DLock>;

}  // namespace quillfen
