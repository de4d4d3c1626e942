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

// Counted periods until the application has caught up with a change (done answers true). Two
// clocks bound the wait, and it fails only once both have run out: ten seconds, as the
// application's threads answer in their own time and a loaded machine can take many periods; and
// minPeriods periods, for a change the music itself holds back (a take that starts at the loop's
// end), which under strace on two busy cores can take longer than ten seconds to step through.
// Two minutes stop it whatever.
inline void CountedPeriodsUntil(const std::string& what, const std::function<bool()>& done,
                                const std::function<bool()>& period, int minPeriods = 0) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; !done(); ++i) {
        const auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE((waited < 10s || i < minPeriods) && waited < 120s)
            << what << " never took hold (" << i << " periods)";
        if (!period() || ::testing::Test::HasFailure()) return;
        if (i % 20 == 19) std::this_thread::sleep_for(1ms);
    }
}

}  // namespace quillfen::apptest
