/*
 * Runs a procedure on a pthread that is held until it is let go. The constructor creates the
 * thread and waits for Entry to publish its kernel id; Entry then waits until Start releases it or
 * the destructor abandons it. Both sides share one State through a shared_ptr, its mutex guarding
 * the progress flags and its condition variable announcing their changes. The pthread handle is
 * given up once, by whichever of Wait and the destructor claims it first. Priority levels turn
 * into nice values or real-time scheduling on the kernel id.
 */
#include "platform/Thread.h"

#include "platform/CrashHandler.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillfen::platform {

struct Thread::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string name;
    Procedure procedure = nullptr;
    void* argument = nullptr;
    pthread_t handle{};
    pid_t tid = 0;
    bool created = false;
    bool started = false;
    // Set by the destructor when Start never came; Entry then ends without calling the procedure.
    bool abandoned = false;
    bool ended = false;
    // Claim on the handle: whoever sets this under the mutex must join or detach, and nobody else
    // may, since a pthread handle can be given up only once.
    bool joined = false;
    // -1 means no level was asked for, and Entry then leaves the inherited scheduling alone.
    int pendingLevel = -1;
};

namespace {

pid_t KernelThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool SetNice(pid_t tid, int nice) {
    // The thread must be under the ordinary policy for a nice value to count.
    sched_param none{};
    none.sched_priority = 0;
    if (sched_setscheduler(tid, SCHED_OTHER, &none) != 0) return false;
    // On Linux a nice value belongs to a single thread, so PRIO_PROCESS with a kernel thread id
    // changes that thread alone.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

bool ApplyLevel(pid_t tid, int level) {
    // The scheduler calls take id 0 as the calling thread, so without this check a missing id
    // would change the caller's own priority.
    if (tid == 0) return false;
    switch (level) {
        // The weakest nice value rather than SCHED_IDLE: an idle-class thread waits behind every
        // busy thread of the machine, so a connection made at this level stalled for seconds
        // while a build or a mix-down kept the cores busy. A niced thread still gets its turn.
        case 0:
            return SetNice(tid, 19);
        case 1:
            return SetNice(tid, 5);
        case 2:
        case 3:
            return SetNice(tid, 0);
        case 4:
            return SetNice(tid, -5);
        case 5: {
            // Real-time scheduling where the user is allowed it (audio groups usually are);
            // otherwise the strongest nice value the limits let us have.
            sched_param p{};
            // With Linux's FIFO maximum of 99 this gives 70.
            p.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 70);
            if (sched_setscheduler(tid, SCHED_FIFO, &p) == 0) return true;
            return SetNice(tid, -10);
        }
        default:
            return false;
    }
}

void* Entry(void* raw) {
    auto* holder = static_cast<std::shared_ptr<Thread::State>*>(raw);
    // Takes over the reference the constructor allocated, so the State outlives a Thread object
    // destroyed while the procedure still runs.
    std::shared_ptr<Thread::State> state = std::move(*holder);
    delete holder;
    int level;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->tid = KernelThreadId();
        state->changed.notify_all();
        // Waiting gives up the mutex, so only from here on can the constructor see the id and
        // return.
        state->changed.wait(lock, [&] { return state->started || state->abandoned; });
        if (state->abandoned) {
            state->ended = true;
            state->changed.notify_all();
            return nullptr;
        }
        level = state->pendingLevel;
    }
    Thread::SetCurrentName(state->name);
    if (level >= 0) ApplyLevel(KernelThreadId(), level);
    PrepareThreadSignalStack();
    state->procedure(state->argument);
    ReleaseThreadSignalStack();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Changed under the mutex so that a waiter cannot test the flag, miss the notify and then
        // sleep on.
        state->ended = true;
    }
    state->changed.notify_all();
    return nullptr;
}

}  // namespace

