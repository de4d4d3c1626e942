/*
 * Answers microseconds counted from an origin taken during this unit's static initialisation.
 */
#include "core/DTime.h"

#include "platform/Clock.h"

namespace quillfen {

namespace {
const int64_t gOrigin = platform::MonotonicMicroseconds();
}  // namespace

int64_t MicrosecondClock() { return platform::MonotonicMicroseconds() - gOrigin; }

}  // namespace quillfen
