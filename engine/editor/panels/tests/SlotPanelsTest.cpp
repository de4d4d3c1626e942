/*
 * Exercises the editor's stomp, rack and chain panels in both directions: a test writes a document
 * parameter and checks the widgets, or works a widget and checks the parameter. A test builds its
 * own Editor, shows a module, then holds the module panel and the matching document section side
 * by side. Widgets are reached by name through a layout manager, so the names here have to match
 * the layouts. Input takes two routes: Click sends mouse events through the widget manager, while
 * Press fires a button's signal directly.
 */
#include <gtest/gtest.h>

#include "engine/editor/panels/tests/EditorKit.h"

namespace EditorTest {
namespace {

using Vosk::Application::GUI::BasicPoint;
using Vosk::Application::GUI::WidgetManager;

// Goes through the manager's move, down and up, so capture and the widget's own release handler
// run as they do for a real mouse. The point lies two pixels inside the top left corner, so the
// widget has to be larger than that and not be covered there.
void Click(Editor& e, Vosk::Application::GUI::Widget* w) {
  const BasicPoint<int> at = WidgetManager::AbsolutePosition(w) + BasicPoint<int>{2, 2};
  auto* manager = e.main->GetManager();
  // The three mouse calls share one update, as they would inside a window event.
  manager->BeginUpdate();
  manager->OnMouseMove(at, 0);
  manager->OnMouseDown(at, 1, 0);
  manager->OnMouseUp(at, 1, 0);
  manager->EndUpdate();
}

// Sends Clicked without a press or release, so no capture is taken and a button's own state does
// not move. That is enough for buttons whose work hangs on Clicked; a multi-state button steps in
// its release handler and needs Click.
void Press(W::AbstractButton* b) { b->Clicked(b, BasicPoint<int>{0, 0}); }

// Chooses a model the way a user does: the category item's submenu, then the model's item.
void Choose(W::Menu* menu, const std::string& category, const std::string& model) {
  // The failing checks in here return from Choose, not from the calling test, which carries on and
  // then checks the slot's value. That later check also catches a model name that matches no item,
  // since nothing is selected then.
  for (const auto& item : menu->Items()) {
    if (item.text != category) continue;
    ASSERT_NE(item.submenu, nullptr);
    const auto& items = item.submenu->Items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].text == model) item.submenu->Selection(item.submenu, static_cast<int>(i));
    // Reached once the category was found, so the failure after the loop means that no item
    // carried its name.
    return;
  }
  FAIL() << category;
}

