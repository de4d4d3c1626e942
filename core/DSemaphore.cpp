/*
 * Wraps the platform semaphore and turns a failed creation into an exception.
 */
#include "core/DSemaphore.h"

#include "core/DException.h"
#include "platform/Semaphore.h"

namespace quillfen {

DSemaphore::DSemaphore(const DString& name, unsigned initialCount)
    : mName(name), mSemaphore(std::make_unique<platform::Semaphore>(initialCount)) {
    if (mSemaphore->Error()) DTHROW("CreateSemaphore failed");
}

// Defined here because unique_ptr needs the complete platform::Semaphore, which the header only
// declares, to delete it.
DSemaphore::~DSemaphore() = default;

int DSemaphore::Wait(int64_t timeoutMicroseconds) { return mSemaphore->Wait(timeoutMicroseconds); }
int DSemaphore::WaitForever() { return mSemaphore->WaitForever(); }
int DSemaphore::Release(long count) { return mSemaphore->Release(count); }

}  // namespace quillfen
