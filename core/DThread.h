#pragma once
// A named thread, created held at its start (Resume lets it run), with the program's priority
// levels: 0 idle, 1 below normal, 2 and 3 normal, 4 highest, 5 time critical; any other level is
// remembered and not applied, and a level the system refuses is logged and left.
//
// Threads are never killed. Wait gives up after its time-out, logs it, and the thread runs on
// until its procedure returns; Close releases the object's hold on a thread still running.

#include <cstdint>
#include <memory>

#include "core/DString.h"

namespace quillfen {

namespace platform {
class Thread;
}

using DThreadProcedure = void (*)(void* argument);

class DThread {
public:
    // Throws DException "::CreateThread failed" when the system refuses a thread.
    DThread(const DString& name, DThreadProcedure procedure, void* argument);
    ~DThread();
    DThread(const DThread&) = delete;
    DThread& operator=(const DThread&) = delete;

    // Lets the thread run; throws DException when it cannot.
    void Resume();
    // Waits up to the time-out in microseconds (INT64_MAX: without limit); true when the thread
    // has ended. A thread still running after the time-out is logged and left running.
    bool Wait(int64_t timeoutMicroseconds);
    bool HasEnded() const;
    void SetPriority(int level);
    int Priority() const { return mPriority; }
    // A thread cannot be held from outside on Linux; kept for callers, it does nothing.
    void Suspend() {}
    // Lets go of the thread: an ended one is reaped, a running one goes on by itself.
    void Close();
    bool IsCurrent() const;
    int64_t ThreadId() const;
    const DString& Name() const { return mName; }

    static void Sleep(int64_t milliseconds);
    // Names a thread by its id (-1: the calling thread) for debuggers and tools.
    static void SetName(int64_t threadId, const DString& name);

private:
    DString mName;
    int mPriority = 2;
    std::unique_ptr<platform::Thread> mThread;
};

}  // namespace quillfen
