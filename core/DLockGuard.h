#pragma once
// Holds up to two locks for a scope: a shared lock (whose reference it keeps, so the lock
// outlives a node that is deleted meanwhile) and a plain one. A null lock is skipped.

#include "core/DLock.h"

namespace quillfen {

class DLockGuard {
public:
    explicit DLockGuard(DLockPtr shared, DLock* plain = nullptr) : mShared(std::move(shared)), mPlain(plain) {
        if (mShared) mShared->Lock();
        if (mPlain) mPlain->Lock();
    }
    explicit DLockGuard(DLock* plain) : mPlain(plain) {
        if (mPlain) mPlain->Lock();
    }
    ~DLockGuard() {
        if (mPlain) mPlain->Unlock();
        if (mShared) mShared->Unlock();
    }
    DLockGuard(const DLockGuard&) = delete;
    DLockGuard& operator=(const DLockGuard&) = delete;

private:
    DLockPtr mShared;
    DLock* mPlain = nullptr;
};

}  // namespace quillfen
