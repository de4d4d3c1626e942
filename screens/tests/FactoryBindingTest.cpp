// The factory's backing instrument, effect, input monitor and help panels in the running
// application: every control, by its Name, binds the node its path names from the node the
// panel's owner attaches it to (the current riff, the input monitor layer, the application).

#include "app/tests/AppTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/controls/DPanelView.h"
#include "audio/graph/DControlFloatNode.h"
#include "core/DLooper.h"
#include "core/DStringNode.h"
#include "ui/framework/DWindow.h"
#include "ui/framework/tests/FrameworkTestSupport.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::ProbeApp;

namespace {

// Checks the panels the factory builds against a running application, once by table and then by
// mouse clicks. A table pairs each build method with the kind of node its panel is attached to and
// with the names and node paths of its controls; the first test walks it and compares every listed
// control's target with a lookup of its own. The other tests place one panel in a window, click
// its controls by name and read the nodes those clicks should have changed. The fixture makes a
// factory for one skin folder after the base set-up, and a test must call Start() first to have
// the application whose tree the window joins.
std::string FactoryBindingSkin() { return std::string(LM_BINARY_DIR) + "/app/resources/1024/"; }

// The node a panel is attached to by its owner.
enum class FactoryOwner { kRiff, kLayer, kApp };

using FactoryPanelBuild = std::unique_ptr<DPanelView> (DLarkspurPanelFactory::*)();

// One row of the table. It is filled by position, so the member order here must match the order of
// the braces in the rows.
struct FactoryPanelCase {
    // A pointer to member function rather than a finished panel: the table outlives each test,
    // while the factory it is called on is made anew in SetUp.
    FactoryPanelBuild build;
    // Names the kind of owner instead of holding a node, because the nodes exist only while a test
    // runs and the table is static.
    FactoryOwner owner;
    // Name and node path of every control, in creation order.
    std::vector<std::pair<const char*, const char*>> controls;
};

using FactoryPanels = DLarkspurPanelFactory;

// Built once, on the first call, and shared by reference after that. The first character of a path
// decides where it is looked up: an empty path means the owner itself, a leading dot starts from
// the application (a lone "." too), and anything else starts from the owner. Several controls may
// name the same node, as "i0" to "i7" all do with "AutoWah.stepindicator". Rows must keep the
// creation order of the controls, since the test compares them by index.
const std::vector<FactoryPanelCase>& FactoryBindingCases() {
    static const std::vector<FactoryPanelCase> cases = {
        {&FactoryPanels::BuildDrummerPanel,
         FactoryOwner::kRiff,
         {{"Ambience", "drumbay.crossfade.fade"},
          {"Gain", "drumbay.drummer.Gain"},
          {"Intensity", "drumbay.drummer.Intensity"},
          {"Part", "drumbay.Part"},
          {"Session", "drumbay.Drummer"},
          {"Variation", "drumbay.drummer.Variation"}}},
        {&FactoryPanels::BuildMetronomePanel,
         FactoryOwner::kRiff,
         {{"Gain", "metronome.Gain"},
          {"Pan", "metronome.Pan"},
          {"Sound", "metronome.Part"},
          {"Tempolight", "metronome.TempoLight"}}},
        {&FactoryPanels::BuildRexPlayerPanel,
         FactoryOwner::kRiff,
         {{"Clear1", "."},
          {"Clear2", "."},
          {"Clear3", "."},
          {"Clear4", "."},
          {"Gain1", "fourrex.gain0"},
          {"Gain2", "fourrex.gain1"},
          {"Gain3", "fourrex.gain2"},
          {"Gain4", "fourrex.gain3"},
          {"Open1", "."},
          {"Open2", "."},
          {"Open3", "."},
          {"Open4", "."},
          {"Pan1", "fourrex.pan0"},
          {"Pan2", "fourrex.pan1"},
          {"Pan3", "fourrex.pan2"},
          {"Pan4", "fourrex.pan3"},
          {"RexName1", "fourrex.rexname0"},
          {"RexName2", "fourrex.rexname1"},
          {"RexName3", "fourrex.rexname2"},
          {"RexName4", "fourrex.rexname3"}}},
        {&FactoryPanels::BuildReWirePanel,
         FactoryOwner::kRiff,
         {{"gain1", "rewire.Gain1"},
          {"gain2", "rewire.Gain2"},
          {"gain3", "rewire.Gain3"},
          {"gain4", "rewire.Gain4"},
          {"mleft1", "rewire.meterleft1"},
          {"mleft2", "rewire.meterleft2"},
          {"mleft3", "rewire.meterleft3"},
          {"mleft4", "rewire.meterleft4"},
          {"mright1", "rewire.meterright1"},
          {"mright2", "rewire.meterright2"},
          {"mright3", "rewire.meterright3"},
          {"mright4", "rewire.meterright4"},
          {"rewirename1", "rewire.name1"},
          {"rewirename2", "rewire.name2"},
          {"rewirename3", "rewire.name3"},
          {"rewirename4", "rewire.name4"}}},
        {&FactoryPanels::BuildBackupPresetPanel,
         FactoryOwner::kRiff,
         {{"LoadA", ""},
          {"LoadB", ""},
          {"Load", ""},
          {"Presets", "backuppresets"},
          {"ReloadPrevious", ""},
          {"Save", ""},
          {"StoreA", ""},
          {"StoreB", ""}}},
        {&FactoryPanels::BuildAutoWahPanel,
         FactoryOwner::kLayer,
         {{"bandwidth", "AutoWah.bandwidth"},
          {"control", "AutoWah.controlmode"},
          {"filter", "AutoWah.filtermode"},
          {"i0", "AutoWah.stepindicator"},
          {"i1", "AutoWah.stepindicator"},
          {"i2", "AutoWah.stepindicator"},
          {"i3", "AutoWah.stepindicator"},
          {"i4", "AutoWah.stepindicator"},
          {"i5", "AutoWah.stepindicator"},
          {"i6", "AutoWah.stepindicator"},
          {"i7", "AutoWah.stepindicator"},
          {"range", "AutoWah.range"},
          {"sensitivity", "AutoWah.sensitivity"},
          {"seq0", "AutoWah.seq0"},
          {"seq1", "AutoWah.seq1"},
          {"seq2", "AutoWah.seq2"},
          {"seq3", "AutoWah.seq3"},
          {"seq4", "AutoWah.seq4"},
          {"seq5", "AutoWah.seq5"},
          {"seq6", "AutoWah.seq6"},
          {"seq7", "AutoWah.seq7"},
          {"speed", "AutoWah.speed"},
          {"speedtemposync", "AutoWah.speed.temposync"},
          {"stepseight", "AutoWah.steps"},
          {"stepsfour", "AutoWah.steps"},
          {"stepssix", "AutoWah.steps"}}},
        {&FactoryPanels::BuildOverdrivePanel,
         FactoryOwner::kLayer,
         {{"Comp1", "Overdrive.LowCompression"},
          {"Comp2", "Overdrive.MidCompression"},
          {"Comp3", "Overdrive.HighCompression"},
          {"Drive1", "Overdrive.LowDrive.LowDrive"},
          {"Drive2", "Overdrive.MidDrive.MidDrive"},
          {"Drive3", "Overdrive.HighDrive.HighDrive"},
          {"Level1", "Overdrive.LowLevel.LowLevel"},
          {"Level2", "Overdrive.MidLevel.MidLevel"},
          {"Level3", "Overdrive.HighLevel.HighLevel"},
          {"LoCrossOverFrequency", "Overdrive.LowCrossoverFreq"},
          {"MidCrossOverFrequency", "Overdrive.HighCrossoverFreq"},
          {"Power1", "Overdrive.LowDistortionOn"},
          {"Power2", "Overdrive.MidDistortionOn"},
          {"Power3", "Overdrive.HighDistortionOn"},
          {"Shape1", "Overdrive.LowDistortionShape"},
          {"Shape2", "Overdrive.MidDistortionShape"},
          {"Shape3", "Overdrive.HighDistortionShape"}}},
        {&FactoryPanels::BuildModulatorPanel,
         FactoryOwner::kLayer,
         {{"depth", "Modulator.depth"},
          {"effect", "Modulator.effect"},
          {"range", "Modulator.range"},
          {"shape", "Modulator.shape"},
          {"speed", "Modulator.speed"},
          {"sweep_o_meter", "Modulator.sweepmeter"},
          {"temposync", "Modulator.speed.temposync"}}},
        {&FactoryPanels::BuildEchoPanel,
         FactoryOwner::kLayer,
         {{"Damping", "Echo.damping"},
          {"DelayTime1", "Echo.delay0"},
          {"DelayTime2", "Echo.delay1"},
          {"DelayTime3", "Echo.delay2"},
          {"DelayTime4", "Echo.delay3"},
          {"Feedback", "Echo.feedback"},
          {"Level1", "Echo.level0"},
          {"Level2", "Echo.level1"},
          {"Level3", "Echo.level2"},
          {"Level4", "Echo.level3"},
          {"Mix", "Echo.mix.mix"},
          {"TempoSync1", "Echo.delay0.temposync"},
          {"TempoSync2", "Echo.delay1.temposync"},
          {"TempoSync3", "Echo.delay2.temposync"},
          {"TempoSync4", "Echo.delay3.temposync"}}},
        {&FactoryPanels::BuildReverbPanel,
         FactoryOwner::kLayer,
         {{"Damping", "Reverb.damping"},
          {"Mix", "Reverb.mix"},
          {"ReverbType", "Reverb.reverbtype"},
          {"Size", "Reverb.size"}}},
        {&FactoryPanels::BuildCompressorPanel,
         FactoryOwner::kLayer,
         {{"Meter", "Compressor.meter"},
          {"Attack", "Compressor.attack"},
          {"Compression", "Compressor.threshold"},
          {"Release", "Compressor.release"},
          {"Slope", "Compressor.ratio"}}},
        {&FactoryPanels::BuildEqPanel,
         FactoryOwner::kLayer,
         {{"Hi", "Eq.HighShelfFreq"},
          {"HiCut", "Eq.HighCutFreq"},
          {"HighGain", "Eq.HighShelfGain"},
          {"Low", "Eq.LowShelfFreq"},
          {"LowCut", "Eq.LowCutFreq"},
          {"LowGain", "Eq.LowShelfGain"},
          {"Mid", "Eq.PeakFreq"},
          {"MidGain", "Eq.PeakGain"}}},
        {&FactoryPanels::BuildEffectPresetPanel,
         FactoryOwner::kLayer,
         {{"LoadA", ""},
          {"LoadB", ""},
          {"Load", ""},
          {"Presets", "effectpresets"},
          {"ReloadPrevious", ""},
          {"Save", ""},
          {"StoreA", ""},
          {"StoreB", ""}}},
        {&FactoryPanels::BuildInputPanel,
         FactoryOwner::kApp,
         {{"InputLabel", ".app.inchannel"},
          {"Stereo", ".app.stereo"},
          {"InputMeterLeft", ".app.lb.input.meterLeft"},
          {"InputMeterRight", ".app.lb.input.meterRight"},
          {"Hardware", ".app.inputmonitor"},
          {"Effects", ".app.lb.mlyr.fxedit"},
          {"EffectsShow", ".app.lb.mlyr.fxedit"},
          {"Gain", ".app.lb.mlyr.gain.gain"},
          {"Pan", ".app.lb.mlyr.Panner.pan.pan"},
          {"OutputMeterLeft", ".app.lb.mlyr.meterLeft"},
          {"OutputMeterRight", ".app.lb.mlyr.meterRight"},
          {"AudioSetup", ".app"}}},
        {&FactoryPanels::BuildInputOpenPanel,
         FactoryOwner::kApp,
         {{"Hardware", ".app.inputmonitor"},
          {"Effects", ".app.lb.mlyr.fxedit"},
          {"EffectsShow", ".app.lb.mlyr.fxedit"},
          {"Gain", ".app.lb.mlyr.gain.gain"},
          {"Pan", ".app.lb.mlyr.Panner.pan.pan"},
          {"OutputMeterLeft", ".app.lb.mlyr.meterLeft"},
          {"OutputMeterRight", ".app.lb.mlyr.meterRight"}}},
        {&FactoryPanels::BuildHelpPanel,
         FactoryOwner::kApp,
         {{"more", ""},
          {"index", ""},
          {"QuickStart", ""},
          {"AudioSetup", ""},
          {"RiffsAndSongs", ""},
          {"SongLayers", ""},
          {"Effects", ""},
          {"Airsong", ""},
          {"Jamtether", ""},
          {"Support", ""},
          {"About", ""},
          {"version", ".version"}}},
    };
    return cases;
}

class FactoryBindings : public AppTest {
protected:
    // The base set-up comes first; whatever factory stands after it is deleted, so that the
    // pointer kept here is to the one made from this test's skin folder.
    void SetUp() override {
        AppTest::SetUp();
        DeletePanelFactory();
        factory = CreatePanelFactory(FactoryBindingSkin());
    }
    // The application's threads end before the window goes: a notice it is sending to one of
    // the window's controls must not find the control deleted under it.
    void TearDown() override {
        // The window leaves the tree while the application still exists. Both checks are needed:
        // desk stays empty in a test that never calls Place, and app may be null if no application
        // was started.
        if (desk && app) app->RemoveChild(desk.get());
        AppTest::TearDown();
        // The window, with the panels in it, is destroyed here and not left to the fixture's
        // destructor, so it goes before the factory that built those panels.
        desk.reset();
        DeletePanelFactory();
    }
    // A headless window of the program's scale in the application's tree, holding the panel,
    // which watches the node given.
    DPanelView* Place(ProbeApp& a, std::unique_ptr<DPanelView> made, DNode* watched) {
        // The window is made on the first call only; a second panel placed in the same test would
        // join the first one in it.
        if (!desk) {
            desk = std::make_unique<DWindow>("factorydesk", DRect{0, 0, 1200, 700});
            a.AddChild(desk.get());
            // One view unit is ten window pixels, so the 1200 by 700 window is 120 by 70 units.
            // Click multiplies by the same ten, and the two must change together.
            desk->SetScale({10, 10});
            desk->Open();
        }
        // Ownership passes to the window: the returned pointer is for looking only, and a caller
        // must not delete it.
        DPanelView* panel = made.release();
        desk->AddView(panel);
        panel->Watch(watched);
        return panel;
    }
    // A left click in the middle of a panel's control, as the window gets it.
    void Click(const DPanelView& panel, const char* name) {
        // The assertion below ends only this helper when the name is unknown; the calling test
        // carries on and will probably fail again at its next check.
        DView* control = panel.Control(name);
        ASSERT_NE(control, nullptr) << name;
        // Half the width and height is the middle in the control's own coordinates, which ToWindow
        // turns into window units. A control 4 by 2 units whose corner is at (10, 5) has its
        // middle at (2, 1), thus (12, 6) in the window, and the mouse messages carry (120, 60).
        const DPoint p =
            control->ToWindow(DPoint{control->Bounds().width / 2, control->Bounds().height / 2});
        // Press and release carry the same point, so the pair is a click and not a drag. They are
        // handed directly to the window on the test's thread, without passing through a queue.
        desk->Handle(quillfen::testing::Mouse(kMouseDownMessage, p.x * 10, p.y * 10));
        desk->Handle(quillfen::testing::Mouse(kMouseUpMessage, p.x * 10, p.y * 10));
    }
    // Not owned by the fixture; DeletePanelFactory frees it, so it must not be used after
    // TearDown.
    DLarkspurPanelFactory* factory = nullptr;
    std::unique_ptr<DWindow> desk;
};

// For each row the panel is built, put in the window, attached to its owner, compared control by
// control, then taken out and deleted before the next row starts.
TEST_F(FactoryBindings, EveryControlBindsTheNodeOfItsPath) {
    ProbeApp& a = Start();
    // A riff of the program's own kind, with its backing instruments, outside the song.
    DRiffBay riffBay("riff1", nullptr, "", "", nullptr, 0, false, false);
    DRiffBay* riff = &riffBay;
    // Declared after the riff, so it is destroyed before it. The test has a window of its own
    // because Place keeps its panels, while here each one must go before the next comes.
    DWindow window("factorydesk", {0, 0, 1200, 700});
    a.AddChild(&window);
    window.SetScale({10, 10});
    window.Open();

    for (const FactoryPanelCase& c : FactoryBindingCases()) {
        std::unique_ptr<DPanelView> made = (factory->*c.build)();
        // Taken before the release further down, since the unique_ptr is empty from then on and
        // the panel is still needed for the checks and for the delete.
        DPanelView* panel = made.get();
        SCOPED_TRACE(panel->Name());
        // The casts give the branches one common type; the three pointer types are unrelated
        // enough that the conditional expression would not compile without them.
        DNode* owner = c.owner == FactoryOwner::kRiff    ? static_cast<DNode*>(riff)
                       : c.owner == FactoryOwner::kLayer ? static_cast<DNode*>(a.LiveLayer())
                                                         : static_cast<DNode*>(&a);
        window.AddView(made.release());
        panel->Watch(owner);

        // The table lists the controls in creation order, all of them but the custom controls
        // of other screens (drum screen, icon button), which their own screens test.
        std::vector<const DPanelControl*> controls;
        for (const DPanelControl* control : panel->Controls())
            if (control->Name() != "Screen" && control->Name() != "MonitorIcon")
                controls.push_back(control);
        // Fatal on purpose: the loop below indexes the panel's controls by the table's length, and
        // a shorter panel would be read past its end.
        ASSERT_EQ(controls.size(), c.controls.size());
        for (size_t i = 0; i < c.controls.size(); ++i) {
            const auto& [name, path] = c.controls[i];
            SCOPED_TRACE(name);
            const DPanelControl* control = controls[i];
            // Wrapping the name in a std::string makes this compare the text; the table's side is
            // a plain character pointer.
            EXPECT_EQ(std::string(control->Name()), name);
            EXPECT_EQ(std::string(control->NodePath()), path);
            DNode* expected = nullptr;
            // The expected node is found without asking the control. For the layer's panels,
            // "AutoWah.speed.temposync" is looked up from the layer and "" gives the layer itself;
            // for the input panel, ".app.stereo" is looked up from the application.
            const DString p(path);
            if (p.empty())
                expected = owner;
            else if (p[0] == '.')
                ASSERT_TRUE(a.FindNode(p, expected)) << "no node " << path;
            else
                ASSERT_TRUE(owner->FindNode(p, expected)) << "no node " << path;
            // Compares the nodes' addresses, so a different node that happens to have the same
            // name or value does not pass.
            EXPECT_EQ(control->Target(), expected);
        }
        // Once removed, the panel belongs to the test again and is deleted here, while the riff
        // and the application it watches are still alive.
        window.RootView()->RemoveView(panel);
        delete panel;
    }
    // The window is a local of this test and must be out of the application's tree before it is
    // destroyed at the closing brace; TearDown only looks after desk.
    a.RemoveChild(&window);
}

// The input strip's "Hardware" button is inverted: switched off, the program monitors through
// its input layer ("on"); switched on again, the hardware does ("off").
TEST_F(FactoryBindings, HardwareButtonWritesTheInvertedMonitoringValue) {
    ProbeApp& a = Start();
    DPanelView* panel = Place(a, factory->BuildInputPanel(), &a);

    // Fatal, because the clicks toggle: from another starting value both expectations below would
    // be the wrong way round.
    ASSERT_EQ(a.InputMonitorNode()->Value(), "off");
    // Queued before the click, so that an answer is ready if switching the monitoring asks the
    // user something. None is queued for the second click.
    user.QueueAnswer(kAnswerOk);
    Click(*panel, "Hardware");
    EXPECT_EQ(a.InputMonitorNode()->Value(), "on");
    EXPECT_FALSE(a.LiveLayer()->IsSuspended()) << "the program monitors through its input layer";
    // The second click must undo both effects of the first: the node's value goes back to "off"
    // and the input layer is suspended again.
    Click(*panel, "Hardware");
    EXPECT_EQ(a.InputMonitorNode()->Value(), "off");
    EXPECT_TRUE(a.LiveLayer()->IsSuspended());
}

// The effect preset panel's A slot on a layer that holds a take: what "StoreA" took, "LoadA"
// puts back after the user changed it.
TEST_F(FactoryBindings, EffectPresetSlotStoresAndLoadsTheLayersEffects) {
    ProbeApp& a = Start();
    // A layer of the program's kind under a looper that does not run: its notices and the
    // buttons' answers are handled at once, on the thread that clicks.
    DLooper host("layerhost");
    // Declared after its looper and removed from it at the end, so the looper outlives the layer
    // and no longer lists it when it is destroyed.
    DRiffLayerBay layer("layer0", 0, false);
    host.AddChild(&layer);
    ASSERT_FALSE(layer.IsSuspended());
    DPanelView* panel = Place(a, factory->BuildEffectPresetPanel(), &layer);
    DNode *gainNode = nullptr, *bypass = nullptr;
    ASSERT_TRUE(layer.FindNode("Eq.PeakGain", gainNode));
    // In spite of the node's name, the value "on" is what switches the effect on here.
    ASSERT_TRUE(layer.FindNode("Eq.bypass", bypass));
    auto* gain = dynamic_cast<DControlFloatNode*>(gainNode);
    ASSERT_NE(gain, nullptr);

    // The slots keep the effects that are switched on.
    static_cast<DControlStringNode*>(bypass)->SetValue("on");
    gain->SetValue(6.0f);
    Click(*panel, "StoreA");
    // A value other than the stored one, so that the last check can tell a load from a button that
    // did nothing: 6 is stored, the gain goes to -3, and the load has to bring back 6.
    gain->SetValue(-3.0f);
    Click(*panel, "LoadA");
    EXPECT_FLOAT_EQ(gain->Value(), 6.0f);
    // The panel lives in the fixture's window until TearDown, but the layer is a local that ends
    // with this test; detaching the panel keeps it from holding a node that is gone.
    panel->Watch(nullptr);
    host.RemoveChild(&layer);
}

// The backing preset panel's B slot on a riff: what "StoreB" took of its instruments, "LoadB"
// puts back.
TEST_F(FactoryBindings, BackingPresetSlotStoresAndLoadsTheRiffsInstruments) {
    ProbeApp& a = Start();
    // Declared in the test and put in no tree; the panel reaches it only through Watch.
    DRiffBay riff("riff1", nullptr, "", "", nullptr, 0, false, false);
    DPanelView* panel = Place(a, factory->BuildBackupPresetPanel(), &riff);
    DNode* gainNode = nullptr;
    ASSERT_TRUE(riff.FindNode("metronome.Gain", gainNode));
    auto* gain = dynamic_cast<DControlFloatNode*>(gainNode);
    ASSERT_NE(gain, nullptr);
    // Six tenths of the way up the node's own range, so the value is valid whatever the limits
    // are: with limits 0 and 2 it would be 1.2. It also differs from the minimum, which is set
    // between storing and loading.
    const float stored = gain->Min() + 0.6f * (gain->Max() - gain->Min());

    gain->SetValue(stored);
    Click(*panel, "StoreB");
    gain->SetValue(gain->Min());
    Click(*panel, "LoadB");
    EXPECT_FLOAT_EQ(gain->Value(), stored);
    // The riff is destroyed at the end of this test, before the window that holds the panel, so
    // the panel has to let go of it first.
    panel->Watch(nullptr);
}

}  // namespace