TEST(StompPanel, SlotSelectorsAndTheOverdrivePanel) {
  Editor e;
  e.main->ShowModule(2);
  auto* stomps = dynamic_cast<GUI::StompModule*>(e.Shown());
  ASSERT_NE(stomps, nullptr);
  auto& section = e.document.GetStompModule(1);
  // The ends of the model list do not wrap: Up has to finish at 0, the empty slot, and Down from
  // 21 has to stay at 21.
  Press(e.Layout().GetButton("Slot0UpButton"));
  EXPECT_EQ(section.Stomp[0].GetValue(), 0.0f);
  EXPECT_EQ(e.Layout().GetStaticText("Slot0ModelLabel")->GetText(), "Empty");
  section.Stomp[0].SetValue(21.0f, true);
  Press(e.Layout().GetButton("Slot0DownButton"));
  EXPECT_EQ(section.Stomp[0].GetValue(), 21.0f);
  EXPECT_EQ(e.Layout().GetStaticText("Slot0ModelLabel")->GetText(), "Volume");
  EXPECT_EQ(stomps->GetSlotPanel(0)->GetLayoutName(), "StompVolume.xml");

  // Picking the menu item has to reach the document, and the document change has to build the
  // slot's panel, so the checks go from the value to the panel type to the widgets inside it.
  Choose(e.Layout().GetMenu("Slot3Menu"), "Distortion", "Overdrive");
  EXPECT_EQ(section.Stomp[3].GetValue(), 16.0f);
  auto* overdrive = dynamic_cast<GUI::StompOverdrive*>(stomps->GetSlotPanel(3));
  ASSERT_NE(overdrive, nullptr);
  W::LayoutManager& od = overdrive->Layout();
  // The panel's widgets sit directly in the slot's area of the module, with no widget of their own
  // between.
  EXPECT_EQ(od.GetKnob("DriveKnob")->GetParent(), stomps->GetSlotArea(3));
  auto* doc = dynamic_cast<Doc::StompOverdrive*>(section.GetStomp(3));
  ASSERT_NE(doc, nullptr);
  // The first element spells out its type, and that fixes the type of the braced ones after it.
  // The string doubles as the stem of both knob names, as in DriveKnob and DriveDisabledKnob.
  for (auto [name, p] :
       {std::pair<std::string, Vosk::Application::DocView::Parameter*>{"Drive", &doc->Drive},
        {"Volume", &doc->Volume},
        {"Tone", &doc->Tone}}) {
    // Both knobs of a pair exist at once, and just one is shown. Before the bypass switch is
    // touched that is the Disabled one.
    EXPECT_FALSE(od.GetKnob(name + "Knob")->IsVisible()) << name;
    EXPECT_TRUE(od.GetKnob(name + "DisabledKnob")->IsVisible()) << name;
    EXPECT_FLOAT_EQ(od.GetKnob(name + "Knob")->GetValue(), p->GetNormalized()) << name;
    EXPECT_FLOAT_EQ(od.GetKnob(name + "DisabledKnob")->GetValue(), p->GetNormalized()) << name;
    // Both knobs of a pair follow the Parameter when it changes.
    p->SetNormalized(p->GetNormalized() > 0.5f ? 0.2f : 0.8f, true);
    // The new value lies across the middle from the old one, so 0.7 becomes 0.2 and 0.5 becomes
    // 0.8. The step is at least 0.3, and a knob that missed the change cannot match by accident.
    EXPECT_FLOAT_EQ(od.GetKnob(name + "Knob")->GetValue(), p->GetNormalized()) << name;
    EXPECT_FLOAT_EQ(od.GetKnob(name + "DisabledKnob")->GetValue(), p->GetNormalized()) << name;
  }
  // Bound: the bypass switch writes the slot's document.
  W::CheckBox* bypass = od.GetCheckBox("BypassSwitch");
  // Flipping from whatever state the switch is in guarantees a change, so Toggled is sent
  // whichever way the slot starts.
  bypass->SetChecked(!bypass->IsChecked());
  EXPECT_EQ(doc->Bypass.GetValue() != 0.0f, bypass->IsChecked());

  // Slot 5's menu opens centred above its model button.
  W::AbstractButton* model5 = e.Layout().GetButton("Slot5ModelButton");
  Press(model5);
  W::Menu* menu5 = e.Layout().GetMenu("Slot5Menu");
  EXPECT_TRUE(menu5->IsVisible());
  const BasicPoint<int> button = WidgetManager::AbsolutePosition(model5);
  // The menu's bottom edge has to touch the button's top edge.
  EXPECT_EQ(menu5->GetPosition().y + menu5->GetSize().y, button.y);
  // Centres are compared doubled to stay in whole numbers. A menu 101 wide at x 69 gives 239 and a
  // button 40 wide at x 100 gives 240; that difference of 1 is half a pixel, the closest an odd
  // and an even width can get.
  const int centreMenu = menu5->GetPosition().x * 2 + menu5->GetSize().x;
  const int centreButton = button.x * 2 + model5->GetSize().x;
  EXPECT_LE(std::abs(centreMenu - centreButton), 1);
}

TEST(StompPanel, WahSwitchStepsThroughModesAndFollowsTheDocument) {
  Editor e;
  e.main->ShowModule(2);
  auto* stomps = dynamic_cast<GUI::StompModule*>(e.Shown());
  ASSERT_NE(stomps, nullptr);
  auto& section = e.document.GetStompModule(1);
  section.Stomp[1].SetValue(10.0f, true);
  auto* wahPanel = dynamic_cast<GUI::StompWah*>(stomps->GetSlotPanel(1));
  ASSERT_NE(wahPanel, nullptr);
  auto* wah = dynamic_cast<Doc::StompWah*>(section.GetStomp(1));
  ASSERT_NE(wah, nullptr);
  W::MultiStateButton* mode = wahPanel->GetModeSwitch();
  // The pedal widget is there to be seen, but it has to be disabled for input.
  EXPECT_FALSE(wahPanel->Layout().GetWidget("WahPedal")->IsEnabled());

  // Starts the cycle from a known place: a bypassed wah shows state 0, whatever its Mode.
  wah->Bypass.SetValue(1.0f, true);
  EXPECT_EQ(mode->GetState(), 0u);
  struct Step {
    unsigned state;
    float bypass, mode;
  };
  // One button covers two parameters. State 1 is Bypass 0 with Mode 0, state 2 is Bypass 0 with
  // Mode 1, and the third click wraps to state 0, which sets Bypass to 1 and leaves Mode at 1.
  for (Step s : {Step{1, 0, 0}, {2, 0, 1}, {0, 1, 1}}) {
    Click(e, mode);
    EXPECT_EQ(mode->GetState(), s.state);
    EXPECT_EQ(wah->Bypass.GetValue(), s.bypass);
    EXPECT_EQ(wah->Mode.GetValue(), s.mode);
  }
  // Mode kept its 1 through the bypass, so lifting the bypass in the document has to bring the
  // switch back to state 2, not 1.
  wah->Bypass.SetValue(0.0f, true);
  EXPECT_EQ(mode->GetState(), 2u);
}

