/*
 * Makes the main window's panels from one of two sources: the panel factory, or a skin archive in
 * mFolder whose controls are bound here to node paths and commands. The song, riff list and
 * recorder panels fall back to the archive whenever the factory gives nothing, while the two input
 * panels do so only when no factory exists. The builders hand the caller a raw pointer that it
 * then owns, or null if nothing could be made.
 */
#include "screens/DMainViewPanels.h"

#include <vector>

#include "core/DException.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "ui/controls/DLarkspurPanelFactory.h"

namespace quillfen {

namespace {

// Twelve rising marks ending at 0, set closer towards the top: the steps shrink from 12 at the low
// end to 1 above -3.
const std::vector<float> kMainPanelsChannelMarks = {-60, -48, -36, -30, -24, -18,
                                                    -12, -6,  -3,  -2,  -1,  0};
const std::vector<float> kMainPanelsSongMarks = {-48, -24, -12, -6, -3, 0};

// The controls the closed and the open input monitor panel share, all on the monitor layer.
void MainPanelsAddMonitorControls(DPanelView& panel) {
    // Passes its two values in the reverse order of the Effects buttons below: "off" first, then
    // "on".
    panel.AddButton("Hardware", ".app.inputmonitor", "off", "on", true);
    panel.AddButton("Effects", ".app.lb.mlyr.fxedit", "on", "off", true);
    panel.AddButton("EffectsShow", ".app.lb.mlyr.fxedit", "on", "off", true);
    panel.AddKnob("Gain", ".app.lb.mlyr.gain.gain");
    panel.AddKnob("Pan", ".app.lb.mlyr.Panner.pan.pan");
    panel.AddScaledMeter("OutputMeterLeft", ".app.lb.mlyr.meterLeft", kMainPanelsChannelMarks, 1.0f,
                         0.3f);
    panel.AddScaledMeter("OutputMeterRight", ".app.lb.mlyr.meterRight", kMainPanelsChannelMarks,
                         1.0f, 0.3f);
}

}  // namespace

// Null stands for no factory, no builder for this panel, or a build that threw, which is also
// logged. The callers treat the three alike and turn to the skin archive.
DView* DMainViewPanels::FromFactory(const char* panel) {
    DLarkspurPanelFactory* factory = ThePanelFactory();
    if (!factory || !DLarkspurPanelFactory::HasBuilder(panel)) return nullptr;
    try {
        return factory->Build(panel).release();
    } catch (const DException& e) {
        Log("DMainViewPanels: %s: %s\n", panel, e.Text().CStr());
        return nullptr;
    }
}

// False means there is no factory or the build threw a DException; unlike the panels, the effect
// view has no archive to fall back on.
bool DMainViewPanels::BuildEffectView(DView& selector) const {
    DLarkspurPanelFactory* factory = ThePanelFactory();
    if (!factory) return false;
    try {
        factory->BuildSelectorView(selector, true, true);
        return true;
    } catch (const DException& e) {
        Log("DMainViewPanels: the effect view: %s\n", e.Text().CStr());
        return false;
    }
}

DPanelView* DMainViewPanels::MakePanel(const char* name, const char* zip) const {
    if (mFolder.empty()) return nullptr;
    // Joined without a separator, so mFolder must end with one: "skins/" and "song.zip" give
    // "skins/song.zip".
    const DString path = mFolder + zip;
    // A missing archive gives null without a log line; one that exists but fails to load is logged
    // as well.
    if (!DPath::Exists(path)) return nullptr;
    try {
        return new DPanelView(name, LoadPanelZip(path));
    } catch (const DException& e) {
        Log("DMainViewPanels: %s: %s\n", path.CStr(), e.Text().CStr());
        return nullptr;
    }
}

DView* DMainViewPanels::BuildSongPanel() const {
    if (DView* built = FromFactory(DLarkspurPanelFactory::kSongPanel)) return built;
    DPanelView* panel = MakePanel("songview", "song.zip");
    if (!panel) return nullptr;
    panel->AddButton("logo", ".app.about", "On", "Off", true);
    // Each pair holds the skin's control name and the command for .app. The two often differ, so a
    // change in the skin touches only the left one.
    const char* const commands[][2] = {{"new", "newsong"},   {"open", "opensong"},
                                       {"save", "savesong"}, {"save_as", "savesongas"},
                                       {"mix", "mixsong"},   {"airsong", "airsong"}};
    for (const auto& c : commands) panel->AddCommandButton(c[0], ".app", c[1], false);
    panel->AddCommandButton("rew", ".app.lb.rs", "Rewind", true);
    // Stop and play share one mode node, each with its own value, while rew and fwd are commands
    // to .app.lb.rs. "NULL" is a literal text here, not a null pointer.
    panel->AddButton("stop", ".app.lb.rs.songtp.mode", "Stop", "NULL", true);
    panel->AddButton("play", ".app.lb.rs.songtp.mode", "Play", "NULL", true);
    panel->AddCommandButton("fwd", ".app.lb.rs", "FastForward", true);
    panel->AddKnob("gain", ".app.lb.mastergain.mastergain");
    // The Names and the channels are crossed in the skin.
    panel->AddScaledMeter("meterright", ".app.lb.rs.meterLeft", kMainPanelsSongMarks, 0.3f, 0.05f);
    panel->AddScaledMeter("meterleft", ".app.lb.rs.meterRight", kMainPanelsSongMarks, 0.3f, 0.05f);
    panel->SetBackdrop(6);
    return panel;
}

DView* DMainViewPanels::BuildRiffListPanel() const {
    if (DView* built = FromFactory(DLarkspurPanelFactory::kRiffListPanel)) return built;
    DPanelView* panel = MakePanel("rifflistview", "riff_list.zip");
    if (!panel) return nullptr;
    const char* const commands[][2] = {{"delete", "deleteriff"},
                                       {"Duplicate", "copyriff"},
                                       {"create", "newriff"},
                                       {"import", "openriff"},
                                       {"export", "saveriff"}};
    for (const auto& c : commands) panel->AddCommandButton(c[0], ".app", c[1], false);
    return panel;
}

DView* DMainViewPanels::BuildRiffRecorderPanel() const {
    if (DView* built = FromFactory(DLarkspurPanelFactory::kRiffRecorderPanel)) return built;
    DPanelView* panel = MakePanel("riffrecorder", "riff_recorder.zip");
    if (!panel) return nullptr;
    panel->AddButton("AutoMuteLayers", "automute", "on", "off", true);
    panel->AddButton("SingleShotRecord", "oneshot", "on", "off", true);
    panel->SetLabelStyle(0, true, "Comsat NavyUnit", -1.0f, {0, 0, 0, 255});
    panel->AddLabel("RiffName", "title", true, 13);
    panel->AddKnob("RiffGain", "riffgain.riffgain");
    // These three buttons share looptp.mode, each with its own value; the song panel's stop and
    // play use songtp.mode, so the two modes stay separate.
    panel->AddButton("Stop", ".app.lb.rs.looptp.mode", "Stop", "NULL", true);
    panel->AddButton("Play", ".app.lb.rs.looptp.mode", "Play", "NULL", true);
    panel->AddButton("Record", ".app.lb.rs.looptp.mode", "Record", "NULL", true);
    panel->AddButton("Arm", ".app.lb.pelk.arm", "true", "false", true);
    panel->AddButton("SetTempo", ".app.lb.pelk.settempo", "on", "off", true);
    panel->SetLabelStyle(1, true, "Comsat NavyUnit", -1.0f, {0, 0, 0, 255});
    panel->AddSpinner("Tempo", "transport.tempo", 1000, 1000);
    panel->AddSpinner("Length", "transport.length", 1, 1);
    // The Names and the time signature's nodes are crossed in the skin.
    panel->AddSpinner("Denom", "transport.timesignumerator", 1, 1);
    return panel;
}

DView* DMainViewPanels::BuildInputPanel() const {
    // An existing factory decides alone: its result is returned as it is, and an exception from it
    // goes on to the caller, since nothing here catches it.
    if (DLarkspurPanelFactory* factory = ThePanelFactory())
        return factory->BuildInputPanel().release();
    DPanelView* panel = MakePanel("inputpanel", "input_monitor_closed.zip");
    if (!panel) return nullptr;
    panel->SetLabelStyle(0, true, "Comsat NavyUnit", -1.0f, {0, 0, 0, 255});
    panel->AddTextList("InputLabel", ".app.inchannel");
    panel->AddButton("Stereo", ".app.stereo", "on", "off", true);
    panel->AddScaledMeter("InputMeterLeft", ".app.lb.input.meterLeft", kMainPanelsChannelMarks,
                          1.0f, 0.3f);
    panel->AddScaledMeter("InputMeterRight", ".app.lb.input.meterRight", kMainPanelsChannelMarks,
                          1.0f, 0.3f);
    // The controls above belong to the closed panel alone; a change inside this helper alters the
    // open panel too.
    MainPanelsAddMonitorControls(*panel);
    panel->AddCommandButton("AudioSetup", ".app", "audio setup", true);
    return panel;
}

DView* DMainViewPanels::BuildInputOpenPanel() const {
    if (DLarkspurPanelFactory* factory = ThePanelFactory())
        return factory->BuildInputOpenPanel().release();
    DPanelView* panel = MakePanel("inputopenpanel", "input_monitor_open.zip");
    // The open panel gets the shared monitor controls only, without the input list, stereo button
    // or input meters. A null panel is passed on to the caller.
    if (panel) MainPanelsAddMonitorControls(*panel);
    return panel;
}

}  // namespace quillfen
