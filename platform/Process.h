#pragma once
// Small process-wide settings and calls that are safe in a signal handler.

namespace quillfen::platform {

// A write to a closed socket or pipe fails with an error instead of ending the process.
bool IgnoreBrokenPipeSignal();
// Writes the whole text to a file descriptor with write(2) only (safe in a signal handler).
void WriteText(int fd, const char* text);

}  // namespace quillfen::platform
