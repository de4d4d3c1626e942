#pragma once
// Platform start-up. On Linux there is no drawing or socket library to start here: start-up
// makes a write to a closed socket or pipe an error of that call rather than the end of the
// process (what a socket library start-up gives on other systems), and marks the platform
// started. The drawing subsystem starts its own display connection.

#include <cstdint>

namespace quillfen {

// Answers a token for ShutdownGdiplus (non-zero when start-up succeeded).
uintptr_t InitPlatform();
void ShutdownGdiplus(uintptr_t token);
bool IsPlatformStarted();

}  // namespace quillfen
