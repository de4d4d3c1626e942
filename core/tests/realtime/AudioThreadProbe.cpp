#include "core/tests/realtime/AudioThreadProbe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include <cstdarg>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

thread_local bool tCounting = false;
thread_local uint64_t tAllocations = 0;
thread_local uint64_t tLocks = 0;
thread_local uint64_t tFileCalls = 0;
thread_local uint64_t tFrees = 0;

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using MutexFn = int (*)(pthread_mutex_t*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using SemFn = int (*)(sem_t*);
using SemTimedFn = int (*)(sem_t*, const struct timespec*);

// Resolved before main, while one thread runs.
MutexFn realMutexLock = Next<MutexFn>("pthread_mutex_lock");
CondWaitFn realCondWait = Next<CondWaitFn>("pthread_cond_wait");
CondTimedWaitFn realCondTimedWait = Next<CondTimedWaitFn>("pthread_cond_timedwait");
SemFn realSemWait = Next<SemFn>("sem_wait");
SemTimedFn realSemTimedWait = Next<SemTimedFn>("sem_timedwait");

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using CreatFn = int (*)(const char*, mode_t);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PReadFn = ssize_t (*)(int, void*, size_t, off_t);
using PWriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using SeekFn = off_t (*)(int, off_t, int);
using FdFn = int (*)(int);
using PathFn = int (*)(const char*);
using PathAtFn = int (*)(int, const char*, int);
using RenameFn = int (*)(const char*, const char*);
OpenFn realOpen = Next<OpenFn>("open");
OpenFn realOpen64 = Next<OpenFn>("open64");
OpenAtFn realOpenAt = Next<OpenAtFn>("openat");
OpenAtFn realOpenAt64 = Next<OpenAtFn>("openat64");
CreatFn realCreat = Next<CreatFn>("creat");
ReadFn realRead = Next<ReadFn>("read");
WriteFn realWrite = Next<WriteFn>("write");
PReadFn realPRead = Next<PReadFn>("pread");
PWriteFn realPWrite = Next<PWriteFn>("pwrite");
PReadFn realPRead64 = Next<PReadFn>("pread64");
PWriteFn realPWrite64 = Next<PWriteFn>("pwrite64");
SeekFn realLSeek = Next<SeekFn>("lseek");
SeekFn realLSeek64 = Next<SeekFn>("lseek64");
FdFn realFsync = Next<FdFn>("fsync");
FdFn realFdatasync = Next<FdFn>("fdatasync");
FdFn realClose = Next<FdFn>("close");
PathFn realUnlink = Next<PathFn>("unlink");
PathAtFn realUnlinkAt = Next<PathAtFn>("unlinkat");
RenameFn realRename = Next<RenameFn>("rename");

inline void CountAllocation() {
    if (tCounting) ++tAllocations;
}
inline void CountLock() {
    if (tCounting) ++tLocks;
}
inline void CountFileCall() {
    if (tCounting) ++tFileCalls;
}
inline void CountedFree(void* p) {
    if (tCounting && p) ++tFrees;
    std::free(p);
}

// open and openat take a mode only when they may create the file.
inline mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

namespace quillfen::test {

AudioThreadProbe::Scope::Scope() {
    tAllocations = 0;
    tLocks = 0;
    tFileCalls = 0;
    tFrees = 0;
    tCounting = true;
}

AudioThreadProbe::Scope::~Scope() { tCounting = false; }

AudioThreadCounts AudioThreadProbe::Scope::Counts() const {
    return {tAllocations, tLocks, tFileCalls, tFrees};
}

}  // namespace quillfen::test

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    CountLock();
    return realMutexLock(mutex);
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    CountLock();
    return realCondWait(cond, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                           const struct timespec* until) {
    CountLock();
    return realCondTimedWait(cond, mutex, until);
}

int sem_wait(sem_t* semaphore) {
    CountLock();
    return realSemWait(semaphore);
}

int sem_timedwait(sem_t* semaphore, const struct timespec* until) {
    CountLock();
    return realSemTimedWait(semaphore, until);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountFileCall();
    return realOpen(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountFileCall();
    return realOpen64(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountFileCall();
    return realOpenAt(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    CountFileCall();
    return realOpenAt64(dir, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
    CountFileCall();
    return realCreat(path, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
    CountFileCall();
    return realRead(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    CountFileCall();
    return realWrite(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    CountFileCall();
    return realPRead(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    CountFileCall();
    return realPWrite(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    CountFileCall();
    return realPRead64(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    CountFileCall();
    return realPWrite64(fd, buffer, count, offset);
}

off_t lseek(int fd, off_t offset, int whence) {
    CountFileCall();
    return realLSeek(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) {
    CountFileCall();
    return realLSeek64(fd, offset, whence);
}

int fsync(int fd) {
    CountFileCall();
    return realFsync(fd);
}

int fdatasync(int fd) {
    CountFileCall();
    return realFdatasync(fd);
}

int close(int fd) {
    CountFileCall();
    return realClose(fd);
}

int unlink(const char* path) {
    CountFileCall();
    return realUnlink(path);
}

int unlinkat(int dir, const char* path, int flags) {
    CountFileCall();
    return realUnlinkAt(dir, path, flags);
}

int rename(const char* from, const char* to) {
    CountFileCall();
    return realRename(from, to);
}

}  // extern "C"

void* operator new(std::size_t size) {
    CountAllocation();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    CountAllocation();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    CountAllocation();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    CountAllocation();
    return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t align) {
    CountAllocation();
    std::size_t a = std::max<std::size_t>(static_cast<std::size_t>(align), sizeof(void*));
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
