/*
 * Formats an entry into a fixed buffer on the stack and passes it to the open file, the sink or
 * both. Opening and closing take a lock, while writers merely load the atomic pointers, so logging
 * does not wait for an open or close.
 */
#include "core/DLog.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "core/DTime.h"

namespace quillfen {

namespace {
// The file pointer changes only at start-up and shutdown; entries are written with one
// fwrite each so that entries of different threads do not interleave inside a line.
std::atomic<std::FILE*> gLogFile{nullptr};
std::atomic<LogSink> gSink{nullptr};
std::atomic<void*> gSinkContext{nullptr};
std::mutex gOpenLock;
}  // namespace

bool OpenLogFile(const DString& path) {
    std::lock_guard<std::mutex> guard(gOpenLock);
    std::FILE* f = std::fopen(path.CStr(), "w");
    if (!f) return false;
    // The new file is published before the old one is closed; had fopen failed, the old log would
    // have stayed in use.
    std::FILE* old = gLogFile.exchange(f);
    if (old) std::fclose(old);
    return true;
}

void CloseLogFile() {
    std::lock_guard<std::mutex> guard(gOpenLock);
    std::FILE* old = gLogFile.exchange(nullptr);
    if (old) std::fclose(old);
}

void LogV(const char* format, va_list args) {
    std::FILE* f = gLogFile.load();
    LogSink sink = gSink.load();
    if (!f && !sink) return;
    char entry[4096];
    int stamp = std::snprintf(entry, sizeof entry, "%" PRId64 " : ", MicrosecondClock());
    if (stamp < 0) return;
    int n = std::vsnprintf(entry + stamp, sizeof entry - static_cast<size_t>(stamp), format, args);
    if (n < 0) return;
    // vsnprintf returns the untruncated length: a stamp of 20 and a text of 5,000 make 5,020, cut
    // to the 4,095 characters the buffer holds.
    size_t length = std::min(sizeof entry - 1, static_cast<size_t>(stamp) + static_cast<size_t>(n));
    if (f) {
        std::fwrite(entry, 1, length, f);
        std::fflush(f);
    }
    if (sink) sink(entry, gSinkContext.load());
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}

int LogFileDescriptor() {
    std::FILE* f = gLogFile.load();
    return f ? fileno(f) : -1;
}

void SetLogSink(LogSink sink, void* context) {
    // Stored before the sink, so whoever sees the new sink finds its context.
    gSinkContext.store(context);
    gSink.store(sink);
}

}  // namespace quillfen
