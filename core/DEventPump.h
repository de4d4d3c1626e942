#pragma once
// The display's event pump as the application looper runs it. The windows subsystem installs a
// pump that handles the events waiting on the display connection, waiting for them at most the
// given time; the application looper calls it before each drain of its queue and then waits on
// its own semaphore only briefly, so display events and posts each wait at most one slice.
// Install before the application looper runs; the pump is called on that looper's thread only.

#include <cstdint>

namespace quillfen {

using DEventPump = void (*)(int64_t maxWaitMicroseconds);

// Installs a pump (null: none) and returns the previous one.
DEventPump SetEventPump(DEventPump pump);
bool HasEventPump();
// Runs the installed pump; answers false without one.
bool RunEventPump(int64_t maxWaitMicroseconds);

}  // namespace quillfen
