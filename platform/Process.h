#pragma once
// Small process-wide settings and calls that are safe in a signal handler.

#include <string>

namespace quillfen::platform {

// A write to a closed socket or pipe fails with an error instead of ending the process.
bool IgnoreBrokenPipeSignal();
// Writes the whole text to a file descriptor with write(2) only (safe in a signal handler).
void WriteText(int fd, const char* text);
// Keeps an already loaded shared library loaded until the process ends, whoever unloads it
// later; false when the library is not loaded.
bool KeepLibraryLoaded(const std::string& path);

}  // namespace quillfen::platform
