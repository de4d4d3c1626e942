#pragma once
// Threads that are created held at their start and let go by Start, named for debuggers and
// tools (top, gdb), with the program's six priority levels mapped to what Linux allows.
//
// A thread is never killed: Wait gives up after its time-out and the thread runs on until its
// procedure returns; destroying the object of a thread still running detaches it (the state the
// thread needs is shared with it, so nothing it touches here is freed under it).

#include <cstdint>
#include <memory>
#include <string>

namespace quillfen::platform {

class Thread {
public:
    using Procedure = void (*)(void* argument);

    // Creates the thread, held before its procedure until Start. Error() is non-zero (an errno
    // value) when the system refused to create it.
    Thread(const std::string& name, Procedure procedure, void* argument);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    int Error() const { return mError; }
    // Lets the thread run its procedure; false when it was not created or already started.
    bool Start();
    // Waits up to the time-out (microseconds; INT64_MAX waits without limit) for the procedure to
    // return; true when it has.
    bool Wait(int64_t timeoutMicroseconds);
    bool HasEnded() const;
    bool IsCurrent() const;
    // The kernel's thread id once the thread exists (0 when it was not created).
    int64_t Id() const;

    // Levels 0 idle, 1 below normal, 2 and 3 normal, 4 highest, 5 time critical. Answers whether
    // the system applied the level; a level it refuses (raising needs rights an ordinary user may
    // lack) or one outside 0..5 leaves the thread as it was. Before Start the level is applied
    // when the thread starts, and the answer is whether the level is one of the six.
    bool SetPriority(int level);

    static void Sleep(int64_t milliseconds);
    // Names the calling thread (at most 15 bytes are kept by the kernel).
    static void SetCurrentName(const std::string& name);
    static std::string CurrentName();
    static int64_t CurrentId();

    struct State;

private:
    std::shared_ptr<State> mState;
    int mError = 0;
};

// Names another thread of this process by its kernel id; false when it has no such thread.
bool SetThreadName(int64_t threadId, const std::string& name);

// Applies a priority level to the calling thread; the same mapping as Thread::SetPriority.
bool SetCurrentThreadPriority(int level);
// The processors this process may run on (its affinity mask), at least 1.
int UsableProcessors();

}  // namespace quillfen::platform
