/*
 * Puts the program's thread rules on top of platform::Thread: failures to create or start throw,
 * while a time-out or a refused priority is only logged. The object goes from held to running
 * through Resume and may let go of its thread with Close. After Close the pointer is null: Wait
 * and HasEnded answer true even if the thread still runs, ThreadId answers 0 and Resume throws.
 */
#include "core/DThread.h"

#include <cinttypes>
#include <cstdio>

#include "core/DException.h"
#include "core/DLog.h"
#include "platform/Thread.h"

namespace quillfen {

DThread::DThread(const DString& name, DThreadProcedure procedure, void* argument)
    : mName(name), mThread(std::make_unique<platform::Thread>(name, procedure, argument)) {
    if (mThread->Error()) {
        mThread.reset();
        DTHROW("::CreateThread failed");
    }
}

DThread::~DThread() = default;

void DThread::Resume() {
    if (!mThread || !mThread->Start()) {
        char text[128];
        std::snprintf(text, sizeof text, "DThread::Resume - ::ResumeThread failed with error %ld", 0L);
        DTHROW(text);
    }
}

bool DThread::Wait(int64_t timeoutMicroseconds) {
    if (!mThread) return true;
    if (mThread->Wait(timeoutMicroseconds)) return true;
    Log("DThread::Wait - thread %s did not end within %" PRId64 " microseconds; it is left to end by itself\n",
        mName.CStr(), timeoutMicroseconds);
    return false;
}

bool DThread::HasEnded() const { return !mThread || mThread->HasEnded(); }

void DThread::SetPriority(int level) {
    // Stored first, so Priority answers the last level asked for, even one out of range or
    // refused.
    mPriority = level;
    if (!mThread || level < 0 || level > 5) return;
    if (!mThread->SetPriority(level)) Log("DThread::SetPriority - %s keeps its priority; level %d was refused\n", mName.CStr(), level);
}

void DThread::Close() { mThread.reset(); }

bool DThread::IsCurrent() const { return mThread && mThread->IsCurrent(); }

int64_t DThread::ThreadId() const { return mThread ? mThread->Id() : 0; }

void DThread::Sleep(int64_t milliseconds) { platform::Thread::Sleep(milliseconds); }

void DThread::SetName(int64_t threadId, const DString& name) {
    // The calling thread's own id takes the same path as -1.
    if (threadId == -1 || threadId == platform::Thread::CurrentId()) {
        platform::Thread::SetCurrentName(name);
        return;
    }
    platform::SetThreadName(threadId, name);
}

}  // namespace quillfen
