#pragma once
// The performance counter in microseconds (monotonic, origin at process start-up).

#include <cstdint>

namespace quillfen {

int64_t MicrosecondClock();

}  // namespace quillfen
