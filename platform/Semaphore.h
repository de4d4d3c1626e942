#pragma once
// A counting semaphore (maximum count 0x7FFFFFFF) whose waits take microsecond time-outs on the
// monotonic clock. Releasing never blocks and takes no lock, so the audio thread may release.

#include <semaphore.h>

#include <cstdint>

namespace quillfen::platform {

class Semaphore {
public:
    enum Result { Signalled = 0, TimedOut = 1, Failed = -1 };

    explicit Semaphore(unsigned initialCount = 0);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Non-zero (an errno value) when the system refused to create the semaphore.
    int Error() const { return mError; }
    // Waits up to the time-out in microseconds (0 or less only tries; INT64_MAX waits forever).
    int Wait(int64_t timeoutMicroseconds);
    int WaitForever();
    // Adds count (at least 1) to the semaphore; Failed when the maximum would be passed (the
    // count then holds what could be added).
    int Release(long count = 1);

private:
    sem_t mSemaphore;
    int mError = 0;
};

}  // namespace quillfen::platform
