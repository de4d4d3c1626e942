#pragma once
// The log file: one entry per call, "<microseconds> : " then the formatted text (the caller
// supplies the line feed), flushed at once. Callable from any thread; nothing is written while no
// file is open.

#include <cstdarg>

#include "core/DString.h"

namespace quillfen {

bool OpenLogFile(const DString& path);
void CloseLogFile();
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogV(const char* format, va_list args);
inline bool IsLoggingEnabled() { return true; }

// The trace used by self-tests and dumps: it writes nothing.
inline void DebugPrint(const char*, ...) {}

// The open log file's descriptor, or -1: for the crash handler, which may only write(2).
int LogFileDescriptor();

// Tests capture entries without a file: the sink sees each complete entry (stamp included).
using LogSink = void (*)(const char* entry, void* context);
void SetLogSink(LogSink sink, void* context);

}  // namespace quillfen
