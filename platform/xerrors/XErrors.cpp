#include "platform/xerrors/XErrors.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace quillfen::platform::xerrors {

namespace {

std::atomic<int> gCount{0};
std::atomic<Note> gNote{nullptr};

int LetErrorPass(Display* display, XErrorEvent* event) {
    // A few lines are enough to see what went on; a storm of them would fill the log.
    const Note note = gNote.load();
    if (gCount.fetch_add(1) < 8 && note) {
        char text[128] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        char line[256];
        std::snprintf(line, sizeof line, "X error let pass: %s (request %d, resource 0x%lx)", text,
                      int(event->request_code), static_cast<unsigned long>(event->resourceid));
        note(line);
    }
    return 0;
}

}  // namespace

void LetPass(Note note) {
    static std::once_flag once;
    std::call_once(once, [note] {
        gNote.store(note);
        XSetErrorHandler(&LetErrorPass);
    });
}

int Count() { return gCount.load(); }

}  // namespace quillfen::platform::xerrors
