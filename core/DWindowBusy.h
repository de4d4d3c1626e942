#pragma once
// The busy state of a window, as loopers use it around a run-function message that names a
// "lockwindow": the windows subsystem installs the handler that shows the wait cursor and blocks
// input; until then marking a window busy does nothing. The handler may be called from any
// thread and must only post to the window.

namespace quillfen {

class DNode;

using DWindowBusyHandler = void (*)(DNode* window, bool busy);

// Installs a handler and returns the previous one (null: marking busy does nothing).
DWindowBusyHandler SetWindowBusyHandler(DWindowBusyHandler handler);
void SetWindowBusy(DNode* window, bool busy);

}  // namespace quillfen
