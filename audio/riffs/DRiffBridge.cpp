/*
 * Holds the process-wide bridge pointer and the logged-in user name for callers on different
 * threads: the pointer is swapped atomically, while the strings are copied in and out under a
 * lock.
 */
#include "audio/riffs/DRiffBridge.h"

#include <mutex>

#include "core/DLockGuard.h"

namespace quillfen {

namespace {
std::atomic<DRiffBridge*> gBridge{nullptr};
std::mutex gUserLock;
DString gUserName;
}  // namespace

DString DRiffBridge::BasePath() const {
    DLockGuard guard(&mBaseLock);
    return mBasePath;
}

void DRiffBridge::SetBasePath(const DString& path) {
    DLockGuard guard(&mBaseLock);
    mBasePath = path;
}

DRiffBridge* TheRiffBridge() { return gBridge.load(); }
void SetTheRiffBridge(DRiffBridge* bridge) { gBridge.store(bridge); }

std::shared_mutex& RiffBridgeLifeLock() {
    static std::shared_mutex lock;
    return lock;
}

int64_t BridgeClientId() {
    DRiffBridge* bridge = TheRiffBridge();
    // The pointer is read once, so the null test and the call concern the same bridge.
    return bridge ? bridge->ClientId() : -1;
}

DString LoggedInUserName() {
    std::lock_guard<std::mutex> guard(gUserLock);
    return gUserName;
}

void SetLoggedInUserName(const DString& name) {
    std::lock_guard<std::mutex> guard(gUserLock);
    gUserName = name;
}

}  // namespace quillfen
