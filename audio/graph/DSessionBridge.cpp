#include "audio/graph/DSessionBridge.h"

#include <atomic>

namespace quillfen {

namespace {
// Set on the application's thread, read on every looper thread.
std::atomic<DNode*> gSessionBridge{nullptr};
}  // namespace

DNode* TheSessionBridge() { return gSessionBridge.load(std::memory_order_acquire); }

void SetTheSessionBridge(DNode* bridge) { gSessionBridge.store(bridge, std::memory_order_release); }

bool IsBridgedPath(const DString& path) { return path.StartsWith(".app.lb.riff") || path.StartsWith(".app.lb.TAPERIFF"); }

}  // namespace quillfen
