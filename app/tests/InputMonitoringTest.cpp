/*
 * Switches input monitoring between the hardware and the program, and checks what follows in the
 * live layer, the stored preference and the input preset file. Turning the monitor node on raises
 * a question that the scripted user answers, so a test queues its answer before it sets the node.
 * While the node is off, the live layer is suspended and its gain and pan are disabled. Once it is
 * on, they take values, which the preset file keeps.
 */
#include <gtest/gtest.h>

#include "audio/riffs/DRiffLayerBay.h"
#include "app/tests/AppTestSupport.h"
#include "audio/effects/DEffectBay.h"
#include "core/DStringNode.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::ProbeApp;

namespace {

// PresetFile reads the file anew on each call, so a message fetched before a change does not show
// that change.
class InputMonitoringTest : public AppTest {
protected:
    // The held preset written to the input preset file, read back.
    DMessagePtr PresetFile() { return DPath::MessageFromPath(app->InputPresetPath()); }
};

// The node is set to "on" yet reads "off" on the next line: the question is asked and answered
// inside SetValue.
TEST_F(InputMonitoringTest, CancelLeavesHardwareMonitoring) {
    ProbeApp& a = Start();
    a.InputMonitorNode()->SetValue("on");  // the default answer is Cancel
    EXPECT_EQ(a.InputMonitorNode()->Value(), "off");
    EXPECT_TRUE(a.LiveLayer()->IsSuspended());
    EXPECT_TRUE(a.LiveLayer()->IsMuted());
    EXPECT_EQ(StringPreference("InputMonitor"), "off");
    ASSERT_FALSE(user.Asked().empty());
    EXPECT_EQ(user.Asked().back().caption, "Hardware Monitoring");
    EXPECT_EQ(user.Asked().back().kind, kDialogMonitoring);
}

TEST_F(InputMonitoringTest, HelpOpensTheTopicAndChangesNothing) {
    ProbeApp& a = Start();
    user.QueueAnswer(kAnswerHelp);
    a.InputMonitorNode()->SetValue("on");
    EXPECT_EQ(user.HelpTopics(), std::vector<DString>{"/Hardware_Monitoring"});
    EXPECT_TRUE(a.LiveLayer()->IsSuspended());
    EXPECT_EQ(StringPreference("InputMonitor"), "");
}

TEST_F(InputMonitoringTest, OnThroughTheProgramOffAndBackRestoresTheInputChain) {
    ProbeApp& a = Start();
    // With no plug-in chosen the amplifier bay switches itself off on its own time, so its
    // switch is looked at only once the user has set it (below).
    user.QueueAnswer(kAnswerOk);
    a.InputMonitorNode()->SetValue("on");
    DrainGraph();
    EXPECT_FALSE(a.LiveLayer()->IsSuspended());
    EXPECT_FALSE(a.LiveLayer()->IsMuted());
    EXPECT_FALSE(a.LiveLayerGain()->IsDisabled()) << "the layer is played: its gain moves";
    EXPECT_FALSE(a.LiveLayerPan()->IsDisabled());
    EXPECT_EQ(StringPreference("InputMonitor"), "on");

    // The user shapes the live layer and switches the amplifier off, then goes back to hardware
    // monitoring: the chain is kept in the input preset file.
    a.LiveLayerGain()->SetValue(0.25f);
    a.LiveLayerPan()->SetValue(0.75f);
    a.AmpBay()->SetOff(true);
    DrainGraph();
    a.InputMonitorNode()->SetValue("off");
    EXPECT_TRUE(a.LiveLayer()->IsSuspended());
    EXPECT_TRUE(a.AmpBay()->IsOff());
    EXPECT_TRUE(a.LiveLayerGain()->IsDisabled()) << "hardware monitoring: nothing to shape";
    DMessagePtr file = PresetFile();
    ASSERT_TRUE(file);
    // Both start at zero, so a lookup that finds nothing cannot pass for the 0.25 and 0.75 set
    // above.
    float gain = 0.0f, pan = 0.0f;
    EXPECT_TRUE(file->FindFloat(".app.lb.mlyr.gain.gain", gain));
    EXPECT_TRUE(file->FindFloat(".app.lb.mlyr.Panner.pan.pan", pan));
    EXPECT_FLOAT_EQ(gain, 0.25f);
    EXPECT_FLOAT_EQ(pan, 0.75f);
    DString amp;
    EXPECT_TRUE(file->FindString(".app.lb.AMP.bypass", amp)) << "both bays' values are in the file";

    user.QueueAnswer(kAnswerOk);
    a.InputMonitorNode()->SetValue("on");
    // Read before the graph is drained: the gain is already back when SetValue returns.
    EXPECT_FLOAT_EQ(a.LiveLayerGain()->Value(), 0.25f) << "the held preset comes back";
    DrainGraph();
    EXPECT_TRUE(a.AmpBay()->IsOff()) << "an amplifier that was off stays off";
}

TEST_F(InputMonitoringTest, RememberedDontShowNeedsNoAnswer) {
    SetPreference("DontShowHardware Monitoring", int64_t(1));
    ProbeApp& a = Start();
    // Counted after the start-up, so that a question asked there does not matter. No answer is
    // queued: the default Cancel would leave the layer suspended if the question still came.
    const size_t before = user.Asked().size();
    a.InputMonitorNode()->SetValue("on");
    EXPECT_EQ(user.Asked().size(), before);
    EXPECT_FALSE(a.LiveLayer()->IsSuspended());
}

TEST_F(InputMonitoringTest, LayerChangesRewriteThePresetFile) {
    ProbeApp& a = Start();
    a.LiveLayerPan()->SetValue(0.125f);
    EXPECT_FLOAT_EQ(a.LiveLayerPan()->Value(), 0.0f) << "untouchable under hardware monitoring";
    user.QueueAnswer(kAnswerOk);
    a.InputMonitorNode()->SetValue("on");
    a.LiveLayerPan()->SetValue(0.125f);
    // Monitoring stays on here, so it is the pan change itself, not a switch back to hardware,
    // that puts 0.125 into the file.
    DrainGraph();
    DMessagePtr file = PresetFile();
    ASSERT_TRUE(file);
    float pan = 0.0f;
    EXPECT_TRUE(file->FindFloat(".app.lb.mlyr.Panner.pan.pan", pan));
    EXPECT_FLOAT_EQ(pan, 0.125f);
    EXPECT_FALSE(a.IsModified()) << "the live layer never marks the song";
}

TEST_F(InputMonitoringTest, SwitchFromTheInputPanelOnlyTurnsOn) {
    ProbeApp& a = Start();
    a.SwitchInputMonitorOn("off");
    a.SwitchInputMonitorOn("yes");
    EXPECT_EQ(a.InputMonitorNode()->Value(), "off");
    // Queued only after "off" and "yes" were tried, so neither of them could use up the OK.
    user.QueueAnswer(kAnswerOk);
    a.SwitchInputMonitorOn("on");
    EXPECT_EQ(a.InputMonitorNode()->Value(), "on");
}

}  // namespace
