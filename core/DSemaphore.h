#pragma once
// A counting semaphore (maximum 0x7FFFFFFF) with microsecond time-outs. The name stays in the
// object only. Release takes no lock, so the audio thread may release.

#include <cstdint>
#include <memory>

#include "core/DString.h"

namespace quillfen {

namespace platform {
class Semaphore;
}

class DSemaphore {
public:
    // Throws DException "CreateSemaphore failed" when the system refuses.
    DSemaphore(const DString& name, unsigned initialCount);
    ~DSemaphore();
    DSemaphore(const DSemaphore&) = delete;
    DSemaphore& operator=(const DSemaphore&) = delete;

    // 0 when signalled, 1 on time-out, -1 on failure. INT64_MAX waits without limit.
    int Wait(int64_t timeoutMicroseconds);
    int WaitForever();
    // 0, or -1 on failure (a count below 1, or the maximum passed).
    int Release(long count = 1);
    const DString& Name() const { return mName; }

private:
    DString mName;
    std::unique_ptr<platform::Semaphore> mSemaphore;
};

}  // namespace quillfen
