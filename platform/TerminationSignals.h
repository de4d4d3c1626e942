#pragma once
// Turns SIGINT, SIGTERM and SIGHUP into a call on a thread of its own, so a program can shut
// down in order instead of dying mid-write. Block the signals before starting other threads
// (they inherit the mask); the watcher thread then receives them with sigwait.

#include <functional>

namespace quillfen::platform {

// Blocks the termination signals on the calling thread (and the threads it starts later).
void BlockTerminationSignals();
// Starts the watcher: the first signal calls onSignal once; a later one ends the process at once.
// The thread is detached and lives until the process ends.
void WatchTerminationSignals(std::function<void()> onSignal);

}  // namespace quillfen::platform
