#pragma once
// The X library's own error handler ends the process on any protocol error. The toolkit replaces
// it only when it runs an application of its own, which the program is not; so a request about a
// window closed a moment before (a menu, a dialog, another program's window) would end the
// program with the user's work in it. Such an error only means that the request did nothing.

namespace quillfen::platform::xerrors {

// Told of the first few errors let pass, one line each (no newline), for the log.
using Note = void (*)(const char* line);

// Any thread, before the first use of the display; later calls do nothing.
void LetPass(Note note);
// How many errors have been let pass.
int Count();

}  // namespace quillfen::platform::xerrors
