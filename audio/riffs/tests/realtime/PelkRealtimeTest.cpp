// The pelk bay counting a count-in on the audio thread: its status texts reach the application
// without an allocation there.

#include <gtest/gtest.h>

#include <vector>

#include "audio/riffs/tests/PelkRig.h"
#include "core/tests/realtime/AudioThreadProbe.h"

namespace quillfen {
namespace {

using test::AudioThreadCounts;
using test::AudioThreadProbe;
using test::PelkRig;

TEST(PelkAudioThread, CountingInPostsItsTextsWithoutAllocating) {
    PelkRig rig(4);
    rig.pelk.ArmNode().SetValue("true");
    const int64_t interval = 22050;
    // One thread stands for the audio thread over the whole count-in; each period is counted on
    // its own. The application's looper takes the posts afterwards.
    int lockingPeriods = 0;
    AudioThreadProbe::CountOnNewThread([&] {
        DRealtimeThreadScope realtime;
        for (int64_t frame = 0; frame < 30000 + 5 * interval; frame += 512) {
            rig.FillBlock(4, interval, frame);
            const int before = rig.pelk.State();
            AudioThreadCounts c;
            {
                AudioThreadProbe::Scope period;
                rig.pelk.Process();
                c = period.Counts();
            }
            ASSERT_EQ(c.allocations, 0u) << "frame " << frame;
            ASSERT_EQ(c.fileCalls, 0u) << "frame " << frame;
            // Only the period that meets the downbeat may take locks: it switches the loop
            // transport to recording and the switches off through their parameter nodes, at once,
            // so the take starts on the downbeat. Every other period, the waiting for it
            // included, is lock-free.
            if (before == 5 && rig.pelk.State() == 0) {
                ++lockingPeriods;
            } else {
                ASSERT_EQ(c.locks, 0u) << "frame " << frame << ", state " << before;
            }
        }
    });
    EXPECT_EQ(lockingPeriods, 1);
    rig.looper.DispatchQueue();
    const std::vector<DString> expected{
        "PELK : SCANNING",   "PELK : COUNTING 1",           "PELK : COUNTING 2",
        "PELK : COUNTING 3", "PELK : COUNTING 4 -> RECORD", "(clear)"};
    EXPECT_EQ(rig.status.texts, expected);
    EXPECT_EQ(rig.loopTransport.Mode(), DString("Record"));
    EXPECT_EQ(rig.pelk.ArmNode().Value(), DString("false"));
}

}  // namespace
}  // namespace quillfen
