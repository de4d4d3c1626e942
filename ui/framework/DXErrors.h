#pragma once
// The X library's own error handler ends the process on any protocol error. The toolkit replaces
// it only when it runs an application of its own, which the program is not; so a request about a
// window closed a moment before (a menu, a dialog, another program's window) would end the
// program with the user's work in it. Such an error only means that the request did nothing.

namespace quillfen::DXErrors {

// Any thread, before the first use of the display; later calls do nothing.
void KeepFromEndingTheProgram();
// How many errors the handler has let pass.
int Count();

}  // namespace quillfen::DXErrors
