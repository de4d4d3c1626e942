// The pelk bay counting strokes played into its input: the count-in texts, the tempo it sets and
// the recording it starts on the downbeat.

#include <gtest/gtest.h>

#include "audio/riffs/tests/PelkRig.h"

namespace quillfen {
namespace {

using test::PelkRig;

TEST(Pelk, IntervalsAndTemposAtTheReferenceRate) {
    PelkRig rig(4);
    EXPECT_EQ(rig.pelk.ShortestInterval(), 10584);
    EXPECT_EQ(rig.pelk.LongestInterval(), 66150);
    EXPECT_EQ(rig.pelk.Latency(), 500);
    for (auto [mean, tempo] : {std::pair<int32_t, int64_t>{22050, 120000}, {21000, 126000}}) {
        rig.pelk.SetIntervals({mean, mean, mean});
        EXPECT_EQ(rig.pelk.DetectedTempo(), tempo) << mean;
    }
}

TEST(Pelk, FourStrokesSetTheTempoWithoutRecording) {
    PelkRig rig(4);
    rig.pelk.SetTempoNode().SetValue("on");
    rig.Play(4, 22050, 30000 + 5 * 22050);
    // Strokes are found to the 600-sample window: 120 beats per minute is measured within one.
    const int64_t tempo = rig.riffTransport.Tempo();
    EXPECT_NEAR(double(tempo), 120000.0, 1000.0);
    EXPECT_EQ(tempo % 1000, 0) << "whole beats per minute";
    // The downbeat clears the status, and so does "settempo" going back to "off".
    const std::vector<DString> expected{
        "PELK : SCANNING",
        "PELK : COUNTING 1",
        "PELK : COUNTING 2",
        "PELK : COUNTING 3",
        "PELK : COUNTING 4 -> TEMPO SET : " + DString(long(tempo / 1000)),
        "(clear)",
        "(clear)"};
    EXPECT_EQ(rig.status.texts, expected);
    EXPECT_FALSE(rig.loopTransport.IsRecording());
    EXPECT_EQ(rig.pelk.SetTempoNode().Value(), DString("off"));
    EXPECT_EQ(rig.pelk.State(), 0);
}

TEST(Pelk, TwoStrokesInOneFourArmTheRecording) {
    PelkRig rig(1);
    rig.pelk.ArmNode().SetValue("true");
    rig.Play(2, 20000, 30000 + 3 * 20000);
    ASSERT_GE(rig.status.texts.size(), 3u);
    EXPECT_EQ(rig.status.texts[2], DString("PELK : COUNTING 2 -> RECORD"));
    EXPECT_EQ(rig.loopTransport.Mode(), DString("Record"));
    EXPECT_EQ(rig.riffTransport.Tempo(), 100000) << "the tempo is left alone";
    EXPECT_EQ(rig.pelk.ArmNode().Value(), DString("false"));
}

// A locked transport's tempo is not the pelk's to set: its switch is disabled while the lock
// holds and enabled again after.
TEST(Pelk, TheTempoSwitchFollowsTheTransportsLock) {
    PelkRig rig(4);
    EXPECT_FALSE(rig.pelk.SetTempoNode().IsDisabled());
    rig.riffTransport.Lock();
    EXPECT_TRUE(rig.pelk.SetTempoNode().IsDisabled());
    rig.riffTransport.Unlock();
    EXPECT_FALSE(rig.pelk.SetTempoNode().IsDisabled());
}

}  // namespace
}  // namespace quillfen
