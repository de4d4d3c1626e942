#pragma once
// The counted periods of the real-time tests of the whole program: each period runs on a thread
// the audio-thread probe watches, and any allocation, lock wait or file call in it fails the test.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/tests/realtime/AudioThreadProbe.h"

namespace quillfen::apptest {

// One counted period; false when it did something an audio thread must not (the failure is
// reported with what and the period's number).
inline bool CountedPeriod(const std::string& what, int period, const std::function<void()>& run) {
    const test::AudioThreadCounts c = test::AudioThreadProbe::CountOnNewThread(run);
    EXPECT_EQ(c.allocations, 0u) << what << ", period " << period;
    EXPECT_EQ(c.locks, 0u) << what << ", period " << period;
    EXPECT_EQ(c.fileCalls, 0u) << what << ", period " << period;
    return !(c.allocations || c.locks || c.fileCalls);
}

// Counted periods until the application has caught up with a change (done answers true): its
// threads answer in their own time, and on a loaded machine that can take many periods. At most
// ten seconds.
inline void CountedPeriodsUntil(const std::string& what, const std::function<bool()>& done,
                                const std::function<bool()>& period) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (int i = 0; !done(); ++i) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what << " never took hold";
        if (!period() || ::testing::Test::HasFailure()) return;
        if (i % 20 == 19) std::this_thread::sleep_for(1ms);
    }
}

}  // namespace quillfen::apptest
