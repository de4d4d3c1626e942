/*
 * Wraps an unnamed POSIX semaphore shared by the threads of one process. A failed creation is
 * remembered, and later calls then return Failed without touching it.
 */
#include "platform/Semaphore.h"

#include <time.h>

#include <cerrno>

namespace quillfen::platform {

Semaphore::Semaphore(unsigned initialCount) {
    if (sem_init(&mSemaphore, 0, initialCount) != 0) mError = errno;
}

Semaphore::~Semaphore() {
    if (!mError) sem_destroy(&mSemaphore);
}

int Semaphore::Wait(int64_t timeoutMicroseconds) {
    if (mError) return Failed;
    if (timeoutMicroseconds == INT64_MAX) return WaitForever();
    if (timeoutMicroseconds <= 0) {
        while (sem_trywait(&mSemaphore) != 0) {
            if (errno == EAGAIN) return TimedOut;
            if (errno != EINTR) return Failed;
        }
        return Signalled;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    int64_t seconds = timeoutMicroseconds / 1000000;
    // The sum can pass one second, so the excess is carried. Waiting 1500000 microseconds from a
    // clock at 0.7 s gives 1200000000 here, so tv_sec grows by 1 + 1 and tv_nsec becomes
    // 200000000.
    long nanoseconds = deadline.tv_nsec + static_cast<long>(timeoutMicroseconds % 1000000) * 1000L;
    deadline.tv_sec += static_cast<time_t>(seconds + nanoseconds / 1000000000L);
    deadline.tv_nsec = nanoseconds % 1000000000L;
    // The deadline is absolute, so a retry after a signal does not lengthen the wait.
    while (sem_clockwait(&mSemaphore, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT) return TimedOut;
        if (errno != EINTR) return Failed;
    }
    return Signalled;
}

int Semaphore::WaitForever() {
    if (mError) return Failed;
    while (sem_wait(&mSemaphore) != 0) {
        if (errno != EINTR) return Failed;
    }
    return Signalled;
}

int Semaphore::Release(long count) {
    if (mError || count < 1) return Failed;
    for (long i = 0; i < count; ++i) {
        if (sem_post(&mSemaphore) != 0) return Failed;
    }
    return Signalled;
}

}  // namespace quillfen::platform
