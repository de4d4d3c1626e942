// The factory's builders of the backing instrument, effect, input monitor and help panels.
#include "core/DException.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/controls/DMeter.h"
#include "ui/controls/DPanelView.h"

namespace quillfen {

namespace {

// The dB marks of the channel meters and their ballistics.
const std::vector<float> kBuilderChannelMarks = {-60, -48, -36, -30, -24, -18,
                                                 -12, -6,  -3,  -2,  -1,  0};
// Goes with the marks above and the fall below to the ReWire, input and output meters; the
// compressor's meter passes its own six marks and the smaller pair 0.2 and 0.05 instead.
constexpr float kBuilderChannelRise = 1.0f;
constexpr float kBuilderChannelFall = 0.3f;

// Joins stem and number with nothing between them, so "Gain" and 1 give "Gain1". Whether a row
// counts from 0 or from 1 is decided by the caller, often differently for the control's Name and
// its node.
DString BuilderNumbered(const char* stem, int number) {
    return DString(stem) + DString(long(number));
}

// Two command buttons per preset slot, a reload, a file load and save, and the preset list: the
// backing and the effect preset panels differ only in names and in the list's label style (the
// factory's with `listDrawMode`, or the panel's own when it is negative).
void BuilderPresetControls(DPanelView& panel, const char* kind, const DString& listNode,
                           int32_t listDrawMode) {
    // A DString rather than the bare pointer, so that + joins text on either side of it. With the
    // kind "Backup" the commands come out as "BackupLoadA", "OpenBackupPreset" and
    // "SaveBackupPreset", while the control Names are the same for both kinds.
    const DString k(kind);
    panel.AddCommandButton("LoadA", "", k + "LoadA", false);
    panel.AddCommandButton("LoadB", "", k + "LoadB", false);
    panel.AddCommandButton("Load", "", "Open" + k + "Preset", false);
    // The style applies to labels created after it, so it has to be set before the list is added.
    // A negative mode skips the call and leaves whatever style the panel has at this point.
    if (listDrawMode >= 0) DLarkspurPanelFactory::SetPanelLabelStyle(panel, listDrawMode);
    panel.AddNestedList("Presets", listNode, '/', false);
    panel.AddCommandButton("ReloadPrevious", "", k + "Reload", false);
    panel.AddCommandButton("Save", "", "Save" + k + "Preset", false);
    panel.AddCommandButton("StoreA", "", k + "StoreA", false);
    panel.AddCommandButton("StoreB", "", k + "StoreB", false);
}

// The panel view's own default label style, which some panels return to.
void BuilderDefaultLabelStyle(DPanelView& panel) {
    // The values come from a default-constructed LabelStyle and not from literals, so a change to
    // the panel view's defaults carries over to the panels that use this function.
    const DPanelView::LabelStyle defaults;
    panel.SetLabelStyle(defaults.drawMode, defaults.upperCase, defaults.family, defaults.size,
                        defaults.color);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Backing instruments

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildDrummerPanel() {
    // The node paths are relative, without the leading dot that the input panels use, because this
    // panel is bound below a riff bay. The label style is set after the knobs but ahead of the two
    // lists that need it.
    auto panel = NewPanel("drummerpanel", "drummer.zip");
    panel->AddKnob("Ambience", "drumbay.crossfade.fade");
    panel->AddKnob("Gain", "drumbay.drummer.Gain");
    panel->AddKnob("Intensity", "drumbay.drummer.Intensity");
    SetPanelLabelStyle(*panel, 1);
    panel->AddTextList("Part", "drumbay.Part");
    // The creator is looked up now, while the panel is being built. If "Screen" is not registered
    // yet, the creator that makes nothing is passed, and a later registration only reaches panels
    // built after it.
    panel->AddCustom("Screen", "drumbay.Screen", Creator("Screen"));
    panel->AddNestedList("Session", "drumbay.Drummer", '.', true);
    panel->AddKnob("Variation", "drumbay.drummer.Variation");
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildMetronomePanel() {
    auto panel = NewPanel("metronomepanel", "metronome.zip");
    panel->AddKnob("Gain", "metronome.Gain");
    panel->AddKnob("Pan", "metronome.Pan");
    SetPanelLabelStyle(*panel, 1);
    panel->AddTextList("Sound", "metronome.Part");
    // The two state texts are capitalized here, unlike the "on" and "off" that the switch buttons
    // in the other panels use.
    panel->AddIndicator("Tempolight", "metronome.TempoLight", "On", "Off");
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildRexPlayerPanel() {
    // Control Names count the slots from 1, nodes and commands from 0.
    auto panel = NewPanel("fourrexpanel", "rexplayer.zip");
    // Slot 1 is i = 0: "Clear1" sends "clearrex0", "Open1" sends "openrex0", and "Gain1" is bound
    // to "fourrex.gain0". The last slot pairs "Clear4" with "clearrex3". All the loops below must
    // keep the same offset, or a knob would act on another slot than its buttons.
    for (int i = 0; i < 4; ++i)
        panel->AddCommandButton(BuilderNumbered("Clear", i + 1), ".",
                                BuilderNumbered("clearrex", i), true);
    for (int i = 0; i < 4; ++i)
        panel->AddKnob(BuilderNumbered("Gain", i + 1), BuilderNumbered("fourrex.gain", i));
    for (int i = 0; i < 4; ++i)
        panel->AddCommandButton(BuilderNumbered("Open", i + 1), ".", BuilderNumbered("openrex", i),
                                true);
    for (int i = 0; i < 4; ++i)
        panel->AddKnob(BuilderNumbered("Pan", i + 1), BuilderNumbered("fourrex.pan", i));
    SetPanelLabelStyle(*panel, 1);
    for (int i = 0; i < 4; ++i)
        panel->AddLabel(BuilderNumbered("RexName", i + 1), BuilderNumbered("fourrex.rexname", i),
                        false, 255);
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildReWirePanel() {
    // Names and nodes both count the channels from 1.
    auto panel = NewPanel("rewirepanel", "rewire.zip");
    for (int i = 1; i <= 4; ++i)
        panel->AddKnob(BuilderNumbered("gain", i), BuilderNumbered("rewire.Gain", i));
    // Makes eight meters, the four left ones first. The side goes into the stem and the number
    // comes last: "left" and 1 give the control "mleft1" on the node "rewire.meterleft1".
    for (const char* side : {"left", "right"}) {
        // CStr() points into a temporary DString, which lives until the end of the whole
        // AddScaledMeter statement. The pointer is therefore still valid while BuilderNumbered
        // builds its result from it; keeping it in a variable for a later statement would leave it
        // dangling.
        for (int i = 1; i <= 4; ++i)
            panel->AddScaledMeter(BuilderNumbered((DString("m") + side).CStr(), i),
                                  BuilderNumbered((DString("rewire.meter") + side).CStr(), i),
                                  kBuilderChannelMarks, kBuilderChannelRise, kBuilderChannelFall);
    }
    SetPanelLabelStyle(*panel, 1);
    // One list per channel, "rewirename1" on "rewire.name1" up to 4, each made after the style
    // call above so that it takes the factory's look.
    for (int i = 1; i <= 4; ++i)
        panel->AddNestedList(BuilderNumbered("rewirename", i), BuilderNumbered("rewire.name", i),
                             '\n', true);
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildBackupPresetPanel() {
    auto panel = NewPanel("backuppreset", "backuppreset.zip");
    SetPanelLabelStyle(*panel, 0);
    // The list is bound to "backuppresets" and gets the factory's style with draw mode 1, set
    // inside the call just before the list is added.
    BuilderPresetControls(*panel, "Backup", "backuppresets", 1);
    return panel;
}

// ---------------------------------------------------------------------------------------------
// Effects

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildAutoWahPanel() {
    auto panel = NewPanel("wah", "ploxen.zip");
    panel->AddKnob("bandwidth", "AutoWah.bandwidth");
    panel->AddSwitchKnob("control", "AutoWah.controlmode");
    panel->AddSwitchKnob("filter", "AutoWah.filtermode");
    // The eight lamps share the step node; each lights while it shows its own step number.
    for (int i = 0; i < 8; ++i)
        panel->AddIndicator(BuilderNumbered("i", i), "AutoWah.stepindicator", DString(long(i + 1)),
                            "NULL");
    panel->AddKnob("range", "AutoWah.range");
    panel->AddKnob("sensitivity", "AutoWah.sensitivity");
    // Here Name and node both count from 0, so "seq7" turns "AutoWah.seq7". The lamps above also
    // have Names from 0 but compare with step values from 1: "i0" lights at "1" and "i7" at "8".
    for (int i = 0; i < 8; ++i)
        panel->AddKnob(BuilderNumbered("seq", i), BuilderNumbered("AutoWah.seq", i));
    panel->AddKnob("speed", "AutoWah.speed");
    // The sync switch has its own node below the speed node that the knob above turns, so the two
    // controls do not overwrite each other's value.
    panel->AddButton("speedtemposync", "AutoWah.speed.temposync", "on", "off", true);
    // The three buttons share one node and differ in their on text, which makes them a choice of
    // one: when the node holds "six", only "stepssix" matches. A further step count needs a button
    // with its own text on this same node.
    panel->AddButton("stepseight", "AutoWah.steps", "eight", "NULL", true);
    panel->AddButton("stepsfour", "AutoWah.steps", "four", "NULL", true);
    panel->AddButton("stepssix", "AutoWah.steps", "six", "NULL", true);
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildOverdrivePanel() {
    // Three bands numbered 1 to 3 in the Names; "MidCrossOverFrequency" is the upper crossover.
    static const char* const kBands[3] = {"Low", "Mid", "High"};
    auto panel = NewPanel("od", "snarecord.zip");
    // The order of kBands decides which band a number means: "Comp1" is Low, "Comp2" is Mid and
    // "Comp3" is High. The loops below index the same array, so reordering it would move all of a
    // band's controls together.
    for (int i = 0; i < 3; ++i)
        panel->AddKnob(BuilderNumbered("Comp", i + 1),
                       DString("Overdrive.") + kBands[i] + "Compression");
    // The drive nodes repeat the band's name on two levels, unlike the compression nodes: "Drive1"
    // is bound to "Overdrive.LowDrive.LowDrive".
    for (int i = 0; i < 3; ++i)
        panel->AddKnob(BuilderNumbered("Drive", i + 1),
                       DString("Overdrive.") + kBands[i] + "Drive." + kBands[i] + "Drive");
    // Same two-level form as the drives, so "Level3" is bound to "Overdrive.HighLevel.HighLevel".
    for (int i = 0; i < 3; ++i)
        panel->AddKnob(BuilderNumbered("Level", i + 1),
                       DString("Overdrive.") + kBands[i] + "Level." + kBands[i] + "Level");
    panel->AddKnob("LoCrossOverFrequency", "Overdrive.LowCrossoverFreq");
    panel->AddKnob("MidCrossOverFrequency", "Overdrive.HighCrossoverFreq");
    // Back to one level: "Power2" switches "Overdrive.MidDistortionOn", and the shape lists below
    // follow the same pattern.
    for (int i = 0; i < 3; ++i)
        panel->AddButton(BuilderNumbered("Power", i + 1),
                         DString("Overdrive.") + kBands[i] + "DistortionOn", "on", "off", true);
    SetPanelLabelStyle(*panel, 1);
    for (int i = 0; i < 3; ++i)
        panel->AddTextList(BuilderNumbered("Shape", i + 1),
                           DString("Overdrive.") + kBands[i] + "DistortionShape");
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildModulatorPanel() {
    // AddCustom is given a reference to the creator. Being static, the creator is made on the
    // first call and lasts until the process ends, so the reference stays valid after this
    // function returns and for every modulator panel built later.
    static DPanelControlCreator<DSweepMeter> sweepMeters;
    auto panel = NewPanel("mod", "galevane.zip");
    panel->AddKnob("depth", "Modulator.depth");
    // The effect and shape lists use the panel view's own look, not the factory's, so this comes
    // before the first of them.
    BuilderDefaultLabelStyle(*panel);
    panel->AddTextList("effect", "Modulator.effect");
    panel->AddKnob("range", "Modulator.range");
    panel->AddTextList("shape", "Modulator.shape");
    panel->AddKnob("speed", "Modulator.speed");
    panel->AddCustom("sweep_o_meter", "Modulator.sweepmeter", sweepMeters);
    panel->AddButton("temposync", "Modulator.speed.temposync", "on", "off", true);
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildEchoPanel() {
    // The taps count from 1 in the Names and from 0 in the nodes.
    auto panel = NewPanel("dly", "Ninefold.zip");
    panel->AddKnob("Damping", "Echo.damping");
    // Tap 1 is i = 0, so "DelayTime1" turns "Echo.delay0" and "DelayTime4" turns "Echo.delay3".
    for (int i = 0; i < 4; ++i)
        panel->AddKnob(BuilderNumbered("DelayTime", i + 1), BuilderNumbered("Echo.delay", i));
    panel->AddKnob("Feedback", "Echo.feedback");
    for (int i = 0; i < 4; ++i)
        panel->AddKnob(BuilderNumbered("Level", i + 1), BuilderNumbered("Echo.level", i));
    // The echo's mix sits one level deeper than the reverb's "Reverb.mix", so the one path cannot
    // be derived from the other by swapping the effect's name.
    panel->AddKnob("Mix", "Echo.mix.mix");
    // Each switch is bound below the delay node of its own tap: "TempoSync4" works on
    // "Echo.delay3.temposync", next to the value that "DelayTime4" turns.
    for (int i = 0; i < 4; ++i)
        panel->AddButton(BuilderNumbered("TempoSync", i + 1),
                         BuilderNumbered("Echo.delay", i) + ".temposync", "on", "off", true);
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildReverbPanel() {
    auto panel = NewPanel("rev", "vastbarge.zip");
    panel->AddKnob("Damping", "Reverb.damping");
    panel->AddKnob("Mix", "Reverb.mix");
    // Set before the type list, the one text list of this panel, which shows the panel view's own
    // style.
    BuilderDefaultLabelStyle(*panel);
    panel->AddTextList("ReverbType", "Reverb.reverbtype");
    panel->AddKnob("Size", "Reverb.size");
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildCompressorPanel() {
    auto panel = NewPanel("cmp", "endurel.zip");
    panel->AddScaledMeter("Meter", "Compressor.meter", {-48, -24, -12, -6, -3, 0}, 0.2f, 0.05f);
    panel->AddKnob("Attack", "Compressor.attack");
    // Names and nodes part ways here: "Compression" turns the threshold, and "Slope" further down
    // turns the ratio.
    panel->AddKnob("Compression", "Compressor.threshold");
    panel->AddKnob("Release", "Compressor.release");
    panel->AddKnob("Slope", "Compressor.ratio");
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildEqPanel() {
    // Frequencies on switch knobs, gains on plain knobs.
    auto panel = NewPanel("eq", "unrivo.zip");
    // The two shelves and the peak each have a frequency and a gain; the two cuts have a frequency
    // only. "Mid" is the Name for what the nodes call the peak.
    panel->AddSwitchKnob("Hi", "Eq.HighShelfFreq");
    panel->AddSwitchKnob("HiCut", "Eq.HighCutFreq");
    panel->AddKnob("HighGain", "Eq.HighShelfGain");
    panel->AddSwitchKnob("Low", "Eq.LowShelfFreq");
    panel->AddSwitchKnob("LowCut", "Eq.LowCutFreq");
    panel->AddKnob("LowGain", "Eq.LowShelfGain");
    panel->AddSwitchKnob("Mid", "Eq.PeakFreq");
    panel->AddKnob("MidGain", "Eq.PeakGain");
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildEffectPresetPanel() {
    // The preset list keeps the panel view's own label style (each label's default size).
    auto panel = NewPanel("effectpreset", "effects_presets.zip");
    // The -1 skips the factory's style. The commands come out as "EffectLoadA", "OpenEffectPreset"
    // and so on, and the list is bound to "effectpresets".
    BuilderPresetControls(*panel, "Effect", "effectpresets", -1);
    return panel;
}

// The position in the vector is the page's place in the selector, so a new effect must be inserted
// where its page belongs. The preset panel is built separately and is not among the pages. If one
// builder throws, the pages already made are destroyed with the vector and the caller gets none.
std::vector<std::unique_ptr<DPanelView>> DLarkspurPanelFactory::BuildEffectPanels() {
    std::vector<std::unique_ptr<DPanelView>> pages;
    pages.push_back(BuildAutoWahPanel());
    pages.push_back(BuildOverdrivePanel());
    pages.push_back(BuildModulatorPanel());
    pages.push_back(BuildEchoPanel());
    pages.push_back(BuildReverbPanel());
    pages.push_back(BuildCompressorPanel());
    pages.push_back(BuildEqPanel());
    return pages;
}

// ---------------------------------------------------------------------------------------------
// Input monitor and help

void DLarkspurPanelFactory::AddMonitorControls(DPanelView& panel) {
    // The monitor layer's strip, the same on the closed and the open panel. "Hardware" is
    // inverted: switched on, the program stops monitoring and leaves it to the hardware.
    panel.AddCustom("MonitorIcon", ".app.lb.mlyr.icon", Creator("MonitorIcon"));
    // With the two texts swapped, the button shows as on while the node holds "off".
    panel.AddButton("Hardware", ".app.inputmonitor", "off", "on", true);
    // This button and the next share one node and the same two texts, so both show the same state
    // and either one changes it.
    panel.AddButton("Effects", ".app.lb.mlyr.fxedit", "on", "off", true);
    panel.AddButton("EffectsShow", ".app.lb.mlyr.fxedit", "on", "off", true);
    panel.AddKnob("Gain", ".app.lb.mlyr.gain.gain");
    panel.AddKnob("Pan", ".app.lb.mlyr.Panner.pan.pan");
    panel.AddScaledMeter("OutputMeterLeft", ".app.lb.mlyr.meterLeft", kBuilderChannelMarks,
                         kBuilderChannelRise, kBuilderChannelFall);
    panel.AddScaledMeter("OutputMeterRight", ".app.lb.mlyr.meterRight", kBuilderChannelMarks,
                         kBuilderChannelRise, kBuilderChannelFall);
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildInputPanel() {
    auto panel = NewPanel("inputpanel", "input_monitor_closed.zip");
    // Draw mode 0 here, where most panels with the factory's style use 1; it has to precede the
    // input channel list.
    SetPanelLabelStyle(*panel, 0);
    panel->AddTextList("InputLabel", ".app.inchannel");
    panel->AddButton("Stereo", ".app.stereo", "on", "off", true);
    panel->AddScaledMeter("InputMeterLeft", ".app.lb.input.meterLeft", kBuilderChannelMarks,
                          kBuilderChannelRise, kBuilderChannelFall);
    panel->AddScaledMeter("InputMeterRight", ".app.lb.input.meterRight", kBuilderChannelMarks,
                          kBuilderChannelRise, kBuilderChannelFall);
    // Adds the strip shared with the open panel. A control added there appears on both panels,
    // while one meant for the closed panel alone belongs in this function.
    AddMonitorControls(*panel);
    panel->AddCommandButton("AudioSetup", ".app", "audio setup", true);
    return panel;
}

// Holds the monitor strip alone: the channel list, the stereo switch, the input meters and the
// audio setup button exist only on the closed panel.
std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildInputOpenPanel() {
    auto panel = NewPanel("inputopenpanel", "input_monitor_open.zip");
    AddMonitorControls(*panel);
    return panel;
}

std::unique_ptr<DPanelView> DLarkspurPanelFactory::BuildHelpPanel() {
    // The topic numbers are the help file's, not the buttons' order.
    static const std::pair<const char*, const char*> kTopics[] = {{"more", "more"},
                                                                  {"index", "index"},
                                                                  {"QuickStart", "helpselect 2"},
                                                                  {"AudioSetup", "helpselect 3"},
                                                                  {"RiffsAndSongs", "helpselect 4"},
                                                                  {"SongLayers", "helpselect 8"},
                                                                  {"Effects", "helpselect 5"},
                                                                  {"Airsong", "helpselect 6"},
                                                                  {"Jamtether", "helpselect 7"},
                                                                  {"Support", "helpselect 9"},
                                                                  {"About", "helpselect 10"}};
    auto panel = NewPanel("help", "help.zip");
    // Each row gives a button's Name and the command it sends, so a new topic needs only a new
    // row. The number is taken from the row and not from its position: "SongLayers" is the sixth
    // row but sends "helpselect 8".
    for (const auto& [name, command] : kTopics) panel->AddCommandButton(name, "", command, true);
    // The version label has a look of its own: mixed case, another font, and the size -1 that
    // DLabel itself starts with. It must be set before the label is added.
    panel->SetLabelStyle(0, false, "AauxMedium", -1.0f, DColor{0, 0, 0, 255});
    panel->AddLabel("version", ".version", false, 255);
    return panel;
}

}  // namespace quillfen
