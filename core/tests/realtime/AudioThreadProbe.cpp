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
thread_local uint64_t tAllocations = 0;
thread_local uint64_t tLocks = 0;
thread_local uint64_t tFileCalls = 0;
thread_local uint64_t tFrees = 0;
thread_local const char* tFirstAllocation = nullptr;
thread_local const char* tFirstLock = nullptr;
thread_local const char* tFirstFileCall = nullptr;

// LM_PROBE_TRAP=1 stops the program at the first counted call, so a debugger shows who made it.
const bool gTrap = [] {
    const char* trap = std::getenv("LM_PROBE_TRAP");
    return trap && *trap == '1';
}();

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
    void* p = slot.load(std::memory_order_acquire);
    if (!p) {
        p = dlsym(RTLD_NEXT, name);
        slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<F>(p);
}

#define LM_REAL(name)                                   \
    ([] {                                               \
        static std::atomic<void*> slot{nullptr};        \
        return Resolve<decltype(&::name)>(slot, #name); \
    }())

// open and openat take a mode only when they may create the file.
inline mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

inline bool IsPowerOfTwo(size_t n) { return n && !(n & (n - 1)); }

// The futex operations that put the caller to sleep.
bool FutexWaits(long op) {
    switch (op & FUTEX_CMD_MASK) {
        case FUTEX_WAIT:
        case FUTEX_WAIT_BITSET:
        case FUTEX_LOCK_PI:
        case FUTEX_LOCK_PI2:
        case FUTEX_WAIT_REQUEUE_PI:
            return true;
        default:
            return false;
    }
}

void Report(const char* kind, uint64_t count, const char* first) {
    if (count == 0) return;
    std::fprintf(stderr, "audio-thread probe: %llu %s on the counted thread (first: %s)\n",
                 static_cast<unsigned long long>(count), kind, first ? first : "?");
}

}  // namespace

namespace quillfen::test {

AudioThreadProbe::Scope::Scope() {
    tAllocations = tLocks = tFileCalls = tFrees = 0;
    tFirstAllocation = tFirstLock = tFirstFileCall = nullptr;
    tCounting = true;
}

AudioThreadProbe::Scope::~Scope() {
    tCounting = false;
    Report("allocation(s)", tAllocations, tFirstAllocation);
    Report("lock(s) or wait(s)", tLocks, tFirstLock);
    Report("file call(s)", tFileCalls, tFirstFileCall);
}

AudioThreadCounts AudioThreadProbe::Scope::Counts() const {
    return {tAllocations, tLocks, tFileCalls, tFrees, tFirstAllocation, tFirstLock, tFirstFileCall};
}

}  // namespace quillfen::test

extern "C" {

bool LmAudioThreadProbeSetCounting(bool counting) {
    const bool was = tCounting;
    tCounting = counting;
    return was;
}

// ---- Allocations -------------------------------------------------------------------------------

void* malloc(size_t size) noexcept {
    CountAllocation("malloc");
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    CountAllocation("calloc");
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) noexcept {
    CountAllocation("realloc");
    return __libc_realloc(p, size);
}

void* reallocarray(void* p, size_t count, size_t size) noexcept {
    CountAllocation("reallocarray");
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, bytes);
}

