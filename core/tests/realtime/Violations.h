#pragma once
// What the audio thread must never do, one entry per kind of call, each made once. The probe's
// own test checks that every entry is counted under its kind; the planted-violation program runs
// one entry inside the audio thread's post path and expects the real-time test to fail on it.

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/futex.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::test {

enum class ViolationKind { Allocation, Lock, FileCall };

struct Violation {
    const char* name;
    ViolationKind kind;
    void (*commit)();
};

namespace violations {

// Results go through here so the compiler cannot drop a call whose result is unused.
inline void* volatile gSink;
inline std::shared_mutex gSharedMutex;
inline std::mutex gMutex;
inline std::timed_mutex gTimedMutex;
inline std::condition_variable gCondition;

inline void Free(void* p) {
    gSink = p;
    std::free(gSink);
}

}  // namespace violations

inline const std::vector<Violation>& Violations() {
    using namespace violations;
    static const std::vector<Violation> table = {
        {"malloc", ViolationKind::Allocation, [] { Free(std::malloc(24)); }},
        {"calloc", ViolationKind::Allocation, [] { Free(std::calloc(3, 8)); }},
        {"realloc", ViolationKind::Allocation,
         [] {
             gSink = nullptr;
             Free(std::realloc(gSink, 24));
         }},
        {"posix_memalign", ViolationKind::Allocation,
         [] {
             void* p = nullptr;
             if (posix_memalign(&p, 64, 128) == 0) Free(p);
         }},
        {"aligned_alloc", ViolationKind::Allocation, [] { Free(std::aligned_alloc(64, 128)); }},
        {"strdup", ViolationKind::Allocation, [] { Free(strdup("period")); }},
        {"strndup", ViolationKind::Allocation, [] { Free(strndup("period", 3)); }},
        {"operator new", ViolationKind::Allocation,
         [] {
             auto* p = new std::string(40, 'x');
             gSink = p;
             delete static_cast<std::string*>(gSink);
         }},
        {"mutex", ViolationKind::Lock, [] { std::lock_guard<std::mutex> lock(gMutex); }},
        {"timed mutex", ViolationKind::Lock,
         [] {
             if (gTimedMutex.try_lock_for(std::chrono::milliseconds(1))) gTimedMutex.unlock();
         }},
        {"shared_mutex", ViolationKind::Lock,
         [] { std::unique_lock<std::shared_mutex> lock(gSharedMutex); }},
        {"shared_mutex shared", ViolationKind::Lock,
         [] { std::shared_lock<std::shared_mutex> lock(gSharedMutex); }},
        {"condition wait", ViolationKind::Lock,
         [] {
             std::unique_lock<std::mutex> lock(gMutex, std::defer_lock);
             if (!lock.try_lock()) return;
             gCondition.wait_for(lock, std::chrono::microseconds(1));
         }},
        {"semaphore", ViolationKind::Lock,
         [] {
             sem_t semaphore;
             sem_init(&semaphore, 0, 1);
             sem_wait(&semaphore);
             sem_destroy(&semaphore);
         }},
        {"futex wait", ViolationKind::Lock,
         [] {
             // Expects a value the word does not hold, so the kernel answers at once.
             static int word = 0;
             syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
         }},
        {"sleep_for", ViolationKind::Lock,
         [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }},
        {"usleep", ViolationKind::Lock, [] { usleep(1); }},
        {"yield", ViolationKind::Lock, [] { std::this_thread::yield(); }},
        {"fopen", ViolationKind::FileCall,
         [] {
             if (FILE* f = std::fopen("/dev/null", "r")) std::fclose(f);
         }},
        {"fwrite", ViolationKind::FileCall, [] { std::fwrite("", 1, 0, stderr); }},
        {"fprintf", ViolationKind::FileCall,
         [] {
             // Zero at precision zero prints nothing, and keeps the compiler from folding the call.
             static volatile int zero = 0;
             std::fprintf(stderr, "%.0d", zero);
         }},
        {"open", ViolationKind::FileCall,
         [] {
             const int fd = ::open("/dev/null", O_RDONLY);
             if (fd >= 0) ::close(fd);
         }},
        {"read", ViolationKind::FileCall,
         [] {
             char c;
             (void)!::read(-1, &c, 1);
         }},
        {"stat", ViolationKind::FileCall,
         [] {
             struct stat s;
             ::stat("/", &s);
         }},
    };
    return table;
}

inline const Violation* FindViolation(const std::string& name) {
    for (const Violation& v : Violations())
        if (name == v.name) return &v;
    return nullptr;
}

}  // namespace quillfen::test
