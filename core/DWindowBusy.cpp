/*
 * Passes busy marks on to one process-wide handler, which can be swapped while other threads are
 * marking windows.
 */
#include "core/DWindowBusy.h"

#include <atomic>

namespace quillfen {

namespace {
std::atomic<DWindowBusyHandler> gHandler{nullptr};
}

DWindowBusyHandler SetWindowBusyHandler(DWindowBusyHandler handler) { return gHandler.exchange(handler); }

void SetWindowBusy(DNode* window, bool busy) {
    // Loaded once, so a swap to null between the check and the call cannot matter.
    if (DWindowBusyHandler handler = gHandler.load(); handler && window) handler(window, busy);
}

}  // namespace quillfen
