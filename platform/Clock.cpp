/*
 * Reads the kernel's monotonic and real-time clocks and returns them as 64-bit counts or as
 * calendar fields. The local and the UTC calendar forms share one helper, so they differ just in
 * the zone conversion.
 */
#include "platform/Clock.h"

#include <time.h>

namespace quillfen::platform {

int64_t MonotonicMicroseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before the multiplication so that it runs in 64 bits: 2 s and
    // 3,500,000 ns give 2,003,500.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t UnixMicroseconds() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t UnixNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {
SystemTime Broken(bool local) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    if (local) {
        localtime_r(&ts.tv_sec, &parts);
    } else {
        gmtime_r(&ts.tv_sec, &parts);
    }
    SystemTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.dayOfWeek = parts.tm_wday;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    t.milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
}
}  // namespace

SystemTime LocalTime() { return Broken(true); }
SystemTime UniversalTime() { return Broken(false); }

}  // namespace quillfen::platform
