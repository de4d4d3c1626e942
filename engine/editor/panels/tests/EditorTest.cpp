/*
 * Tests the whole editor against a real document and the packed layouts, with no visible window.
 * Each test builds an Editor, changes a Parameter, the selection or a widget, and checks that the
 * other side has followed. Widgets are mostly driven by calling their signals directly, so no
 * mouse position is needed; the knob drag goes through the widget manager instead. A change can
 * replace the shown panel, so widgets must be fetched again after one, and Event must run before
 * the old panel is expected to be gone. The last test compares painted pixels.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/editor/panels/tests/EditorKit.h"
#include "platform/tests/support/DecimalCommaLocale.h"
#include "platform/tests/support/RequireService.h"

namespace EditorTest {
namespace {

using Vosk::Application::GUI::BasicPoint;

// Lists the left buttons before the right ones, in module order on each side. The expected lists
// depend on that order: on the amp it gives ToStompLeftButton, then ToCabRightButton.
std::vector<std::string> VisibleNavigation(const Editor& e) {
  std::vector<std::string> visible;
  for (const char* side : {"Left", "Right"})
    for (const char* module : {"Tuner", "Stomp", "Amp", "Cab", "Rack"}) {
      const std::string name = std::string("To") + module + side + "Button";
      if (e.main->GetLowerPanel()->Layout().GetPushButton(name)->IsVisible())
        visible.push_back(name);
    }
  return visible;
}

// Modules are numbered 1 tuner, 2 stomp, 3 amp, 4 cabinet, 5 rack, and 0 for none. The test walks
// through them and checks the listener, the document and the buttons at the stops where each
// matters.
TEST(EditorMain, OpensOnTheAmpOfChainAAndFollowsSelections) {
  // Heard from before the first selection, so the one made while constructing is counted.
  std::vector<std::pair<int, int>> emitted;
  Editor e(std::string(), [&](int c, int m) { emitted.emplace_back(c, m); });
  EXPECT_EQ(emitted, (std::vector<std::pair<int, int>>{{1, 3}}));
  emitted.clear();
  ASSERT_NE(e.main->GetUpperPanel(), nullptr);
  ASSERT_NE(e.main->GetLowerPanel(), nullptr);
  EXPECT_EQ(e.main->GetSelectedChain(), 1);
  EXPECT_EQ(e.main->GetSelectedModule(), 3);
  EXPECT_EQ(e.document.GetChainSelection(), 1);
  EXPECT_EQ(e.document.GetModuleSelection(), 3);
  ASSERT_NE(dynamic_cast<GUI::AmpModule*>(e.Shown()), nullptr);
  // The chain navigator reads no selection when built: it heard the editor's first (1, 3).
  W::LayoutManager& nav = e.main->GetUpperPanel()->GetNavigator()->Layout();
  EXPECT_TRUE(nav.GetCheckBox("AmpAChainRadioButton")->IsChecked());
  EXPECT_TRUE(nav.GetCheckBox("AmpModuleRadioButton")->IsChecked());
  EXPECT_EQ(VisibleNavigation(e),
            (std::vector<std::string>{"ToStompLeftButton", "ToCabRightButton"}));

  // Selecting what is already selected must not reach the listener again.
  e.main->SelectModule(1, 3);
  EXPECT_TRUE(emitted.empty());

  // A click on the right button goes to the cabinet of the same chain.
  W::PushButton* toCab = e.main->GetLowerPanel()->Layout().GetPushButton("ToCabRightButton");
  // Emits the button's signal by hand, without mouse routing. Event then closes the update as the
  // window would, so the replaced amp panel can go.
  toCab->Clicked(toCab, BasicPoint<int>{0, 0});
  e.Event();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], std::make_pair(1, 4));
  EXPECT_NE(dynamic_cast<GUI::CabModule*>(e.Shown()), nullptr);
  EXPECT_EQ(VisibleNavigation(e),
            (std::vector<std::string>{"ToAmpLeftButton", "ToRackRightButton"}));
  // The modules form a ring: the right neighbour of the rack is the tuner, and the left neighbour
  // of the tuner is the rack.
  e.main->SelectModule(1, 5);
  EXPECT_EQ(VisibleNavigation(e),
            (std::vector<std::string>{"ToCabLeftButton", "ToTunerRightButton"}));
  e.main->SelectModule(1, 1);
  EXPECT_EQ(VisibleNavigation(e),
            (std::vector<std::string>{"ToRackLeftButton", "ToStompRightButton"}));
  e.main->SelectModule(1, 0);
  EXPECT_TRUE(VisibleNavigation(e).empty());
  EXPECT_EQ(e.Shown(), nullptr);

  // The document's own selection signal reaches the editor.
  e.document.SetSelection(Doc::ChainB, Doc::ModuleStomp, true);
  EXPECT_EQ(e.main->GetSelectedChain(), 2);
  EXPECT_EQ(e.main->GetSelectedModule(), 2);
}

// Chain 1 is shown, so a new model in chain 2 must leave the very same panel in place. The same
// change in chain 1 swaps the panel at once, while the old one is destroyed later.
TEST(EditorMain, RebuildsTheAmpPanelOnlyForTheShownChainAndAfterTheEvent) {
  Editor e;
  GUI::Panel* first = e.Shown();
  e.document.GetAmpModule(2).PreAmpModel.SetValue(3.0f, true);
  EXPECT_EQ(e.Shown(), first);

  // The old panel outlives the change until the event that made it has ended.
  bool oldPanelGone = false;
  // Watches a knob of the old panel, since its destruction shows that the panel's widgets are
  // really gone and not just hidden.
  first->Layout().GetKnob("GainKnob")->destroyed.connect([&](auto*) { oldPanelGone = true; });
  e.document.GetAmpModule(1).PreAmpModel.SetValue(3.0f, true);
  ASSERT_NE(e.Shown(), nullptr);
  EXPECT_NE(e.Shown(), first);
  EXPECT_EQ(e.Shown()->GetLayoutName(), "AmpBassman.xml");
  EXPECT_FALSE(oldPanelGone);
  e.Event();
  e.Event();
  EXPECT_TRUE(oldPanelGone);
}

// Loading the document's own state text must bring the selection back to chain 2, module 4, after
// passing through no selection at all.
TEST(EditorMain, HidesTheModulePanelWhileAPresetLoads) {
  Editor e;
  e.main->SelectModule(2, 4);
  const std::string state = e.document.GetStateText();
  std::vector<std::pair<int, int>> during;
  // Starts as true so that the check fails if the signal below never comes.
  bool panelDuring = true;
  e.document.BeforeLoad().connect([&] {
    during.emplace_back(e.main->GetSelectedChain(), e.main->GetSelectedModule());
    panelDuring = e.Shown() != nullptr;
  });
  e.document.SetStateText(state.data(), state.size());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0], std::make_pair(0, 0));
  EXPECT_FALSE(panelDuring);
  EXPECT_EQ(e.main->GetSelectedChain(), 2);
  EXPECT_EQ(e.main->GetSelectedModule(), 4);
  EXPECT_NE(dynamic_cast<GUI::CabModule*>(e.Shown()), nullptr);
}

// A panel that cannot be built must leave the area empty without an exception leaving the editor.
// The selection still says 3, and showing another module afterwards works. All eight amp layouts
// are replaced, so the test does not depend on the model a fresh document starts with.
TEST(EditorMain, ALayoutMissingAWidgetLeavesTheModuleAreaEmpty) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("lm_editor_override_" + std::to_string(getpid()));
  // The process id in the folder name keeps test processes running side by side from sharing
  // files.
  std::filesystem::create_directories(folder);
  // Every amp layout without its gain knob.
  for (const char* name : {"AmpFender.xml", "AmpMesa.xml", "AmpBassman.xml", "AmpSupro.xml",
                           "AmpVox.xml", "AmpMarshall.xml", "AmpStandard.xml", "AmpTHD.xml"})
    std::ofstream(folder / name) << "<?xml version=\"1.0\"?>\n<Layout/>\n";
  {
    // The kit adds this folder ahead of the archive, so its layouts are found first. The inner
    // block ends the editor before the folder is removed.
    Editor e(folder.string());
    EXPECT_EQ(e.Shown(), nullptr);
    EXPECT_EQ(e.main->GetSelectedModule(), 3);
    e.main->ShowModule(4);
    EXPECT_NE(dynamic_cast<GUI::CabModule*>(e.Shown()), nullptr);
  }
  std::filesystem::remove_all(folder);
}

// A result of false means that the editor did not take the key. No widget is given the focus
// first, and the answer must be the same with the window's keyboard use switched off.
TEST(EditorMain, KeyboardGoesToTheHostUnlessAWidgetHasTheFocus) {
  Editor e;
  EXPECT_FALSE(e.main->OnKeyboard(Vosk::Application::Graphics::kKeyCharacter, 'a', 0));
  e.main->SetWindowTakesKeyboard(false);
  EXPECT_FALSE(e.main->OnKeyboard(Vosk::Application::Graphics::kKeyCharacter, 'a', 0));
}

// Shutdown must leave the editor able to open again. The kit's destructor calls it once more after
// the last round, so it also runs on an editor already closed.
TEST(EditorMain, OpensAndClosesAHeadlessWindowRepeatedly) {
  Editor e;
  for (int i = 0; i < 3; ++i) {
    e.main->OpenHeadless();
    ASSERT_TRUE(e.main->IsOpen());
    e.main->GetWindow()->PaintDirty();
    e.main->Shutdown();
    EXPECT_FALSE(e.main->IsOpen());
  }
}

// One preamp model with the layout and knob visibility it must give. The last field tells whether
// the disabled twins of the tone knobs follow their Parameters or stay still.
struct AmpCase {
  int model;
  const char* layout;
  std::vector<const char*> visible, hidden;
  bool disabledTwinsBound;
};

TEST(AmpPanel, LayoutAndKnobsFollowThePreampModel) {
  const std::vector<AmpCase> cases = {
      {3, "AmpBassman.xml", {"GainDisabledKnob", "BassKnob", "VolumeKnob"}, {"GainKnob"}, false},
      {8, "AmpStandard.xml", {"GainKnob", "BassKnob"}, {"GainDisabledKnob"}, false},
      {6,
       "AmpMarshall.xml",
       {"GainDisabledKnob", "BassDisabledKnob", "MidDisabledKnob", "TrebleDisabledKnob",
        "PresenceDisabledKnob", "ReverbDisabledKnob", "VolumeKnob"},
       {"GainKnob", "BassKnob", "MidKnob", "TrebleKnob", "PresenceKnob", "ReverbKnob"},
       true},
      {0, "AmpFender.xml", {"GainDisabledKnob", "BassDisabledKnob"}, {"GainKnob"}, true},
      {12, "AmpTHD.xml", {"GainDisabledKnob"}, {"GainKnob"}, false},
      {2, "AmpMesa.xml", {"GainKnob"}, {"GainDisabledKnob"}, false},
  };
  for (const AmpCase& c : cases) {
    SCOPED_TRACE(c.model);
    Editor e;
    e.document.GetAmpModule(1).PreAmpModel.SetValue(float(c.model), true);
    ASSERT_NE(e.Shown(), nullptr);
    EXPECT_EQ(e.Shown()->GetLayoutName(), c.layout);
    for (const char* name : c.visible) EXPECT_TRUE(e.Layout().GetKnob(name)->IsVisible()) << name;
    for (const char* name : c.hidden) EXPECT_FALSE(e.Layout().GetKnob(name)->IsVisible()) << name;
    // A bound twin follows its Parameter.
    auto& bass = e.document.GetAmpModule(1).Bass;
    W::Knob* twin = e.Layout().GetKnob("BassDisabledKnob");
    const float before = twin->GetValue();
    // Jumps to the other half of the range, so the request differs from the present value wherever
    // it stands: 0.5 goes to 0.9 and 0.7 to 0.1.
    bass.SetNormalized(bass.GetNormalized() > 0.5f ? 0.1f : 0.9f, true);
    // The twin must move exactly when it is bound and the Parameter really left the twin's old
    // value. If the document holds Bass where it was, both sides are false and the check still
    // passes.
    EXPECT_EQ(twin->GetValue() != before, c.disabledTwinsBound && bass.GetNormalized() != before);
    if (!c.disabledTwinsBound) continue;
    // Every tone twin shows its own Parameter, whatever value the section holds it at, and
    // follows it when the host moves it.
    auto& amp = e.document.GetAmpModule(1);
    for (auto [name, p] :
         {std::pair<std::string, Vosk::Application::DocView::Parameter*>{"Gain", &amp.Gain},
          {"Bass", &amp.Bass},
          {"Mid", &amp.Mid},
          {"Treble", &amp.Treble},
          {"Presence", &amp.Presence},
          {"Reverb", &amp.Reverb}}) {
      W::Knob* disabled = e.Layout().GetKnob(name + "DisabledKnob");
      // Knobs work on the normalized value, so the twin is compared with that and not with the
      // Parameter's own units.
      EXPECT_FLOAT_EQ(disabled->GetValue(), p->GetNormalized()) << name;
      p->SetNormalized(p->GetNormalized() > 0.5f ? 0.2f : 0.8f, true);
      EXPECT_FLOAT_EQ(disabled->GetValue(), p->GetNormalized()) << name;
    }
    EXPECT_TRUE(e.Layout().GetKnob("VolumeKnob")->IsVisible());
  }
}

TEST(AmpPanel, MeterSelectorsAndValueText) {
  Editor e;
  auto& amp = e.document.GetAmpModule(1);
  auto* panel = dynamic_cast<GUI::AmpModule*>(e.Shown());
  ASSERT_NE(panel, nullptr);
  for (auto [level, dB] :
       {std::pair{1.0f, 0.0f}, {0.1f, -20.0f}, {0.01f, -25.0f}, {0.0f, -25.0f}}) {
    // The level reaches the meter on the tick, as 20 log10 of the level with a floor of -25. So
    // 0.1 reads -20, while 0.01, which would be -40, and 0 both read -25.
    amp.Meter.SetValue(level, false);
    e.main->GetManager()->tick();
    EXPECT_NEAR(panel->GetMeter()->GetValue(), dB, 1e-4) << level;
  }

  // The selector stops at both ends and does not wrap: Up at 0 stays at 0, and Down at 11 stays at
  // 11. Up lowers the index and Down raises it.
  amp.EqModel.SetValue(0.0f, true);
  W::AbstractButton* up = e.Layout().GetButton("EqUpButton");
  up->Clicked(up, BasicPoint<int>{0, 0});
  EXPECT_EQ(amp.EqModel.GetValue(), 0.0f);
  W::AbstractButton* down = e.Layout().GetButton("EqDownButton");
  down->Clicked(down, BasicPoint<int>{0, 0});
  EXPECT_EQ(amp.EqModel.GetValue(), 1.0f);
  amp.EqModel.SetValue(11.0f, true);
  down->Clicked(down, BasicPoint<int>{0, 0});
  EXPECT_EQ(amp.EqModel.GetValue(), 11.0f);

  W::Menu* menu = e.Layout().GetMenu("PowerAmpMenu");
  ASSERT_EQ(menu->Items().size(), 7u);
  EXPECT_EQ(menu->Items()[1].text, "Class A EL84");
  menu->Selection(menu, 1);
  EXPECT_EQ(amp.PowerAmpModel.GetValue(), 1.0f);
  EXPECT_EQ(e.Layout().GetStaticText("PowerAmpModelLabel")->GetText(), "Class A EL84");
  menu->Selection(menu, 99);  // an index the menu lacks changes nothing
  EXPECT_EQ(amp.PowerAmpModel.GetValue(), 1.0f);
  // The model button opens the menu the selector stored with it.
  W::AbstractButton* model = e.Layout().GetButton("PowerAmpModelButton");
  model->Clicked(model, BasicPoint<int>{0, 0});
  EXPECT_TRUE(menu->IsVisible());

  amp.Volume.SetValue(7.5f, true);
  EXPECT_EQ(e.main->GetSelectedValueText()->GetText(), "7.5");

  W::CheckBox* eqSwitch = e.Layout().GetCheckBox("EqMatchSwitch");
  // Flips whatever state the switch has, so the check needs no known starting value. The led and
  // the Parameter must both follow.
  eqSwitch->SetChecked(!eqSwitch->IsChecked());
  EXPECT_EQ(e.Layout().GetCheckBox("EqMatchLed")->IsChecked(), eqSwitch->IsChecked());
  EXPECT_EQ(amp.EqMatch.GetValue() != 0.0f, eqSwitch->IsChecked());
}

// Unchecks the grid on chain 1 and forces a new panel with model 8. The widget is looked up again
// because the old pointer belongs to the replaced panel. Chain 2 keeps its own state, still
// checked.
TEST(AmpPanel, TheGridStateOutlivesARebuiltPanel) {
  Editor e;
  W::CheckBox* grid = e.Layout().GetCheckBox("Grid");
  EXPECT_TRUE(grid->IsChecked());
  grid->SetChecked(false);
  e.document.GetAmpModule(1).PreAmpModel.SetValue(8.0f, true);
  EXPECT_FALSE(e.Layout().GetCheckBox("Grid")->IsChecked());
  e.main->SelectModule(2, 3);
  EXPECT_TRUE(e.Layout().GetCheckBox("Grid")->IsChecked());
}

// Here `gain` is the Volume Parameter. It starts at 0.5 to leave room in both directions, and the
// counter is connected after that, so only the drag is counted.
TEST(AmpPanel, ADragOnAKnobSetsItsParameterOnce) {
  Editor e;
  auto& gain = e.document.GetAmpModule(1).Volume;
  gain.SetNormalized(0.5f, true);
  int changes = 0;
  gain.Changed().connect([&](auto*) { ++changes; });
  W::Knob* knob = e.Layout().GetKnob("VolumeKnob");
  ASSERT_TRUE(knob->IsVisible());
  const BasicPoint<int> at =
      Vosk::Application::GUI::WidgetManager::AbsolutePosition(knob) + BasicPoint<int>{24, 24};
  auto* manager = e.main->GetManager();
  manager->OnMouseMove(at, 0);
  manager->OnMouseDown(at, 1, 0);
  // Window y grows downwards, so -40 is an upward drag, which must raise the value.
  manager->OnMouseMove(at + BasicPoint<int>{0, -40}, 0);
  manager->OnMouseUp(at + BasicPoint<int>{0, -40}, 1, 0);
  EXPECT_GT(gain.GetNormalized(), 0.5f);
  EXPECT_NEAR(knob->GetValue(), gain.GetNormalized(), 1e-6);
  EXPECT_GE(changes, 1);
}

// Each cabinet model selects a layout, a speaker picture and a place for the microphone. The model
// is set before the cabinet panel is first shown, so this checks what the constructor does, not a
// later change.
TEST(CabPanel, LayoutPicturesAndDisabledControls) {
  struct Case {
    int model;
    const char* layout;
    unsigned speaker;
    BasicPoint<int> mic;
  };
  for (const Case& c :
       {Case{6, "CabVox.xml", 1, {535, 200}}, Case{13, "CabStandard.xml", 0, {385, 200}},
        Case{9, "CabMarshall.xml", 2, {545, 310}}, Case{0, "CabSReverb.xml", 0, {385, 200}},
        Case{11, "CabMesa.xml", 2, {545, 310}}}) {
    SCOPED_TRACE(c.model);
    Editor e;
    e.document.GetCabModule(1).CabinetModel.SetValue(float(c.model), true);
    e.main->ShowModule(4);
    ASSERT_NE(e.Shown(), nullptr);
    EXPECT_EQ(e.Shown()->GetLayoutName(), c.layout);
    EXPECT_EQ(e.Layout().GetMultiStateButton("Speaker")->GetState(), c.speaker);
    EXPECT_EQ(e.Layout().GetMultiStateButton("Mic")->GetPosition(), c.mic);
    EXPECT_FALSE(e.Layout().GetCheckBox("MicAxisSwitch")->IsEnabled());
    EXPECT_FALSE(e.Layout().GetSlider("AmbienceSlider")->IsEnabled());
  }
  Editor e;
  e.main->ShowModule(4);
  auto& cab = e.document.GetCabModule(1);
  // 15 is the last cabinet, so Down must leave it there.
  cab.CabinetModel.SetValue(15.0f, true);
  W::AbstractButton* down = e.Layout().GetButton("CabinetDownButton");
  down->Clicked(down, BasicPoint<int>{0, 0});
  EXPECT_EQ(cab.CabinetModel.GetValue(), 15.0f);
  cab.MicModel.SetValue(2.0f, true);
  EXPECT_EQ(e.Layout().GetMultiStateButton("Mic")->GetState(), 5u);
  EXPECT_EQ(e.Layout().GetStaticText("MicModelLabel")->GetText(), "Condenser 414");
}

TEST(CabPanel, MicrophonePictureAndPlacement) {
  Editor e;
  auto& cab = e.document.GetCabModule(1);
  cab.CabinetModel.SetValue(13.0f, true);
  e.main->ShowModule(4);
  // Looks the widget up on every call, because a new cabinet model replaces the panel and its
  // microphone.
  auto mic = [&] { return e.Layout().GetMultiStateButton("Mic"); };
  cab.MicModel.SetValue(2.0f, true);
  // The document holds the axis and distance at 0, so a request for 1 moves nothing.
  cab.MicDist.SetValue(1.0f, true);
  cab.MicAxis.SetValue(1.0f, true);
  EXPECT_EQ(cab.MicDist.GetValue(), 0.0f);
  EXPECT_EQ(mic()->GetState(), 5u);
  EXPECT_EQ(mic()->GetPosition(), (BasicPoint<int>{385, 200}));
  // The panel still follows whatever the two read: let them read 1.
  cab.MicDist.SetRange(Vosk::Application::DocView::RangeInt(0, 1));
  cab.MicAxis.SetRange(Vosk::Application::DocView::RangeInt(0, 1));
  cab.MicDist.SetValue(1.0f, true);
  // Distance changes the picture, from 5 to 11 for this microphone, and leaves the position alone.
  // The axis does the opposite: it moves the microphone 50 to the right, as from 545 to 595 below.
  EXPECT_EQ(mic()->GetState(), 11u);
  EXPECT_EQ(mic()->GetPosition(), (BasicPoint<int>{385, 200}));
  cab.CabinetModel.SetValue(9.0f, true);  // a 4x12: the panel is rebuilt
  EXPECT_EQ(e.Shown()->GetLayoutName(), "CabMarshall.xml");
  EXPECT_EQ(mic()->GetState(), 11u);
  EXPECT_EQ(mic()->GetPosition(), (BasicPoint<int>{545, 310}));
  cab.MicAxis.SetValue(1.0f, true);
  EXPECT_EQ(mic()->GetPosition(), (BasicPoint<int>{595, 310}));
  cab.MicDist.SetValue(0.0f, true);
  EXPECT_EQ(mic()->GetState(), 5u);
  // A panel built with the microphone off axis places it there from the start.
  cab.CabinetModel.SetValue(6.0f, true);
  EXPECT_EQ(e.Shown()->GetLayoutName(), "CabVox.xml");
  EXPECT_EQ(mic()->GetPosition(), (BasicPoint<int>{585, 200}));
  cab.MicAxis.SetValue(0.0f, true);
  EXPECT_EQ(mic()->GetPosition(), (BasicPoint<int>{535, 200}));

  const GUI::CabPictures far = GUI::CabPicturesFor(0, 2, false, true);
  EXPECT_EQ(far.micState, 11u);
  const GUI::CabPictures offAxis = GUI::CabPicturesFor(9, 0, true, false);
  EXPECT_EQ(offAxis.micX, 595);
  EXPECT_EQ(offAxis.micY, 310);
  EXPECT_EQ(offAxis.micState, 3u);
  // Indexes beyond the known models must still give a valid picture, state 0.
  EXPECT_EQ(GUI::CabPicturesFor(99, 99, false, false).micState, 0u);
}

// The locale object is made before the editor and so outlives it, which keeps the decimal comma in
// force for the whole test. All three Parameters write to the one shared read-out, which shows the
// last change.
TEST(UpperAndLowerPanels, TheValueReadOutIgnoresTheProcessLocale) {
  DecimalCommaLocale comma;
  LM_REQUIRE_SERVICE(comma.IsSet(), DecimalCommaLocale::kMissing);
  Editor e;
  W::StaticText* readout = e.main->GetSelectedValueText();
  e.document.GetAmpModule(1).Volume.SetValue(7.5f, true);
  EXPECT_EQ(readout->GetText(), "7.5");
  e.document.GetInput().GateRelease.SetValue(312.5f, true);
  EXPECT_EQ(readout->GetText(), "312.5ms");
  // 20 log10 of 0.5 is about -6.02, shown with one decimal.
  e.document.GetOutput().Master.SetValue(0.5f, true);
  EXPECT_EQ(readout->GetText(), "-6.0dB");
}

// A single bypass box serves whichever module is selected: first the amp, then none, then the
// tuner.
TEST(UpperAndLowerPanels, BypassAndMuteFollowTheSelection) {
  Editor e;
  auto& amp = e.document.GetAmpModule(1);
  auto& tuner = e.document.GetTunerModule();
  W::CheckBox* bypass = nullptr;
  // The pair lives in the upper panel; reach it through its area's children.
  W::Widget* area = e.main->GetUpperPanel()->Layout().GetWidget("BypassMuteArea");
  ASSERT_FALSE(area->GetChildren().empty());
  // Relies on the bypass box being the first child of the area.
  bypass = dynamic_cast<W::CheckBox*>(area->GetChildren().front());
  ASSERT_NE(bypass, nullptr);
  bypass->SetChecked(true);
  EXPECT_EQ(amp.Bypass.GetValue(), 1.0f);
  e.main->SelectModule(1, 0);
  // With no module selected the box controls nothing, so the amp keeps the 1 written before.
  bypass->SetChecked(false);
  EXPECT_EQ(amp.Bypass.GetValue(), 1.0f);
  e.main->SelectModule(1, 1);
  bypass->SetChecked(true);
  EXPECT_EQ(tuner.Bypass.GetValue(), 1.0f);
  // Loading a preset empties the value read-out.
  amp.Volume.SetValue(3.0f, true);
  EXPECT_EQ(e.main->GetSelectedValueText()->GetText(), "3.0");
  const std::string state = e.document.GetStateText();
  e.document.SetStateText(state.data(), state.size());
  EXPECT_EQ(e.main->GetSelectedValueText()->GetText(), "");
}

}  // namespace
}  // namespace EditorTest

namespace EditorTest {
namespace {

// The pixels of the module area after painting whatever is dirty.
std::vector<std::uint32_t> ModuleAreaPixels(Editor& e) {
  e.main->GetWindow()->PaintDirty();
  const std::uint32_t* pixels = e.main->GetWindow()->Pixels();
  std::vector<std::uint32_t> area;
  // Takes every seventh pixel in both directions from rows 60 to 439 of a window 851 wide, which
  // makes 55 rows of 122 samples. The index formula needs that exact width.
  for (int y = 60; y < 440; y += 7)
    for (int x = 0; x < 851; x += 7) area.push_back(pixels[y * 851 + x]);
  return area;
}

// One editor goes to the rack without painting the cabinet, the other paints the cabinet first.
// Equal pixels mean that nothing of the cabinet is left under the rack.
TEST(EditorMain, APanelShownAfterAnotherLooksAsIfShownFirst) {
  Editor direct;
  direct.main->OpenHeadless();
  direct.main->SelectModule(1, 5);
  direct.Event();
  const std::vector<std::uint32_t> expected = ModuleAreaPixels(direct);

  Editor e;
  e.main->OpenHeadless();
  e.main->SelectModule(1, 4);
  e.Event();
  // Called only to paint, so that the cabinet is really in the window's pixels before the rack
  // replaces it. The returned samples are not needed.
  ModuleAreaPixels(e);
  e.main->SelectModule(1, 5);
  e.Event();
  EXPECT_EQ(ModuleAreaPixels(e), expected);
}

}  // namespace
}  // namespace EditorTest
