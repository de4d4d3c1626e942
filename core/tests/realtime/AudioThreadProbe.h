#pragma once
// Counts what the audio thread must never do: heap allocations (global operator new and malloc
// family) and releases (global operator delete), lock acquisitions or waits (pthread mutexes,
// condition variables, semaphores) and file system calls (open, create, read, write, seek, sync,
// close, unlink, rename).
// Counting covers only the thread inside a Scope, so the rest of the process is unaffected. The
// probe replaces these functions for the whole test program it is linked into.

#include <cstdint>
#include <functional>
#include <thread>

namespace quillfen::test {

struct AudioThreadCounts {
    uint64_t allocations = 0;
    uint64_t locks = 0;
    uint64_t fileCalls = 0;
    // Releases through global operator delete: a free can wait on the allocator's own lock.
    uint64_t frees = 0;
};

class AudioThreadProbe {
public:
    // Counts on the calling thread from construction to destruction.
    class Scope {
    public:
        Scope();
        ~Scope();
        AudioThreadCounts Counts() const;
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
};

}  // namespace quillfen::test