TEST(StompPanel, APresetLoadInsideAnEventReplacesPanelAndSlotsCleanly) {
  Editor e;
  // The test paints through the main window further down, so the window has to be opened first.
  e.main->OpenHeadless();
  e.main->ShowModule(2);
  auto& section = e.document.GetStompModule(1);
  section.Stomp[3].SetValue(16.0f, true);
  section.Stomp[1].SetValue(10.0f, true);
  // The text is taken with slots 3 and 1 at 16 and 10, and both are then set to other models. The
  // load therefore has to replace two panels that already exist.
  const std::string state = e.document.GetStateText();
  section.Stomp[3].SetValue(10.0f, true);
  section.Stomp[1].SetValue(5.0f, true);
  // A preset chosen with a click: the load happens inside the window's event.
  auto* manager = e.main->GetManager();
  manager->BeginUpdate();
  e.document.SetStateText(state.data(), state.size());
  manager->EndUpdate();
  // Paints right after the load, when a reference left to a widget of a replaced panel would be
  // used.
  e.main->GetWindow()->PaintDirty();
  // The module panel is looked up after the load, as the one shown before it may have been
  // replaced.
  auto* stomps = dynamic_cast<GUI::StompModule*>(e.Shown());
  ASSERT_NE(stomps, nullptr);
  EXPECT_NE(dynamic_cast<GUI::StompOverdrive*>(stomps->GetSlotPanel(3)), nullptr);
  EXPECT_NE(dynamic_cast<GUI::StompWah*>(stomps->GetSlotPanel(1)), nullptr);
  // Slot 0 was not given a model, and an empty slot has no panel.
  EXPECT_EQ(stomps->GetSlotPanel(0), nullptr);
}

TEST(RackPanel, SlotModelsMetersAndBackgrounds) {
  Editor e;
  e.main->ShowModule(5);
  auto* racks = dynamic_cast<GUI::RackModule*>(e.Shown());
  ASSERT_NE(racks, nullptr);
  auto& rack = e.document.GetRackModule(1);
  Choose(e.Layout().GetMenu("Slot0Menu"), "Delay & Reverb", "Digital Reverb");
  EXPECT_EQ(rack.Rack[0].GetValue(), 6.0f);
  ASSERT_NE(racks->GetSlotPanel(0), nullptr);
  EXPECT_EQ(racks->GetSlotPanel(0)->GetLayoutName(), "RackDigitalReverb.xml");
  // The first top-level widget stands for the panel, which has no widget of its own to ask for a
  // parent.
  EXPECT_EQ(racks->GetSlotPanel(0)->Layout().TopLevel().front()->GetParent(),
            racks->GetSlotArea(0));
  EXPECT_EQ(e.Layout().GetStaticText("Slot0ModelLabel")->GetText(), "Digital Reverb");

  rack.Rack[2].SetValue(11.0f, true);
  // A model in the slot shows the meter and an empty slot hides it, while the level background
  // stays hidden in both cases.
  EXPECT_TRUE(e.Layout().GetKnob("Slot2Meter")->IsVisible());
  EXPECT_FALSE(e.Layout().GetWidget("Slot2OutLevelBackground")->IsVisible());
  rack.Rack[2].SetValue(0.0f, true);
  EXPECT_FALSE(e.Layout().GetKnob("Slot2Meter")->IsVisible());
  EXPECT_FALSE(e.Layout().GetWidget("Slot2OutLevelBackground")->IsVisible());
  EXPECT_EQ(racks->GetSlotPanel(2), nullptr);

  // A level of 1 reads 0 dB. A level of 0 has no finite logarithm, so it has to read the floor of
  // -60.
  for (auto [level, dB] : {std::pair{1.0f, 0.0f}, {10.0f, 10.0f}, {0.0f, -60.0f}}) {
    rack.RackMeter[1].SetValue(level, false);
    // The meter is read after a tick of the manager, the editor's periodic step.
    e.main->GetManager()->tick();
    EXPECT_NEAR(racks->GetMeter(1)->GetValue(), dB, 1e-4) << level;
  }
  // As with the stomps the list does not wrap: Up has to end at 0 and Down has to stay at 11.
  Press(e.Layout().GetButton("Slot3UpButton"));
  EXPECT_EQ(rack.Rack[3].GetValue(), 0.0f);
  rack.Rack[3].SetValue(11.0f, true);
  Press(e.Layout().GetButton("Slot3DownButton"));
  EXPECT_EQ(rack.Rack[3].GetValue(), 11.0f);

  // The model button drops the menu below itself.
  W::AbstractButton* model1 = e.Layout().GetButton("Slot1ModelButton");
  // The menu's top edge has to meet the button's bottom edge, the opposite side from the stomp
  // menus.
  Press(model1);
  EXPECT_EQ(e.Layout().GetMenu("Slot1Menu")->GetPosition().y,
            WidgetManager::AbsolutePosition(model1).y + model1->GetSize().y);
}

