/*
 * Builds the stomp and rack panels of one chain, each made of numbered slots that show the panel
 * of whatever model is chosen there. BuildSlotSelector ties a slot's buttons, label and menu to
 * its choice Parameter; a change of that Parameter runs the subclass's BuildSlot, which releases
 * the old slot panel and builds the next. A model with a layout in the table gets a plain Panel,
 * while the wah and the overdrive have classes that also reach the slot's document. A panel whose
 * building throws a runtime_error leaves its slot empty.
 */
#include <cmath>
#include <stdexcept>

#include "engine/editor/panels/Main.h"
#include "engine/editor/panels/Panels.h"

namespace Vosk::VL2SPM::GUI {

namespace {

using Application::GUI::BasicPoint;
using Application::GUI::WidgetManager;

std::string SlotName(int slot, const char* suffix) {
  return "Slot" + std::to_string(slot) + suffix;
}

}  // namespace

// Both vectors get one null entry per slot; a null panel means an empty slot. The slots are filled
// from the subclass constructors, since the overridden BuildSlot cannot be reached while this base
// is still being built.
SlotModule::SlotModule(Document::ChainID chain, Document::ModuleID module, Main* main, Widget* root,
                       const std::string& layoutName, int slots)
    : Module(chain, module, main, root, layoutName),
      panels_(static_cast<std::size_t>(slots), nullptr),
      areas_(static_cast<std::size_t>(slots), nullptr) {}

SlotModule::~SlotModule() {
  // The slot panels' widgets sit in this panel's areas: they go first.
  for (Panel*& panel : panels_) {
    delete panel;
    panel = nullptr;
  }
}

void SlotModule::Update() {
  for (Panel* panel : panels_)
    if (panel != nullptr) panel->Update();
}

// Clears the entry through a reference, so neither Update nor the destructor reaches the released
// panel again. BuildSlot calls this first, so the slot is already empty if the next panel fails to
// build.
void SlotModule::ReleaseSlot(int slot) {
  Panel*& panel = panels_[static_cast<std::size_t>(slot)];
  if (panel != nullptr) panel->Release();
  panel = nullptr;
}

// Wires one slot and then builds its first panel by hand, because the change signal does not
// report the value the choice already holds. One index serves throughout: label key, menu item
// number and the m of BuildSlot are all the model's position in the table.
void SlotModule::BuildSlotSelector(Parameter& choice, int slot, const std::vector<Model>& models,
                                   const std::vector<const char*>& categories) {
  BindButtonInc(SlotName(slot, "UpButton"), choice, -1.0f);
  BindButtonInc(SlotName(slot, "DownButton"), choice, 1.0f);
  std::map<int, std::string> names;
  for (std::size_t m = 0; m < models.size(); ++m) names[static_cast<int>(m)] = models[m].name;
  BindStaticText(SlotName(slot, "ModelLabel"), choice, names);
  W::Menu* menu = Layout().GetMenu(SlotName(slot, "Menu"));
  W::AbstractButton* button = Layout().GetButton(SlotName(slot, "ModelButton"));
  menu->AddItem(models[0].name, 0, nullptr, false);
  for (const char* category : categories) {
    W::Menu* submenu = menu->CreateSubMenu();
    // Starts at 1 because row 0 has a null category, from which no std::string may be built. A
    // model whose category is absent from the list gets no menu item.
    for (std::size_t m = 1; m < models.size(); ++m)
      if (std::string(models[m].category) == category)
        submenu->AddItem(models[m].name, static_cast<int>(m), nullptr, false);
    AddMenuAdapter(submenu, choice);
    menu->AddItem(category, -1, submenu, false);
  }
  BindMenu(SlotName(slot, "Menu"), choice);
  // The click handlers in both subclasses cast this pointer back to W::Menu unchecked, so nothing
  // else may be stored here.
  button->SetUserData(menu);
  areas_[static_cast<std::size_t>(slot)] = Layout().GetWidget(SlotName(slot, "Area"));
  Track(choice.Changed(), [this, slot](Parameter* p) { BuildSlot(slot, p); });
  BuildSlot(slot, &choice);
}

// Builds nothing for index 0, for an index outside the table or for a row without a layout. With
// the stomp table, 11 gives StompOctave.xml and 0 leaves the slot empty.
void SlotModule::BuildLayoutPanel(int slot, const std::vector<Model>& models, int m) {
  if (m < 1 || m >= static_cast<int>(models.size()) || models[std::size_t(m)].layout == nullptr)
    return;
  panels_[std::size_t(slot)] =
      new Panel(main_, areas_[std::size_t(slot)], models[std::size_t(m)].layout);
}

const std::vector<SlotModule::Model>& StompModule::Models() {
  // A row's position is its model number in the choice Parameter, so rows cannot be moved freely.
  // BuildSlot relies on 10 being Wah and 16 Overdrive; their layout is null here because their
  // classes name it themselves.
  static const std::vector<Model> models = {
      {"Empty", nullptr, nullptr},
      {"Lushwave", "Modulation", "StompCE1.xml"},
      {"Swirlon", "Modulation", "StompSwirlon.xml"},
      {"Pulse-Vane", "Modulation", "StompTremolo.xml"},
      {"Chorus", "Modulation", "StompChorus.xml"},
      {"Flanger", "Modulation", "StompFlanger.xml"},
      {"Rebounder", "Delay", "StompMemoryMan.xml"},
      {"Delay", "Delay", "StompDelay.xml"},
      {"Envelope Filter", "Filter", "StompEnvelopeFilter.xml"},
      {"LFO Filter", "Filter", "StompLFOFilter.xml"},
      {"Wah", "Filter", nullptr},
      {"Subdrop", "Pitch", "StompOctave.xml"},
      {"Pitch Shifter", "Pitch", "StompPitchShifter.xml"},
      {"Chordling", "Pitch", "StompHarmonizer.xml"},
      {"Grit Hollow", "Distortion", "StompFuzzFace.xml"},
      {"Greenhowl", "Distortion", "StompMossdrive.xml"},
      {"Overdrive", "Distortion", nullptr},
      {"Crusher", "Distortion", "StompCrusher.xml"},
      {"Squashy", "Dynamics", "StompDynaComp.xml"},
      {"Compressor", "Dynamics", "StompCompressor.xml"},
      {"Graphic EQ", "EQ", "StompGraphicEq.xml"},
      {"Volume", "Other", "StompVolume.xml"}};
  return models;
}

StompModule::StompModule(Document::ChainID chain, Main* main, Widget* root)
    : SlotModule(chain, Document::ModuleStomp, main, root, "Stomps.xml", Document::kStompSlots) {
  Document::StompModule& section = main->GetDocument()->GetStompModule(chain);
  for (int slot = 0; slot < Document::kStompSlots; ++slot) {
    BuildSlotSelector(
        section.Stomp[std::size_t(slot)], slot, Models(),
        {"Modulation", "Delay", "Filter", "Pitch", "Distortion", "Dynamics", "EQ", "Other"});
    W::AbstractButton* button = Layout().GetButton(SlotName(slot, "ModelButton"));
    Track(button->Clicked, [](W::AbstractButton* b, const BasicPoint<int>&) {
      auto* menu = static_cast<W::Menu*>(b->GetUserData());
      menu->Show();
      // Centred over the button, its bottom edge on the button's top edge.
      const BasicPoint<int> at = WidgetManager::AbsolutePosition(b);
      const int dx = b->GetSize().x - menu->GetSize().x;
      // Rounds half the difference down for both signs, where plain division would round towards
      // zero. A menu 5 wider than its button has dx -5 and moves by -3, not -2; a dx of 5 gives 2.
      const int half = dx >= 0 ? dx / 2 : -((-dx + 1) / 2);
      menu->SetPosition({at.x + half, at.y - menu->GetSize().y});
    });
  }
}

void StompModule::BuildSlot(int slot, Parameter* choice) {
  ReleaseSlot(slot);
  const int m = static_cast<int>(choice->GetValue());
  try {
    if (m == 10)
      panels_[std::size_t(slot)] = new StompWah(GetChain(), slot, main_, areas_[std::size_t(slot)]);
    else if (m == 16)
      panels_[std::size_t(slot)] =
          new StompOverdrive(GetChain(), slot, main_, areas_[std::size_t(slot)]);
    else
      BuildLayoutPanel(slot, Models(), m);
  } catch (const std::runtime_error&) {
    // A constructor that throws leaves no half-built panel, as C++ destroys the finished parts and
    // frees the memory. Other exception types pass through.
    panels_[std::size_t(slot)] = nullptr;
  }
}

namespace {

// Turns a slot without a document into the runtime_error that BuildSlot catches, which lets
// StompBox hold a reference instead of a pointer.
Document::Module& SlotDocument(Main* main, Document::ChainID chain, int slot) {
  Document::Module* stomp = main->GetDocument()->GetStompModule(chain).GetStomp(slot);
  // The section replaces the slot's document before any panel hears of the change.
  if (stomp == nullptr) throw std::runtime_error("Widget not found");
  return *stomp;
}

// The slot's document of the model the panel shows.
template <typename T>
T& As(Document::Module& stomp) {
  auto* typed = dynamic_cast<T*>(&stomp);
  if (typed == nullptr) throw std::runtime_error("Wrong widget class");
  return *typed;
}

}  // namespace

StompBox::StompBox(Document::ChainID chain, int slot, Main* main, Widget* area,
                   const std::string& layoutName)
    : Panel(main, area, layoutName), stomp_(SlotDocument(main, chain, slot)), slot_(slot) {
  BindCheckBox("BypassSwitch", stomp_.Bypass);
  BindCheckBox("BypassLed", stomp_.Bypass);
}

StompOverdrive::StompOverdrive(Document::ChainID chain, int slot, Main* main, Widget* area)
    : StompBox(chain, slot, main, area, "StompOverdrive.xml") {
  auto* overdrive = &As<Document::StompOverdrive>(stomp_);
  for (auto [name, p] : {std::pair<std::string, Parameter*>{"Drive", &overdrive->Drive},
                         {"Volume", &overdrive->Volume},
                         {"Tone", &overdrive->Tone}}) {
    // Both knobs of a pair are bound to one Parameter, so the disabled twin, the one left visible
    // below, shows the current value.
    BindKnob(name + "Knob", *p);
    BindKnob(name + "DisabledKnob", *p);
  }
  for (const std::string name : {"Drive", "Volume", "Tone"}) {
    Layout().GetKnob(name + "Knob")->Hide();
    Layout().GetKnob(name + "DisabledKnob")->Show();
  }
  if (W::StaticText* text = main->GetSelectedValueText())
    for (Parameter* p : {&overdrive->Drive, &overdrive->Volume, &overdrive->Tone})
      AddStaticTextValue(text, *p, 2, "");
}

StompWah::StompWah(Document::ChainID chain, int slot, Main* main, Widget* area)
    : StompBox(chain, slot, main, area, "StompWah.xml"),
      wah_(As<Document::StompWah>(stomp_)),
      modeSwitch_(Layout().GetMultiStateButton("ModeSwitch")) {
  BindKnob("WahPedal", wah_.Wah);
  Track(wah_.Mode.Changed(), [this](Parameter*) { FollowDocument(); });
  Track(wah_.Bypass.Changed(), [this](Parameter*) { FollowDocument(); });
  Track(modeSwitch_->StateChanged,
        [this](W::MultiStateButton*, int state) { OnModeSwitch(state); });
  // The signals above report changes only, so the switch is set once here from the present Bypass
  // and Mode.
  FollowDocument();
  Layout().GetWidget("WahPedal")->Disable();
  if (W::StaticText* text = main->GetSelectedValueText())
    AddStaticTextValue(text, wah_.Wah, 2, "%");
}

void StompWah::FollowDocument() {
  // OnModeSwitch writes Bypass before Mode, and each write can come back here. Going from bypass
  // with Mode 0 to state 2, the Bypass write alone would set the switch to state 1 before Mode
  // became 1.
  if (fromSwitch_) return;
  fromDocument_ = true;
  // State 0 stands for bypass and state n for Mode n - 1, so Mode 1 without bypass gives state 2.
  // OnModeSwitch applies the reverse.
  modeSwitch_->SetState(wah_.Bypass.GetValue() != 0.0f
                            ? 0u
                            : static_cast<unsigned>(static_cast<int>(wah_.Mode.GetValue()) + 1));
  fromDocument_ = false;
}

void StompWah::OnModeSwitch(int state) {
  // Skips a state set by FollowDocument, which would otherwise be written back to the document it
  // came from.
  if (fromDocument_) return;
  fromSwitch_ = true;
  if (state == 0) {
    wah_.Bypass.SetValue(1.0f, true);
  } else {
    wah_.Bypass.SetValue(0.0f, true);
    wah_.Mode.SetValue(static_cast<float>(state - 1), true);
  }
  fromSwitch_ = false;
}

const std::vector<SlotModule::Model>& RackModule::Models() {
  static const std::vector<Model> models = {
      {"Empty", nullptr, nullptr},
      {"Digital Flanger", "Modulation", "RackDigitalFlanger.xml"},
      {"Analog Chorus", "Modulation", "RackAnalogChorus.xml"},
      {"Digital Chorus", "Modulation", "RackDigitalChorus.xml"},
      {"Rotary Speaker", "Modulation", "RackRotarySpeaker.xml"},
      {"Digital Delay", "Delay & Reverb", "RackDigitalDelay.xml"},
      {"Digital Reverb", "Delay & Reverb", "RackDigitalReverb.xml"},
      {"Chordling", "Pitch", "RackHarmonizer.xml"},
      {"Pitch Shifter", "Pitch", "RackPitchShifter.xml"},
      {"Parametric EQ", "EQ & Dynamics", "RackParametricEq.xml"},
      {"Tube Compressor", "EQ & Dynamics", "RackTubeCompressor.xml"},
      {"Stereo Enhancer", "Other", "RackStereoEnhancer.xml"}};
  return models;
}

RackModule::RackModule(Document::ChainID chain, Main* main, Widget* root)
    : SlotModule(chain, Document::ModuleRack, main, root, "Racks.xml", Document::kRackSlots),
      rack_(main->GetDocument()->GetRackModule(chain)),
      meters_(Document::kRackSlots, nullptr) {
  for (int slot = 0; slot < Document::kRackSlots; ++slot) {
    // This already runs BuildSlot while the slot's entry in meters_ is still null, so BuildSlot
    // looks the meter up by name instead.
    BuildSlotSelector(rack_.Rack[std::size_t(slot)], slot, Models(),
                      {"Modulation", "Delay & Reverb", "Pitch", "EQ & Dynamics", "Other"});
    W::Knob* meter = Layout().GetKnob(SlotName(slot, "Meter"));
    meter->SetMinValue(-60.0f);
    meter->SetMaxValue(10.0f);
    meters_[std::size_t(slot)] = meter;
    W::AbstractButton* button = Layout().GetButton(SlotName(slot, "ModelButton"));
    Track(button->Clicked, [](W::AbstractButton* b, const BasicPoint<int>&) {
      auto* menu = static_cast<W::Menu*>(b->GetUserData());
      menu->Show();
      // Its top edge on the button's bottom edge; the layout's x stays.
      const BasicPoint<int> at = WidgetManager::AbsolutePosition(b);
      menu->SetPosition({menu->GetPosition().x, at.y + b->GetSize().y});
    });
  }
}

void RackModule::BuildSlot(int slot, Parameter* choice) {
  ReleaseSlot(slot);
  const int m = static_cast<int>(choice->GetValue());
  try {
    Widget* meter = Layout().GetKnob(SlotName(slot, "Meter"));
    Widget* background = Layout().GetWidget(SlotName(slot, "OutLevelBackground"));
    // An empty slot shows no meter at all, and model 11, the Stereo Enhancer, shows its meter
    // without the common background.
    if (m == 0) {
      meter->Hide();
      background->Hide();
    } else {
      meter->Show();
      if (m == 11)
        background->Hide();
      else
        background->Show();
    }
    BuildLayoutPanel(slot, Models(), m);
  } catch (const std::runtime_error&) {
    panels_[std::size_t(slot)] = nullptr;
  }
}

void RackModule::Update() {
  for (int slot = 0; slot < Document::kRackSlots; ++slot) {
    // Turns a linear level into decibels: 1 gives 0 and 0.1 gives -20. The knob's range of -60 to
    // 10 covers levels from 0.001 to about 3.16.
    meters_[std::size_t(slot)]->SetValue(20.0f *
                                         std::log10(rack_.RackMeter[std::size_t(slot)].GetValue()));
    if (Panel* panel = panels_[std::size_t(slot)]) panel->Update();
  }
}

}  // namespace Vosk::VL2SPM::GUI
