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
    // Only the periods that act on the count may take locks, as they set the tempo and the
    // switches through their parameter nodes: the one that completes it when the tempo is set,
    // and the one that meets the downbeat, which switches the loop transport to recording at
    // once so that the take starts on it. Every other period, the wait for the downbeat
    // included, is lock-free.
    struct Case {
        const char* what;
        bool arm;
        bool setTempo;
        int lockingPeriods;
    };
    for (const Case& k : {Case{"arm", true, false, 1}, Case{"set tempo", false, true, 2}}) {
        SCOPED_TRACE(k.what);
        PelkRig rig(4);
        if (k.arm) rig.pelk.ArmNode().SetValue("true");
        if (k.setTempo) rig.pelk.SetTempoNode().SetValue("on");
        const int64_t interval = 22050;
        // One thread stands for the audio thread over the whole count-in; each period is
        // counted on its own. The application's looper takes the posts afterwards.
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
                const int after = rig.pelk.State();
                if ((before == 5 && after == 0) || (k.setTempo && before == 4 && after == 5)) {
                    ++lockingPeriods;
                } else {
                    ASSERT_EQ(c.locks, 0u) << "frame " << frame << ", state " << before;
                }
            }
        });
        EXPECT_EQ(lockingPeriods, k.lockingPeriods);
        rig.looper.DispatchQueue();
        const DString last = k.setTempo ? "PELK : COUNTING 4 -> TEMPO SET : " +
                                              DString(long(rig.riffTransport.Tempo() / 1000))
                                        : DString("PELK : COUNTING 4 -> RECORD");
        std::vector<DString> expected{
            "PELK : SCANNING", "PELK : COUNTING 1", "PELK : COUNTING 2", "PELK : COUNTING 3", last,
            "(clear)"};
        // "settempo" going back to "off" clears the status once more.
        if (k.setTempo) expected.push_back("(clear)");
        EXPECT_EQ(rig.status.texts, expected);
        EXPECT_EQ(rig.loopTransport.Mode(), DString(k.arm ? "Record" : "Stop"));
        EXPECT_EQ(rig.pelk.ArmNode().Value(), DString("false"));
        EXPECT_EQ(rig.pelk.SetTempoNode().Value(), DString("off"));
    }
}

}  // namespace
}  // namespace quillfen