TEST(ChainPanels, RoutingButtonsPatchStatesAndNavigator) {
  Editor e;
  GUI::UpperPanel* upper = e.main->GetUpperPanel();
  ASSERT_NE(upper, nullptr);
  auto& preset = e.document.GetChain().Preset;
  W::LayoutManager& examples = upper->GetExampleChains()->Layout();
  preset.SetValue(0.0f, true);
  // These buttons do wrap, unlike the slot selectors: Up from 0 gives 7 and Down from 7 gives 0.
  // The radio buttons count from one, so value 7 checks Ex8.
  Press(examples.GetButton("UpButton"));
  EXPECT_EQ(preset.GetValue(), 7.0f);
  EXPECT_TRUE(examples.GetCheckBox("Ex8RadioButton")->IsChecked());
  Press(examples.GetButton("DownButton"));
  EXPECT_EQ(preset.GetValue(), 0.0f);
  // Choosing the chosen example writes nothing.
  int writes = 0;
  preset.Changed().connect([&](auto*) { ++writes; });
  // The preset is 0 here, so Ex1 is already checked and SetChecked returns before it sends
  // Toggled.
  examples.GetCheckBox("Ex1RadioButton")->SetChecked(true);
  EXPECT_EQ(writes, 0);
  examples.GetCheckBox("Ex3RadioButton")->SetChecked(true);
  EXPECT_EQ(preset.GetValue(), 2.0f);

  // A preset whose routing is 4.
  preset.SetValue(4.0f, false);
  const std::string state = e.document.GetStateText();
  // Moves the routing away from 4, so that the load has a change to make and the widgets have
  // something to follow.
  preset.SetValue(0.0f, true);
  e.document.SetStateText(state.data(), state.size());
  EXPECT_EQ(preset.GetValue(), 4.0f);
  W::LayoutManager& editor = upper->GetChainEditor()->Layout();
  std::vector<unsigned> states;
  for (const char* name : {"TunerStompsPatchButton", "StompsAmpsPatchButton", "AmpsCabsPatchButton",
                           "CabsRacksPatchButton", "RacksOutputPatchButton"})
    states.push_back(editor.GetMultiStateButton(name)->GetState());
  // The states run in signal order, from the tuner to the output. The parentheses keep the macro
  // from splitting the list at its commas.
  EXPECT_EQ(states, (std::vector<unsigned>{2, 6, 4, 0, 2}));
  EXPECT_FALSE(editor.GetWidget("StompsLink")->IsVisible());
  EXPECT_FALSE(editor.GetWidget("RacksLink")->IsVisible());

  W::LayoutManager& nav = upper->GetNavigator()->Layout();
  // The first argument is the chain and the second the module; chain 2 with module 5 has to light
  // the B rack button and the rack module button.
  e.main->SelectModule(2, 5);
  EXPECT_TRUE(nav.GetCheckBox("RackBChainRadioButton")->IsChecked());
  EXPECT_TRUE(nav.GetCheckBox("RackModuleRadioButton")->IsChecked());
  e.main->SelectModule(2, 3);
  // A module button changes the module and keeps chain 2, whereas the chain button clicked after
  // it sets both chain and module.
  Click(e, nav.GetWidget("CabModuleRadioButton"));
  EXPECT_EQ(e.main->GetSelectedChain(), 2);
  EXPECT_EQ(e.main->GetSelectedModule(), 4);
  Click(e, nav.GetWidget("StompAChainRadioButton"));
  EXPECT_EQ(e.main->GetSelectedChain(), 1);
  EXPECT_EQ(e.main->GetSelectedModule(), 2);
  Click(e, nav.GetWidget("TunerChainRadioButton"));
  EXPECT_EQ(e.main->GetSelectedModule(), 1);
}

}  // namespace
}  // namespace EditorTest
