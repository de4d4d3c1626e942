#pragma once
// The platform side of the windows: JUCE's message loop, whose thread owns every platform window.
// The application thread runs it as the display's event pump (InstallOnApplicationThread); tests
// and tools without an application looper run it on a thread of its own (StartMessageThread).
// Without a display, windows run headless: back buffer only, input injected by the caller.
//
// Threads: Install/Start/Stop belong to the program's start and end; the rest may be called from
// any thread.

#include <functional>

namespace quillfen {

namespace DWindowSystem {

// Starts the message loop on a thread of its own; answers whether a display is up (without one
// the loop is not started and windows stay headless).
bool StartMessageThread();
void StopMessageThread();
// Makes the calling thread, the application looper's, the message thread: installs the display's
// event pump and the desktop bounds. Answers whether a display is up.
bool InstallOnApplicationThread();
void UninstallFromApplicationThread();
bool IsDisplayUp();
bool IsMessageThread();
// Runs the function on the message thread and waits for it to finish (at once on that thread);
// false, without running it, when no message loop runs or it did not answer in time. The caller
// must hold no lock that the message thread may need.
bool CallOnMessageThread(const std::function<void()>& function);
// Runs the function on the message thread later; false when no message loop runs.
bool PostToMessageThread(std::function<void()> function);

}  // namespace DWindowSystem

}  // namespace quillfen
