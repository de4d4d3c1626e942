#include "ui/framework/DXErrors.h"

// Kept out of the unity build: the X headers' macros (None, Bool, Status...) must not meet the
// toolkit's or our own names.
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

#include "core/DLog.h"

namespace quillfen::DXErrors {

namespace {

std::atomic<int> gCount{0};

int NoteError(Display* display, XErrorEvent* event) {
    // A few lines are enough to see what went on; a storm of them would fill the log.
    if (gCount.fetch_add(1) < 8) {
        char text[128] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        Log("DXErrors - X error let pass: %s (request %d, resource 0x%lx)\n", text,
            int(event->request_code), static_cast<unsigned long>(event->resourceid));
    }
    return 0;
}

}  // namespace

void KeepFromEndingTheProgram() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(&NoteError); });
}

int Count() { return gCount.load(); }

}  // namespace quillfen::DXErrors