void free(void* p) noexcept {
    if (tCounting && p) ++tFrees;
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) noexcept {
    CountAllocation("memalign");
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    CountAllocation("aligned_alloc");
    if (!IsPowerOfTwo(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    CountAllocation("posix_memalign");
    if (!IsPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) noexcept {
    CountAllocation("valloc");
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

void* pvalloc(size_t size) noexcept {
    CountAllocation("pvalloc");
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return __libc_memalign(page, (size + page - 1) / page * page);
}

char* strdup(const char* s) noexcept {
    CountAllocation("strdup");
    const size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(__libc_malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

char* strndup(const char* s, size_t limit) noexcept {
    CountAllocation("strndup");
    const size_t n = strnlen(s, limit);
    auto* p = static_cast<char*>(__libc_malloc(n + 1));
    if (p) {
        std::memcpy(p, s, n);
        p[n] = '\0';
    }
    return p;
}

// ---- Locks and waits ---------------------------------------------------------------------------

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    CountLock("pthread_mutex_lock");
    return LM_REAL(pthread_mutex_lock)(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until) noexcept {
    CountLock("pthread_mutex_timedlock");
    return LM_REAL(pthread_mutex_timedlock)(mutex, until);
}

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                            const struct timespec* until) noexcept {
    CountLock("pthread_mutex_clocklock");
    return LM_REAL(pthread_mutex_clocklock)(mutex, clock, until);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
    CountLock("pthread_rwlock_rdlock");
    return LM_REAL(pthread_rwlock_rdlock)(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
    CountLock("pthread_rwlock_wrlock");
    return LM_REAL(pthread_rwlock_wrlock)(lock);
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t* lock, const struct timespec* until) noexcept {
    CountLock("pthread_rwlock_timedrdlock");
    return LM_REAL(pthread_rwlock_timedrdlock)(lock, until);
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t* lock, const struct timespec* until) noexcept {
    CountLock("pthread_rwlock_timedwrlock");
    return LM_REAL(pthread_rwlock_timedwrlock)(lock, until);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* lock, clockid_t clock,
                               const struct timespec* until) noexcept {
    CountLock("pthread_rwlock_clockrdlock");
    return LM_REAL(pthread_rwlock_clockrdlock)(lock, clock, until);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* lock, clockid_t clock,
                               const struct timespec* until) noexcept {
    CountLock("pthread_rwlock_clockwrlock");
    return LM_REAL(pthread_rwlock_clockwrlock)(lock, clock, until);
}

int pthread_spin_lock(pthread_spinlock_t* lock) noexcept {
    CountLock("pthread_spin_lock");
    return LM_REAL(pthread_spin_lock)(lock);
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    CountLock("pthread_cond_wait");
    return LM_REAL(pthread_cond_wait)(cond, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                           const struct timespec* until) {
    CountLock("pthread_cond_timedwait");
    return LM_REAL(pthread_cond_timedwait)(cond, mutex, until);
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* until) {
    CountLock("pthread_cond_clockwait");
    return LM_REAL(pthread_cond_clockwait)(cond, mutex, clock, until);
}

int pthread_join(pthread_t thread, void** result) {
    CountLock("pthread_join");
    return LM_REAL(pthread_join)(thread, result);
}

int sem_wait(sem_t* semaphore) {
    CountLock("sem_wait");
    return LM_REAL(sem_wait)(semaphore);
}

int sem_timedwait(sem_t* semaphore, const struct timespec* until) {
    CountLock("sem_timedwait");
    return LM_REAL(sem_timedwait)(semaphore, until);
}

int sem_clockwait(sem_t* semaphore, clockid_t clock, const struct timespec* until) {
    CountLock("sem_clockwait");
    return LM_REAL(sem_clockwait)(semaphore, clock, until);
}

// Up to six arguments follow the number; reading more than the caller passed is what the C
// library's own wrapper does.
long syscall(long number, ...) noexcept {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& v : a) v = va_arg(args, long);
    va_end(args);
    if (number == SYS_futex && FutexWaits(a[1])) CountLock("futex wait");
    return LM_REAL(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int nanosleep(const struct timespec* duration, struct timespec* rest) {
    CountLock("nanosleep");
    return LM_REAL(nanosleep)(duration, rest);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* until,
                    struct timespec* rest) {
    CountLock("clock_nanosleep");
    return LM_REAL(clock_nanosleep)(clock, flags, until, rest);
}

int usleep(useconds_t microseconds) {
    CountLock("usleep");
    return LM_REAL(usleep)(microseconds);
}

unsigned int sleep(unsigned int seconds) {
    CountLock("sleep");
    return LM_REAL(sleep)(seconds);
}

int sched_yield() noexcept {
    CountLock("sched_yield");
    return LM_REAL(sched_yield)();
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    CountLock("poll");
    return LM_REAL(poll)(fds, count, timeout);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    CountLock("ppoll");
    return LM_REAL(ppoll)(fds, count, timeout, mask);
}

int select(int count, fd_set* read, fd_set* write, fd_set* error, struct timeval* timeout) {
    CountLock("select");
    return LM_REAL(select)(count, read, write, error, timeout);
}

// ---- Descriptor and path calls -----------------------------------------------------------------

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountFileCall("open");
    return LM_REAL(open)(path, flags, mode);
}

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

int creat(const char* path, mode_t mode) {
    CountFileCall("creat");
    return LM_REAL(creat)(path, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
    CountFileCall("read");
    return LM_REAL(read)(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    CountFileCall("write");
    return LM_REAL(write)(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    CountFileCall("pread");
    return LM_REAL(pread)(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    CountFileCall("pwrite");
    return LM_REAL(pwrite)(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    CountFileCall("pread64");
    return LM_REAL(pread64)(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    CountFileCall("pwrite64");
    return LM_REAL(pwrite64)(fd, buffer, count, offset);
}

off_t lseek(int fd, off_t offset, int whence) noexcept {
    CountFileCall("lseek");
    return LM_REAL(lseek)(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) noexcept {
    CountFileCall("lseek64");
    return LM_REAL(lseek64)(fd, offset, whence);
}

int fsync(int fd) {
    CountFileCall("fsync");
    return LM_REAL(fsync)(fd);
}

int fdatasync(int fd) {
    CountFileCall("fdatasync");
    return LM_REAL(fdatasync)(fd);
}

int close(int fd) {
    CountFileCall("close");
    return LM_REAL(close)(fd);
}

int ftruncate(int fd, off_t length) noexcept {
    CountFileCall("ftruncate");
    return LM_REAL(ftruncate)(fd, length);
}

int truncate(const char* path, off_t length) noexcept {
    CountFileCall("truncate");
    return LM_REAL(truncate)(path, length);
}

int stat(const char* path, struct stat* out) noexcept {
    CountFileCall("stat");
    return LM_REAL(stat)(path, out);
}

int lstat(const char* path, struct stat* out) noexcept {
    CountFileCall("lstat");
    return LM_REAL(lstat)(path, out);
}

int fstat(int fd, struct stat* out) noexcept {
    CountFileCall("fstat");
    return LM_REAL(fstat)(fd, out);
}

int fstatat(int dir, const char* path, struct stat* out, int flags) noexcept {
    CountFileCall("fstatat");
    return LM_REAL(fstatat)(dir, path, out, flags);
}

int access(const char* path, int mode) noexcept {
    CountFileCall("access");
    return LM_REAL(access)(path, mode);
}

int mkdir(const char* path, mode_t mode) noexcept {
    CountFileCall("mkdir");
    return LM_REAL(mkdir)(path, mode);
}

int rmdir(const char* path) noexcept {
    CountFileCall("rmdir");
    return LM_REAL(rmdir)(path);
}

DIR* opendir(const char* path) {
    CountFileCall("opendir");
    return LM_REAL(opendir)(path);
}

struct dirent* readdir(DIR* dir) {
    CountFileCall("readdir");
    return LM_REAL(readdir)(dir);
}

int closedir(DIR* dir) {
    CountFileCall("closedir");
    return LM_REAL(closedir)(dir);
}

int unlink(const char* path) noexcept {
    CountFileCall("unlink");
    return LM_REAL(unlink)(path);
}

int unlinkat(int dir, const char* path, int flags) noexcept {
    CountFileCall("unlinkat");
    return LM_REAL(unlinkat)(dir, path, flags);
}

int rename(const char* from, const char* to) noexcept {
    CountFileCall("rename");
    return LM_REAL(rename)(from, to);
}

int remove(const char* path) noexcept {
    CountFileCall("remove");
    return LM_REAL(remove)(path);
}

// ---- Standard I/O ------------------------------------------------------------------------------

FILE* fopen(const char* path, const char* mode) {
    CountFileCall("fopen");
    return LM_REAL(fopen)(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    CountFileCall("fopen64");
    return LM_REAL(fopen64)(path, mode);
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
    CountFileCall("freopen");
    return LM_REAL(freopen)(path, mode, stream);
}

FILE* fdopen(int fd, const char* mode) noexcept {
    CountFileCall("fdopen");
    return LM_REAL(fdopen)(fd, mode);
}

int fclose(FILE* stream) {
    CountFileCall("fclose");
    return LM_REAL(fclose)(stream);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
    CountFileCall("fread");
    return LM_REAL(fread)(buffer, size, count, stream);
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    CountFileCall("fwrite");
    return LM_REAL(fwrite)(buffer, size, count, stream);
}

size_t fread_unlocked(void* buffer, size_t size, size_t count, FILE* stream) {
    CountFileCall("fread_unlocked");
    return LM_REAL(fread_unlocked)(buffer, size, count, stream);
}

size_t fwrite_unlocked(const void* buffer, size_t size, size_t count, FILE* stream) {
    CountFileCall("fwrite_unlocked");
    return LM_REAL(fwrite_unlocked)(buffer, size, count, stream);
}

char* fgets(char* buffer, int size, FILE* stream) {
    CountFileCall("fgets");
    return LM_REAL(fgets)(buffer, size, stream);
}

int fputs(const char* text, FILE* stream) {
    CountFileCall("fputs");
    return LM_REAL(fputs)(text, stream);
}

int puts(const char* text) {
    CountFileCall("puts");
    return LM_REAL(puts)(text);
}

int fgetc(FILE* stream) {
    CountFileCall("fgetc");
    return LM_REAL(fgetc)(stream);
}

int getc(FILE* stream) {
    CountFileCall("getc");
    return LM_REAL(getc)(stream);
}

int fputc(int c, FILE* stream) {
    CountFileCall("fputc");
    return LM_REAL(fputc)(c, stream);
}

int putc(int c, FILE* stream) {
    CountFileCall("putc");
    return LM_REAL(putc)(c, stream);
}

int putchar(int c) {
    CountFileCall("putchar");
    return LM_REAL(putchar)(c);
}

int fflush(FILE* stream) {
    CountFileCall("fflush");
    return LM_REAL(fflush)(stream);
}

int fseek(FILE* stream, long offset, int whence) {
    CountFileCall("fseek");
    return LM_REAL(fseek)(stream, offset, whence);
}

int fseeko(FILE* stream, off_t offset, int whence) {
    CountFileCall("fseeko");
    return LM_REAL(fseeko)(stream, offset, whence);
}

long ftell(FILE* stream) {
    CountFileCall("ftell");
    return LM_REAL(ftell)(stream);
}

off_t ftello(FILE* stream) {
    CountFileCall("ftello");
    return LM_REAL(ftello)(stream);
}

int vfprintf(FILE* stream, const char* format, va_list args) {
    CountFileCall("vfprintf");
    return LM_REAL(vfprintf)(stream, format, args);
}

int vprintf(const char* format, va_list args) {
    CountFileCall("vprintf");
    return LM_REAL(vfprintf)(stdout, format, args);
}

int fprintf(FILE* stream, const char* format, ...) {
    CountFileCall("fprintf");
    va_list args;
    va_start(args, format);
    const int n = LM_REAL(vfprintf)(stream, format, args);
    va_end(args);
    return n;
}

int printf(const char* format, ...) {
    CountFileCall("printf");
    va_list args;
    va_start(args, format);
    const int n = LM_REAL(vfprintf)(stdout, format, args);
    va_end(args);
    return n;
}

}  // extern "C"
