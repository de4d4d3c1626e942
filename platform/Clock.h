#pragma once
// The performance counter and the system time.

#include <cstdint>

namespace quillfen::platform {

// Microseconds of the monotonic clock (an arbitrary origin, never going back).
int64_t MonotonicMicroseconds();

// A broken-down time: month 1..12, day of week 0 (Sunday) .. 6, day 1..31.
struct SystemTime {
    int year = 0;
    int month = 0;
    int dayOfWeek = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

SystemTime LocalTime();
SystemTime UniversalTime();
// Microseconds since 1970-01-01 00:00 UTC.
int64_t UnixMicroseconds();
// The same in nanoseconds, at the system clock's own resolution.
int64_t UnixNanoseconds();

}  // namespace quillfen::platform
