#include "core/tests/realtime/AudioThreadProbe.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

thread_local bool tCounting = false;
thread_local uint64_t tAllocations = 0;
thread_local uint64_t tLocks = 0;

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

inline void CountAllocation() {
    if (tCounting) ++tAllocations;
}
inline void CountLock() {
    if (tCounting) ++tLocks;
}

}  // namespace

namespace quillfen::test {

AudioThreadProbe::Scope::Scope() {
    tAllocations = 0;
    tLocks = 0;
    tCounting = true;
}

AudioThreadProbe::Scope::~Scope() { tCounting = false; }

AudioThreadCounts AudioThreadProbe::Scope::Counts() const { return {tAllocations, tLocks}; }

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

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* until) {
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