Thread::Thread(const std::string& name, Procedure procedure, void* argument)
    : mState(std::make_shared<State>()) {
    mState->name = name;
    mState->procedure = procedure;
    mState->argument = argument;
    auto* holder = new std::shared_ptr<State>(mState);
    int error = pthread_create(&mState->handle, nullptr, &Entry, holder);
    if (error != 0) {
        // Entry never runs in this case, so the holder it would have freed is freed here.
        delete holder;
        mError = error;
        return;
    }
    std::unique_lock<std::mutex> lock(mState->mutex);
    mState->created = true;
    // The id is known before anyone can ask for it or set a priority.
    mState->changed.wait(lock, [&] { return mState->tid != 0; });
}

Thread::~Thread() {
    if (!mState->created) return;
    bool join = false;
    bool detach = false;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        if (!mState->started) mState->abandoned = true;
        if (!mState->joined) {
            // A thread that has ended or was never started can be joined without a long wait; one
            // still in its procedure is detached, so destruction does not block on it.
            join = mState->ended || mState->abandoned;
            detach = !join;
            mState->joined = true;
        }
    }
    // Wakes a thread still held in Entry. The join below would otherwise never return, and it runs
    // with the mutex free because that thread needs the mutex to leave its wait.
    mState->changed.notify_all();
    if (join) pthread_join(mState->handle, nullptr);
    // Still running: it ends on its own; what it uses of ours is shared with it.
    if (detach) pthread_detach(mState->handle);
}

bool Thread::Start() {
    if (!mState->created) return false;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        if (mState->started || mState->abandoned) return false;
        mState->started = true;
    }
    mState->changed.notify_all();
    return true;
}

bool Thread::Wait(int64_t timeoutMicroseconds) {
    if (!mState->created) return true;
    bool join = false;
    {
        std::unique_lock<std::mutex> lock(mState->mutex);
        auto ended = [&] { return mState->ended; };
        // INT64_MAX has its own branch because that many microseconds would overflow once
        // converted to the clock's nanoseconds. A zero or negative time-out only tests the flag.
        if (timeoutMicroseconds == INT64_MAX) {
            mState->changed.wait(lock, ended);
        } else if (!mState->changed.wait_for(
                       lock, std::chrono::microseconds(std::max<int64_t>(0, timeoutMicroseconds)),
                       ended)) {
            return false;
        }
        // The first successful Wait joins; later ones return true from the flag alone.
        if (!mState->joined) {
            mState->joined = true;
            join = true;
        }
    }
    if (join) pthread_join(mState->handle, nullptr);
    return true;
}

bool Thread::HasEnded() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return !mState->created || mState->ended;
}

bool Thread::IsCurrent() const {
    return mState->created && pthread_equal(pthread_self(), mState->handle);
}

int64_t Thread::Id() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->tid;
}

bool Thread::SetPriority(int level) {
    bool running;
    pid_t tid;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->pendingLevel = level;
        running = mState->started && !mState->ended;
        tid = mState->tid;
    }
    // A held thread gets the stored level from Entry once started. For one that has ended or was
    // never created nothing is applied, and the answer covers the range alone: 5 gives true, 6
    // gives false.
    if (!running) return level >= 0 && level <= 5;
    return ApplyLevel(tid, level);
}

void Thread::Sleep(int64_t milliseconds) {
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    timespec ts;
    ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // When a signal interrupts it, nanosleep writes the remaining time back into ts, so the loop
    // sleeps the rest instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void Thread::SetCurrentName(const std::string& name) {
    // Linux refuses a name longer than 15 bytes rather than shortening it, so it is cut first.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string Thread::CurrentName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

int64_t Thread::CurrentId() { return KernelThreadId(); }

bool SetThreadName(int64_t threadId, const std::string& name) {
    std::string file = "/proc/self/task/" + std::to_string(threadId) + "/comm";
    int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text = name.substr(0, 15);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool SetCurrentThreadPriority(int level) { return ApplyLevel(KernelThreadId(), level); }

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int processors = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
    // The affinity call fails when the kernel's mask is larger than cpu_set_t. The fallback may
    // itself answer 0, hence the minimum of 1 below.
    if (processors <= 0) processors = int(std::thread::hardware_concurrency());
    return std::max(processors, 1);
}

}  // namespace quillfen::platform
