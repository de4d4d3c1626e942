#include "core/DTime.h"

#include <time.h>

namespace quillfen {

namespace {
int64_t Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
const int64_t gOrigin = Now();
}  // namespace

int64_t MicrosecondClock() { return Now() - gOrigin; }

}  // namespace quillfen
