#pragma once
// Counts what the audio thread must never do: heap allocations (global operator new and malloc
// family) and lock acquisitions or waits (pthread mutexes, condition variables, semaphores).
// Counting covers only the thread inside a Scope, so the rest of the process is unaffected. The
// probe replaces these functions for the whole test program it is linked into.

#include <cstdint>

namespace quillfen::test {

struct AudioThreadCounts {
    uint64_t allocations = 0;
    uint64_t locks = 0;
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
};

}  // namespace quillfen::test
