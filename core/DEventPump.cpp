/*
 * Keeps one process-wide pump function in an atomic pointer.
 */
#include "core/DEventPump.h"

#include <atomic>

namespace quillfen {

namespace {
std::atomic<DEventPump> gEventPump{nullptr};
}

DEventPump SetEventPump(DEventPump pump) { return gEventPump.exchange(pump); }

bool HasEventPump() { return gEventPump.load() != nullptr; }

bool RunEventPump(int64_t maxWaitMicroseconds) {
    // Loaded once, so a pump removed between the test and the call cannot lead to a null call.
    const DEventPump pump = gEventPump.load();
    if (!pump) return false;
    pump(maxWaitMicroseconds);
    return true;
}

}  // namespace quillfen
