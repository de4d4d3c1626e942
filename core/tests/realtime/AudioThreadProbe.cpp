/*
 * Puts the test program's own definitions of the C library's allocation, lock, wait and file
 * functions in front of the real ones. A call made while its thread is counting adds to one of
 * that thread's counters. The call then goes on to glibc, directly for the allocator and through a
 * looked-up address for the rest. A Scope zeroes the counters and turns counting on, Counts copies
 * them out, and the Scope's end turns counting off and reports what it saw. All of this state is
 * thread-local, so a Scope must be made, read and destroyed on the thread it measures.
 */
#include "core/tests/realtime/AudioThreadProbe.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The allocator's own entry points: the replacements below count, then call these, so that the
// allocator stays glibc's and nothing needs resolving before the first allocation.
extern "C" {
// Declared by hand, so the signatures must stay in step with glibc's. The replacements take all
// their memory from these, which is why a block from any of them can go back through __libc_free.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// Plain thread-locals of the program itself: reading them never allocates or calls out, so the
// allocation functions may use them from the first allocation on.
thread_local bool tCounting = false;
// One set per thread, so counting needs no atomics and no other thread's calls mix in. The values
// stay after a Scope ends and are zeroed when the next one starts on the same thread.
thread_local uint64_t tAllocations = 0;
thread_local uint64_t tLocks = 0;
thread_local uint64_t tFileCalls = 0;
// Raised by free directly and not through Count, so a free has no first-call name, never traps and
// is left out of the report at a scope's end.
thread_local uint64_t tFrees = 0;
// These point at string literals handed over by the replacements. Nothing is copied or allocated
// to remember a name, and the pointers in an AudioThreadCounts stay valid after the thread has
// gone.
thread_local const char* tFirstAllocation = nullptr;
thread_local const char* tFirstLock = nullptr;
thread_local const char* tFirstFileCall = nullptr;

// LM_PROBE_TRAP=1 stops the program at the first counted call, so a debugger shows who made it.
const bool gTrap = [] {
    // Until this initializer has run, gTrap is zero and so false, and calls from earlier static
    // constructors do not trap. Only the first character is compared: "1" and "10" both turn the
    // trap on, while "0" and an empty value leave it off.
    const char* trap = std::getenv("LM_PROBE_TRAP");
    return trap && *trap == '1';
}();

// The name is kept only when the counter leaves zero: malloc followed by calloc gives a count of 2
// and the name "malloc". The trap comes last, so a debugger finds the counter and the name already
// set.
inline void Count(uint64_t& counter, const char*& first, const char* what) {
    if (!tCounting) return;
    if (counter++ == 0) first = what;
    if (gTrap) __builtin_trap();
}
inline void CountAllocation(const char* what) { Count(tAllocations, tFirstAllocation, what); }
inline void CountLock(const char* what) { Count(tLocks, tFirstLock, what); }
inline void CountFileCall(const char* what) { Count(tFileCalls, tFirstFileCall, what); }

// The next definition of a function (the C library's), looked up on first use: other files'
// static constructors may call these before this file's run.
template <class F>
F Resolve(std::atomic<void*>& slot, const char* name) {
    // Two threads may both find the slot empty and both look the name up. They store the same
    // address, so no lock is needed, and a lock here would itself be counted.
    void* p = slot.load(std::memory_order_acquire);
    if (!p) {
        // RTLD_NEXT starts the search after this program. A default search would find the
        // replacement again, which would then call itself without end.
        p = dlsym(RTLD_NEXT, name);
        slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<F>(p);
}

// Each use is a separate lambda with a slot of its own, so vfprintf, which four functions here
// call, is looked up once for each of them. The slot is constant-initialized, so it is ready
// before any static constructor runs and its first use takes no initialization guard.
#define LM_REAL(name)                                   \
    ([] {                                               \
        static std::atomic<void*> slot{nullptr};        \
        return Resolve<decltype(&::name)>(slot, #name); \
    }())

// A replacement that counts its call under its kind, then calls the C library's own function.
#define LM_FORWARD(kind, result, name, params, args, ...) \
    result name params __VA_ARGS__ {                      \
        Count##kind(#name);                               \
        return LM_REAL(name) args;                        \
    }

// open and openat take a mode only when they may create the file.
inline mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 leaves 8. Zero has to be refused
// first, because it would pass that test.
inline bool IsPowerOfTwo(size_t n) { return n && !(n & (n - 1)); }

// The futex operations that put the caller to sleep.
bool FutexWaits(long op) {
    // The mask drops the private and realtime-clock flags that callers combine with the command.
    // Without it a private FUTEX_WAIT, 0 | 128, would match no case and go uncounted.
    switch (op & FUTEX_CMD_MASK) {
        case FUTEX_WAIT:
        case FUTEX_WAIT_BITSET:
        case FUTEX_LOCK_PI:
        case FUTEX_LOCK_PI2:
        case FUTEX_WAIT_REQUEUE_PI:
            return true;
        // Wakes, plain requeues and the try-lock end up here, since they return without sleeping.
        default:
            return false;
    }
}

// The fprintf below is this file's own replacement, so counting must already be off when this is
// called. Count sets the name together with the first increment, so "?" is only a fallback.
void Report(const char* kind, uint64_t count, const char* first) {
    if (count == 0) return;
    std::fprintf(stderr, "audio-thread probe: %llu %s on the counted thread (first: %s)\n",
                 static_cast<unsigned long long>(count), kind, first ? first : "?");
}

}  // namespace

namespace quillfen::test {

// Counting starts only after the reset, so the scope begins from zero. Scopes on one thread must
// not nest: an inner one would wipe the outer one's counts and leave counting off when it ends.
AudioThreadProbe::Scope::Scope() {
    tAllocations = tLocks = tFileCalls = tFrees = 0;
    tFirstAllocation = tFirstLock = tFirstFileCall = nullptr;
    tCounting = true;
}

AudioThreadProbe::Scope::~Scope() {
    // This has to come first, or the reports would count their own fprintf as a file call and,
    // with the trap on, stop the program there.
    tCounting = false;
    Report("allocation(s)", tAllocations, tFirstAllocation);
    Report("lock(s) or wait(s)", tLocks, tFirstLock);
    Report("file call(s)", tFileCalls, tFirstFileCall);
}

AudioThreadCounts AudioThreadProbe::Scope::Counts() const {
    // The values fill AudioThreadCounts by position. Its four counters share one type, so changing
    // the order of its fields without changing this line would swap counts with no compile error.
    // Nothing here is a counted call, so reading inside the scope does not disturb the result.
    return {tAllocations, tLocks, tFileCalls, tFrees, tFirstAllocation, tFirstLock, tFirstFileCall};
}

}  // namespace quillfen::test

extern "C" {

bool LmAudioThreadProbeSetCounting(bool counting) {
    // Returning the old state lets pauses nest: an inner pause reads false and puts back false, so
    // counting resumes only when the outer one ends. The counters are not touched and carry on
    // from where they stood.
    const bool was = tCounting;
    tCounting = counting;
    return was;
}

// ---- Allocations -------------------------------------------------------------------------------

void* malloc(size_t size) noexcept {
    CountAllocation("malloc");
    // Called by its linked name and not through Resolve, because dlsym may allocate, and a lookup
    // here could then lead back into malloc.
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    CountAllocation("calloc");
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) noexcept {
    // One call counts once, whether the block moves, shrinks or stays in place. A block that
    // realloc releases does not show in tFrees.
    CountAllocation("realloc");
    return __libc_realloc(p, size);
}

void* reallocarray(void* p, size_t count, size_t size) noexcept {
    CountAllocation("reallocarray");
    size_t bytes;
    // With a 64-bit size_t, 2^33 items of 2^31 bytes would wrap to 0 and ask for far too little.
    // The overflow is refused before realloc sees it, so the caller's old block stays as it was.
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, bytes);
}

void free(void* p) noexcept {
    // Freeing null releases nothing, so it does not count.
    if (tCounting && p) ++tFrees;
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) noexcept {
    CountAllocation("memalign");
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    CountAllocation("aligned_alloc");
    // The call has already been counted, so a refused request still shows up as an allocation.
    if (!IsPowerOfTwo(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    CountAllocation("posix_memalign");
    // This function reports errors by its return value, and *out is written only on success. With
    // 8-byte pointers an alignment of 4 is refused although it is a power of two, while 16 passes.
    if (!IsPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) noexcept {
    CountAllocation("valloc");
    // Only the address is aligned to a page; the size goes on as given, unlike in pvalloc.
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

void* pvalloc(size_t size) noexcept {
    CountAllocation("pvalloc");
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes (5000 + 4095) / 4096 = 2 pages,
    // or 8192 bytes, and 4096 stays 4096.
    return __libc_memalign(page, (size + page - 1) / page * page);
}

char* strdup(const char* s) noexcept {
    CountAllocation("strdup");
    const size_t n = std::strlen(s) + 1;
    // Takes the memory from __libc_malloc so that one strdup counts once, under its own name.
    // Going through malloc would add a second count.
    auto* p = static_cast<char*>(__libc_malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

char* strndup(const char* s, size_t limit) noexcept {
    CountAllocation("strndup");
    // strnlen looks at no more than limit characters, so s need not be terminated within them. For
    // "abcdef" with a limit of 3, n is 3 and four bytes are allocated.
    const size_t n = strnlen(s, limit);
    auto* p = static_cast<char*>(__libc_malloc(n + 1));
    if (p) {
        std::memcpy(p, s, n);
        // The copy stops before any terminator in s, so it has to be added here.
        p[n] = '\0';
    }
    return p;
}

// ---- Locks and waits ---------------------------------------------------------------------------

LM_FORWARD(Lock, int, pthread_mutex_lock, (pthread_mutex_t * mutex), (mutex), noexcept)

LM_FORWARD(Lock, int, pthread_mutex_timedlock,
           (pthread_mutex_t * mutex, const struct timespec* until), (mutex, until), noexcept)

LM_FORWARD(Lock, int, pthread_mutex_clocklock,
           (pthread_mutex_t * mutex, clockid_t clock, const struct timespec* until),
           (mutex, clock, until), noexcept)

LM_FORWARD(Lock, int, pthread_rwlock_rdlock, (pthread_rwlock_t * lock), (lock), noexcept)

LM_FORWARD(Lock, int, pthread_rwlock_wrlock, (pthread_rwlock_t * lock), (lock), noexcept)

LM_FORWARD(Lock, int, pthread_rwlock_timedrdlock,
           (pthread_rwlock_t * lock, const struct timespec* until), (lock, until), noexcept)

LM_FORWARD(Lock, int, pthread_rwlock_timedwrlock,
           (pthread_rwlock_t * lock, const struct timespec* until), (lock, until), noexcept)

LM_FORWARD(Lock, int, pthread_rwlock_clockrdlock,
           (pthread_rwlock_t * lock, clockid_t clock, const struct timespec* until),
           (lock, clock, until), noexcept)

LM_FORWARD(Lock, int, pthread_rwlock_clockwrlock,
           (pthread_rwlock_t * lock, clockid_t clock, const struct timespec* until),
           (lock, clock, until), noexcept)

LM_FORWARD(Lock, int, pthread_spin_lock, (pthread_spinlock_t * lock), (lock), noexcept)

LM_FORWARD(Lock, int, pthread_cond_wait, (pthread_cond_t * cond, pthread_mutex_t* mutex),
           (cond, mutex))

LM_FORWARD(Lock, int, pthread_cond_timedwait,
           (pthread_cond_t * cond, pthread_mutex_t* mutex, const struct timespec* until),
           (cond, mutex, until))

LM_FORWARD(Lock, int, pthread_cond_clockwait,
           (pthread_cond_t * cond, pthread_mutex_t* mutex, clockid_t clock,
            const struct timespec* until),
           (cond, mutex, clock, until))

LM_FORWARD(Lock, int, pthread_join, (pthread_t thread, void** result), (thread, result))

LM_FORWARD(Lock, int, sem_wait, (sem_t * semaphore), (semaphore))

LM_FORWARD(Lock, int, sem_timedwait, (sem_t * semaphore, const struct timespec* until),
           (semaphore, until))

LM_FORWARD(Lock, int, sem_clockwait,
           (sem_t * semaphore, clockid_t clock, const struct timespec* until),
           (semaphore, clock, until))

// Up to six arguments follow the number; reading more than the caller passed is what the C
// library's own wrapper does.
long syscall(long number, ...) noexcept {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& v : a) v = va_arg(args, long);
    va_end(args);
    // For a futex call the second argument, a[1], is the operation. Any other system call made
    // this way is passed on uncounted, even one that reads a file or sleeps.
    if (number == SYS_futex && FutexWaits(a[1])) CountLock("futex wait");
    return LM_REAL(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The trailing noexcept is left out here and for the other sleeps, poll and select, as in the C
// library's own declarations. These are cancellation points, and a thread cancelled inside one
// unwinds through this frame.
LM_FORWARD(Lock, int, nanosleep, (const struct timespec* duration, struct timespec* rest),
           (duration, rest))

LM_FORWARD(Lock, int, clock_nanosleep,
           (clockid_t clock, int flags, const struct timespec* until, struct timespec* rest),
           (clock, flags, until, rest))

LM_FORWARD(Lock, int, usleep, (useconds_t microseconds), (microseconds))

LM_FORWARD(Lock, unsigned int, sleep, (unsigned int seconds), (seconds))

LM_FORWARD(Lock, int, sched_yield, (), (), noexcept)

LM_FORWARD(Lock, int, poll, (struct pollfd * fds, nfds_t count, int timeout), (fds, count, timeout))

LM_FORWARD(Lock, int, ppoll,
           (struct pollfd * fds, nfds_t count, const struct timespec* timeout,
            const sigset_t* mask),
           (fds, count, timeout, mask))

LM_FORWARD(Lock, int, select,
           (int count, fd_set* read, fd_set* write, fd_set* error, struct timeval* timeout),
           (count, read, write, error, timeout))

// ---- Descriptor and path calls -----------------------------------------------------------------

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    // ModeOf reads from args, after which its state is unspecified here; nothing but va_end may
    // follow.
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountFileCall("open");
    // The mode is passed on even when it is 0, since the real function ignores it unless the flags
    // create a file.
    return LM_REAL(open)(path, flags, mode);
}

// Code built with 64-bit file offsets may link to this name in place of open, so replacing open
// alone would miss its calls.
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountFileCall("open64");
    return LM_REAL(open64)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountFileCall("openat");
    // dir goes through unchanged, so a relative path still resolves against the caller's
    // directory.
    return LM_REAL(openat)(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountFileCall("openat64");
    return LM_REAL(openat64)(dir, path, flags, mode);
}

// FileCall is pasted into CountFileCall, and the function's name becomes the text recorded as the
// first call. The count goes up before the real call, so it measures attempts: a failed call
// counts like a successful one, and a read counts once whatever its size.
LM_FORWARD(FileCall, int, creat, (const char* path, mode_t mode), (path, mode))

LM_FORWARD(FileCall, ssize_t, read, (int fd, void* buffer, size_t count), (fd, buffer, count))

LM_FORWARD(FileCall, ssize_t, write, (int fd, const void* buffer, size_t count),
           (fd, buffer, count))

LM_FORWARD(FileCall, ssize_t, pread, (int fd, void* buffer, size_t count, off_t offset),
           (fd, buffer, count, offset))

LM_FORWARD(FileCall, ssize_t, pwrite, (int fd, const void* buffer, size_t count, off_t offset),
           (fd, buffer, count, offset))

LM_FORWARD(FileCall, ssize_t, pread64, (int fd, void* buffer, size_t count, off_t offset),
           (fd, buffer, count, offset))

LM_FORWARD(FileCall, ssize_t, pwrite64, (int fd, const void* buffer, size_t count, off_t offset),
           (fd, buffer, count, offset))

LM_FORWARD(FileCall, off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence),
           noexcept)

LM_FORWARD(FileCall, off_t, lseek64, (int fd, off_t offset, int whence), (fd, offset, whence),
           noexcept)

LM_FORWARD(FileCall, int, fsync, (int fd), (fd))

LM_FORWARD(FileCall, int, fdatasync, (int fd), (fd))

LM_FORWARD(FileCall, int, close, (int fd), (fd))

LM_FORWARD(FileCall, int, ftruncate, (int fd, off_t length), (fd, length), noexcept)

LM_FORWARD(FileCall, int, truncate, (const char* path, off_t length), (path, length), noexcept)

LM_FORWARD(FileCall, int, stat, (const char* path, struct stat* out), (path, out), noexcept)

LM_FORWARD(FileCall, int, lstat, (const char* path, struct stat* out), (path, out), noexcept)

LM_FORWARD(FileCall, int, fstat, (int fd, struct stat* out), (fd, out), noexcept)

LM_FORWARD(FileCall, int, fstatat, (int dir, const char* path, struct stat* out, int flags),
           (dir, path, out, flags), noexcept)

LM_FORWARD(FileCall, int, access, (const char* path, int mode), (path, mode), noexcept)

LM_FORWARD(FileCall, int, mkdir, (const char* path, mode_t mode), (path, mode), noexcept)

LM_FORWARD(FileCall, int, rmdir, (const char* path), (path), noexcept)

LM_FORWARD(FileCall, DIR*, opendir, (const char* path), (path))

LM_FORWARD(FileCall, struct dirent*, readdir, (DIR * dir), (dir))

LM_FORWARD(FileCall, int, closedir, (DIR * dir), (dir))

LM_FORWARD(FileCall, int, unlink, (const char* path), (path), noexcept)

LM_FORWARD(FileCall, int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags),
           noexcept)

LM_FORWARD(FileCall, int, rename, (const char* from, const char* to), (from, to), noexcept)

LM_FORWARD(FileCall, int, remove, (const char* path), (path), noexcept)

// ---- Standard I/O ------------------------------------------------------------------------------

LM_FORWARD(FileCall, FILE*, fopen, (const char* path, const char* mode), (path, mode))

LM_FORWARD(FileCall, FILE*, fopen64, (const char* path, const char* mode), (path, mode))

LM_FORWARD(FileCall, FILE*, freopen, (const char* path, const char* mode, FILE* stream),
           (path, mode, stream))

LM_FORWARD(FileCall, FILE*, fdopen, (int fd, const char* mode), (fd, mode), noexcept)

LM_FORWARD(FileCall, int, fclose, (FILE * stream), (stream))

LM_FORWARD(FileCall, size_t, fread, (void* buffer, size_t size, size_t count, FILE* stream),
           (buffer, size, count, stream))

LM_FORWARD(FileCall, size_t, fwrite, (const void* buffer, size_t size, size_t count, FILE* stream),
           (buffer, size, count, stream))

LM_FORWARD(FileCall, size_t, fread_unlocked,
           (void* buffer, size_t size, size_t count, FILE* stream), (buffer, size, count, stream))

LM_FORWARD(FileCall, size_t, fwrite_unlocked,
           (const void* buffer, size_t size, size_t count, FILE* stream),
           (buffer, size, count, stream))

LM_FORWARD(FileCall, char*, fgets, (char* buffer, int size, FILE* stream), (buffer, size, stream))

LM_FORWARD(FileCall, int, fputs, (const char* text, FILE* stream), (text, stream))

LM_FORWARD(FileCall, int, puts, (const char* text), (text))

LM_FORWARD(FileCall, int, fgetc, (FILE * stream), (stream))

LM_FORWARD(FileCall, int, getc, (FILE * stream), (stream))

LM_FORWARD(FileCall, int, fputc, (int c, FILE* stream), (c, stream))

LM_FORWARD(FileCall, int, putc, (int c, FILE* stream), (c, stream))

LM_FORWARD(FileCall, int, putchar, (int c), (c))

LM_FORWARD(FileCall, int, fflush, (FILE * stream), (stream))

LM_FORWARD(FileCall, int, fseek, (FILE * stream, long offset, int whence), (stream, offset, whence))

LM_FORWARD(FileCall, int, fseeko, (FILE * stream, off_t offset, int whence),
           (stream, offset, whence))

LM_FORWARD(FileCall, long, ftell, (FILE * stream), (stream))

LM_FORWARD(FileCall, off_t, ftello, (FILE * stream), (stream))

LM_FORWARD(FileCall, int, vfprintf, (FILE * stream, const char* format, va_list args),
           (stream, format, args))

int vprintf(const char* format, va_list args) {
    CountFileCall("vprintf");
    // Calls the C library's vfprintf and not the replacement above, so the call counts once, as
    // vprintf.
    return LM_REAL(vfprintf)(stdout, format, args);
}

int fprintf(FILE* stream, const char* format, ...) {
    CountFileCall("fprintf");
    va_list args;
    va_start(args, format);
    // A variadic function cannot hand its arguments on to another one, so they travel as a va_list
    // to vfprintf. The result is held until va_end has run.
    const int n = LM_REAL(vfprintf)(stream, format, args);
    va_end(args);
    return n;
}

int printf(const char* format, ...) {
    CountFileCall("printf");
    va_list args;
    va_start(args, format);
    // Formats the same way as fprintf, with stdout as the stream; the lookup again passes by the
    // counted vfprintf, so a printf is one file call and not two.
    const int n = LM_REAL(vfprintf)(stdout, format, args);
    va_end(args);
    return n;
}

}  // extern "C"
