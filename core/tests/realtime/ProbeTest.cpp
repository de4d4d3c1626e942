/*
 * Checks the audio-thread counter against the table of forbidden calls. Table entries are
 * committed on a counted thread, then the totals and the first-call names are compared with what
 * each entry should cause. The last test turns to what must stay at zero: lock-free work, a
 * try-lock, and calls made by a thread other than the counted one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "core/tests/realtime/Violations.h"

using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;
using quillfen::test::Violation;
using quillfen::test::ViolationKind;
using quillfen::test::Violations;

namespace {

uint64_t CountOf(const AudioThreadCounts& counts, ViolationKind kind) {
    switch (kind) {
        case ViolationKind::Allocation:
            return counts.allocations;
        case ViolationKind::Lock:
            return counts.locks;
        case ViolationKind::FileCall:
            return counts.fileCalls;
    }
    return 0;
}

TEST(AudioThreadProbe, CountsEveryKindOfForbiddenCallUnderItsKind) {
    for (const Violation& v : Violations()) {
        // The first call of a function may resolve it; the second is the one judged.
        v.commit();
        // The warm-up call above runs on the test's own thread, so its cost stays out of these
        // counts.
        const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread(v.commit);
        EXPECT_GE(CountOf(counts, v.kind), 1u) << v.name;
        // Allocation entries also release their block, so a free must show up beside the
        // allocation.
        if (v.kind == ViolationKind::Allocation) {
            EXPECT_GE(counts.frees, 1u) << v.name;
            ASSERT_NE(counts.firstAllocation, nullptr) << v.name;
        }
    }
}

TEST(AudioThreadProbe, NamesTheFirstCallOfEachKind) {
    Violations();  // the table is built off the counted thread
    const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([] {
        // Names this short fit std::string's inline buffer in the common standard libraries, so
        // building the argument puts no allocation ahead of calloc.
        quillfen::test::FindViolation("shared_mutex")->commit();
        quillfen::test::FindViolation("calloc")->commit();
        quillfen::test::FindViolation("fopen")->commit();
    });
    // The name is that of the pthread call underneath, not of the C++ type that made it.
    EXPECT_STREQ(counts.firstLock, "pthread_rwlock_wrlock");
    EXPECT_STREQ(counts.firstAllocation, "calloc");
    EXPECT_STREQ(counts.firstFileCall, "fopen");
}

TEST(AudioThreadProbe, LockFreeWorkAndTryLocksCountNothingAndOtherThreadsAreNotCounted) {
    std::atomic<int> shared{0};
    std::mutex mutex;
    AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
        for (int i = 0; i < 100; ++i) shared.fetch_add(i);
        if (mutex.try_lock()) mutex.unlock();
    });
    EXPECT_EQ(counts.allocations + counts.locks + counts.fileCalls + counts.frees, 0u);

    // Another thread's allocation while this one counts: handshakes by spinning on atomics,
    // which the probe does not see.
    std::atomic<bool> go{false}, done{false};
    std::thread other([&] {
        while (!go.load()) {}
        quillfen::test::FindViolation("malloc")->commit();
        done = true;
    });
    {
        // The malloc falls between go and done, wholly inside this scope's life. The counts are
        // read before the join, which may itself wait.
        AudioThreadProbe::Scope scope;
        go = true;
        while (!done.load()) {}
        counts = scope.Counts();
    }
    other.join();
    EXPECT_EQ(counts.allocations + counts.locks + counts.fileCalls + counts.frees, 0u);
}

}  // namespace
