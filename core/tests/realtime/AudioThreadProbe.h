#pragma once
// Counts what the audio thread must never do, by replacing the C library's entry points for the
// whole test program it is linked into:
//   allocations  malloc, calloc, realloc, reallocarray, posix_memalign, aligned_alloc, memalign,
//                valloc, pvalloc, strdup, strndup (global operator new and new[], plain and
//                aligned, reach these);
//   frees        free (and so every operator delete): a free can wait on the allocator's lock;
//   locks        every lock taken and every wait: pthread mutexes (lock, timed, clocked),
//                read-write locks (and so std::shared_mutex), spin locks, condition variables,
//                semaphores, futex waits made through syscall() (std::atomic::wait,
//                std::counting_semaphore), joins, sleeps (nanosleep, clock_nanosleep, usleep,
//                sleep, and so std::this_thread::sleep_for), sched_yield, poll and select;
//   fileCalls    open, read, write and the other descriptor and path calls (stat, access, mkdir,
//                directories, truncation, renames), and the stdio calls (fopen, fread, fwrite,
//                fgets, fputs, printf and its kin, fflush, fseek, fclose, ...).
// Counting covers only the thread inside a Scope, so the rest of the process is unaffected.
//
// What it cannot see:
//   - system calls made without the C library's exported functions: inline assembly, the C
//     library's calls to itself (its internal write under a buffered fwrite is not counted apart,
//     nor the mmap under a large malloc), and the vDSO (clock_gettime costs no system call);
//   - try-locks and posts/wakes (pthread_mutex_trylock, sem_post, futex wakes, notify): they never
//     wait, though a wake is a system call when someone sleeps;
//   - busy waits that spin on an atomic without yielding, and page faults on untouched memory;
//   - stdio macros expanded inline (getc_unlocked and putc_unlocked on a buffered stream);
//   - work handed to another thread: only the counted thread's own calls are seen;
//   - programs built with a sanitizer, which owns the same functions (real-time tests are never
//     built there).
// Running a real-time test program under strace -f shows what the audio thread asks of the kernel,
// whatever the path; scripts/test does that for one program per audio path. LM_PROBE_TRAP=1 in the
// environment stops a test program at the first counted call, for a debugger's backtrace.

#include <cstdint>
#include <functional>
#include <thread>

// Sets whether the calling thread counts and answers whether it did. Defined by the probe; where
// the program has no probe the weak reference is null and nothing counts.
extern "C" bool LmAudioThreadProbeSetCounting(bool counting) __attribute__((weak));

namespace quillfen::test {

struct AudioThreadCounts {
    uint64_t allocations = 0;
    uint64_t locks = 0;
    uint64_t fileCalls = 0;
    // Releases through free or operator delete: a free can wait on the allocator's own lock.
    uint64_t frees = 0;
    // The first counted call of each kind, for the failure message (null when none).
    const char* firstAllocation = nullptr;
    const char* firstLock = nullptr;
    const char* firstFileCall = nullptr;
};

class AudioThreadProbe {
public:
    // Counts on the calling thread from construction to destruction. A scope whose thread made
    // any counted call says which, on standard error, when it ends.
    class Scope {
    public:
        Scope();
        ~Scope();
        AudioThreadCounts Counts() const;
    };

    // Stops counting on the calling thread for its life: a test's own wait between two periods
    // (where a driver would wait for the next one) is not the audio path's.
    // Header-only, so that a test rig shared with programs that have no probe can use it.
    class BetweenPeriods {
    public:
        BetweenPeriods() : mWasCounting(SetCounting(false)) {}
        ~BetweenPeriods() { SetCounting(mWasCounting); }

    private:
        bool mWasCounting;
    };

    // Runs f on a fresh thread (standing for the audio thread) and answers what it did there.
    static AudioThreadCounts CountOnNewThread(const std::function<void()>& f) {
        AudioThreadCounts counts;
        std::thread audio([&] {
            Scope scope;
            f();
            counts = scope.Counts();
        });
        audio.join();
        return counts;
    }

private:
    static bool SetCounting(bool counting) {
        return LmAudioThreadProbeSetCounting ? LmAudioThreadProbeSetCounting(counting) : false;
    }
};

}  // namespace quillfen::test
