/*
 * Runs three panels that choose and show the signal chain. The navigator keeps its radio buttons
 * in step with Main's selection in both directions: a click asks Main for a panel, and Main's
 * selectionChanged signal checks the matching buttons. The other two panels meet only through the
 * document's Preset parameter: the example panel writes it and follows it, and the chain editor
 * redraws its patches and links from it. Each constructor registers its handlers, and the two
 * preset panels then call theirs once to show the current value.
 */
#include "engine/editor/panels/Main.h"
#include "engine/editor/panels/Panels.h"

namespace Vosk::VL2SPM::GUI {

namespace {

// (chain button, module button, chain, module) for every panel the navigator can choose.
struct NavigatorEntry {
  const char* chainButton;
  const char* moduleButton;
  int chain, module;
};
// Chain 1 is the A side and 2 the B side; the tuner has chain 0 as it belongs to neither. Module
// numbers 1 to 5 follow the order of the names in the module group's handler.
const NavigatorEntry kNavigator[] = {
    {"TunerChainRadioButton", "TunerModuleRadioButton", 0, 1},
    {"StompAChainRadioButton", "StompModuleRadioButton", 1, 2},
    {"StompBChainRadioButton", "StompModuleRadioButton", 2, 2},
    {"AmpAChainRadioButton", "AmpModuleRadioButton", 1, 3},
    {"AmpBChainRadioButton", "AmpModuleRadioButton", 2, 3},
    {"CabAChainRadioButton", "CabModuleRadioButton", 1, 4},
    {"CabBChainRadioButton", "CabModuleRadioButton", 2, 4},
    {"RackAChainRadioButton", "RackModuleRadioButton", 1, 5},
    {"RackBChainRadioButton", "RackModuleRadioButton", 2, 5},
};

// A widget of another class and a null lookup both leave the cast null, so callers get a usable
// button or an exception.
W::RadioButton* Radio(const W::LayoutManager& layout, const std::string& name) {
  auto* button = dynamic_cast<W::RadioButton*>(layout.GetWidget(name));
  if (button == nullptr) throw std::runtime_error("Wrong widget class");
  return button;
}

}  // namespace

ChainNavigator::ChainNavigator(Main* main, Widget* parent)
    : Panel(main, parent, "ChainNavigator.xml") {
  Track(main->selectionChanged, [this](int chain, int module) { OnSelection(chain, module); });
  Track(Group("ChainGroup")->SelectionChanged, [this](W::RadioGroup*, W::RadioButton* button) {
    // Chain buttons are unique in the table, so at most one entry acts even though the loop runs
    // on after a match. The tuner is opened by module alone, having no chain to select.
    for (const NavigatorEntry& e : kNavigator) {
      if (Radio(Layout(), e.chainButton) != button) continue;
      if (e.module == 1)
        main_->ShowModule(1);
      else
        main_->SelectModule(e.chain, e.module);
    }
  });
  Track(Group("ModuleGroup")->SelectionChanged, [this](W::RadioGroup*, W::RadioButton* button) {
    const char* const names[5] = {"TunerModuleRadioButton", "StompModuleRadioButton",
                                  "AmpModuleRadioButton", "CabModuleRadioButton",
                                  "RackModuleRadioButton"};
    for (int i = 0; i < 5; ++i)
      if (Radio(Layout(), names[i]) == button) main_->ShowModule(i + 1);
  });
  // The results are dropped on purpose: looking up each button now makes a faulty layout throw
  // during construction instead of at a later click.
  for (const NavigatorEntry& e : kNavigator) {
    Radio(Layout(), e.chainButton);
    Radio(Layout(), e.moduleButton);
  }
}

W::RadioGroup* ChainNavigator::Group(const char* name) const {
  W::RadioGroup* group = Layout().GetRadioGroup(name);
  if (group == nullptr) throw std::runtime_error("Widget not found");
  return group;
}

// Chains are compared only as "1 or not 1", and the tuner matches whatever the chain. For chain 2,
// module 4, the CabA entry is skipped and CabB is checked. A pair without an entry leaves the
// buttons as they were.
void ChainNavigator::OnSelection(int chain, int module) {
  for (const NavigatorEntry& e : kNavigator) {
    if (e.module != module || (module != 1 && (chain == 1) != (e.chain == 1))) continue;
    Radio(Layout(), e.chainButton)->SetChecked(true);
    Radio(Layout(), e.moduleButton)->SetChecked(true);
    return;
  }
}

namespace {

const char* const kPatches[5] = {"TunerStompsPatchButton", "StompsAmpsPatchButton",
                                 "AmpsCabsPatchButton", "CabsRacksPatchButton",
                                 "RacksOutputPatchButton"};
// One patch state for each name in kPatches, in the same order, and whether each link is drawn.
struct Routing {
  unsigned states[5];
  bool stompsLink, racksLink;
};
// Indexed by preset number; preset 6, for example, hides the stomps link and shows the racks link.
const Routing kRoutings[8] = {
    {{0, 3, 1, 1, 1}, true, true},   {{2, 0, 0, 0, 2}, false, false},
    {{0, 3, 4, 6, 1}, true, true},   {{0, 5, 0, 6, 1}, true, true},
    {{2, 6, 4, 0, 2}, false, false}, {{2, 0, 0, 8, 2}, false, false},
    {{2, 8, 0, 6, 1}, false, true},  {{2, 6, 1, 1, 1}, false, true},
};

}  // namespace

ChainEditor::ChainEditor(Main* main, Widget* parent) : Panel(main, parent, "ChainEditor.xml") {
  for (int i = 0; i < 5; ++i) patches_[i] = Layout().GetMultiStateButton(kPatches[i]);
  stompsLink_ = Layout().GetWidget("StompsLink");
  racksLink_ = Layout().GetWidget("RacksLink");
  Parameter& preset = GetDocumentMain().GetChain().Preset;
  Track(preset.Changed(), [this](Parameter* p) { OnPresetChanged(p); });
  // Must come after the patches and links are looked up, because the handler uses them without a
  // null test.
  OnPresetChanged(&preset);
}

// A preset outside the table's 0 to 7 keeps the last picture instead of reading past the end.
void ChainEditor::OnPresetChanged(Parameter* preset) {
  const int p = static_cast<int>(preset->GetValue());
  if (p < 0 || p > 7) return;
  const Routing& r = kRoutings[p];
  for (int i = 0; i < 5; ++i) patches_[i]->SetState(r.states[i]);
  r.stompsLink ? stompsLink_->Show() : stompsLink_->Hide();
  r.racksLink ? racksLink_->Show() : racksLink_->Hide();
}

ExampleChains::ExampleChains(Main* main, Widget* parent)
    : Panel(main, parent, "ExampleChains.xml"), preset_(GetDocumentMain().GetChain().Preset) {
  W::RadioGroup* group = Layout().GetRadioGroup("ExampleGroup");
  if (group == nullptr) throw std::runtime_error("Widget not found");
  Track(group->SelectionChanged,
        [this](W::RadioGroup*, W::RadioButton* button) { OnExampleSelected(button); });
  Track(Layout().GetButton("UpButton")->Clicked,
        [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) { OnPrevious(); });
  Track(Layout().GetButton("DownButton")->Clicked,
        [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) { OnNext(); });
  // Button names count from 1 and presets from 0, so preset 0 is Ex1RadioButton. The array has to
  // be filled before the OnPresetChanged call below indexes it.
  for (int n = 0; n < 8; ++n)
    examples_[n] = Radio(Layout(), "Ex" + std::to_string(n + 1) + "RadioButton");
  Track(preset_.Changed(), [this](Parameter* p) { OnPresetChanged(p); });
  OnPresetChanged(&preset_);
}

// Ignores changes signalled while OnExampleSelected is writing the preset, since the clicked
// button already shows the choice.
void ExampleChains::OnPresetChanged(Parameter* preset) {
  if (updating_) return;
  const int p = static_cast<int>(preset->GetValue());
  if (p >= 0 && p < 8) examples_[p]->SetChecked(true);
}

void ExampleChains::OnExampleSelected(W::RadioButton* button) {
  if (button == nullptr) return;
  updating_ = true;
  const int v = button->GetValue();
  // Button values are one above the preset. With preset 2, button 3 writes nothing, which ends the
  // round trip when OnPresetChanged itself checked the button; button 4 writes 3.
  if (static_cast<float>(v) != preset_.GetValue() + 1.0f)
    preset_.SetValue(static_cast<float>(v - 1), true);
  updating_ = false;
}

// Steps back with wrap-around, 0 to 7. updating_ is not set here, so the change signal moves the
// checked button along.
void ExampleChains::OnPrevious() {
  const int p = static_cast<int>(preset_.GetValue());
  preset_.SetValue(static_cast<float>(p == 0 ? 7 : p - 1), true);
}

void ExampleChains::OnNext() {
  const int p = static_cast<int>(preset_.GetValue());
  preset_.SetValue(static_cast<float>(p == 7 ? 0 : p + 1), true);
}

}  // namespace Vosk::VL2SPM::GUI
