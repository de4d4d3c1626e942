// The pelk bay counting a count-in on the audio thread: its status texts, the tempo it sets and
// the recording it starts on the downbeat leave the audio thread without a lock or an allocation.

#include <gtest/gtest.h>

#include <vector>

#include "audio/riffs/tests/PelkRig.h"
#include "audio/riffs/tests/RecorderRig.h"
#include "core/tests/realtime/AudioThreadProbe.h"

namespace quillfen {
namespace {

using test::AudioThreadCounts;
using test::AudioThreadProbe;
using test::PelkRig;

TEST(PelkAudioThread, CountingInNeitherLocksNorAllocatesInAnyPeriod) {
    struct Case {
        const char* what;
        bool arm;
        bool setTempo;
        // The nodes settle on an application looper with a thread of its own, while the graph's
        // looper only queues (drained by the periods), as under a running driver.
        bool application;
    };
    for (const Case& k : {Case{"arm", true, false, false}, Case{"set tempo", false, true, false},
                          Case{"arm, settled by the application", true, false, true},
                          Case{"set tempo, settled by the application", false, true, true}}) {
        SCOPED_TRACE(k.what);
        // Outlives the rig's nodes, which take their requests out of its queue when deleted.
        DLooper application("application");
        PelkRig rig(4);
        if (k.application) {
            application.Run();
            rig.pelk.SetSettler(&application);
        }
        if (k.arm) rig.pelk.ArmNode().SetValue("true");
        if (k.setTempo) rig.pelk.SetTempoNode().SetValue("on");
        const int64_t interval = 22050;
        // The frame at which the audio side saw the recording start and the tempo change.
        int64_t recordingFrom = -1, tempoFrom = -1, downbeat = -1;
        // One thread stands for the audio thread over the whole count-in; each period is
        // counted on its own. The application's looper takes the posts afterwards.
        AudioThreadProbe::CountOnNewThread([&] {
            DRealtimeThreadScope realtime;
            for (int64_t frame = 0; frame < 30000 + 5 * interval; frame += 512) {
                rig.FillBlock(4, interval, frame);
                if (k.application && frame == 0) rig.looper.SetExternallyDriven(true);
                const int before = rig.pelk.State();
                AudioThreadCounts c;
                {
                    AudioThreadProbe::Scope period;
                    rig.pelk.Process();
                    c = period.Counts();
                }
                ASSERT_EQ(c.allocations, 0u) << "frame " << frame << ", state " << before;
                ASSERT_EQ(c.frees, 0u) << "frame " << frame << ", state " << before;
                ASSERT_EQ(c.locks, 0u) << "frame " << frame << ", state " << before;
                ASSERT_EQ(c.fileCalls, 0u) << "frame " << frame << ", state " << before;
                if (before == 5 && rig.pelk.State() == 0) downbeat = frame;
                if (recordingFrom < 0 && rig.loopTransport.IsRecording()) recordingFrom = frame;
                if (tempoFrom < 0 && rig.riffTransport.Tempo() != 100000) tempoFrom = frame;
            }
        });
        ASSERT_GE(downbeat, 0) << "the count-in ended";
        // The audio side acted in the period of the downbeat, before any looper ran.
        EXPECT_EQ(recordingFrom, k.arm ? downbeat : -1);
        if (k.setTempo) {
            EXPECT_GE(tempoFrom, 0);
            EXPECT_LT(tempoFrom, downbeat) << "the tempo is set when the count completes";
        } else {
            EXPECT_EQ(tempoFrom, -1);
        }
        if (k.application) {
            // Its queue keeps the audio thread's posts in order: the marker comes after them.
            ASSERT_TRUE(test::DrainLooper(application));
            application.Quit(false);
            ASSERT_TRUE(application.WaitForThread(5000000));
        } else {
            // The nodes follow only once their looper runs.
            EXPECT_EQ(rig.loopTransport.Mode(), DString("Stop"));
        }
        rig.looper.DispatchQueue();
        rig.looper.SetExternallyDriven(false);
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
        EXPECT_EQ(rig.loopTransport.IsRecording(), k.arm);
        EXPECT_EQ(rig.pelk.ArmNode().Value(), DString("false"));
        EXPECT_EQ(rig.pelk.SetTempoNode().Value(), DString("off"));
        EXPECT_EQ(rig.pelk.State(), 0);
    }
}

}  // namespace
}  // namespace quillfen
