/*
 * Builds the strips above and below the module view, the small pop-ups opened from the lower one,
 * and the base classes that tie a panel to the editor and to one module of one chain. Constructors
 * look up widgets by name, then connect signals through Track or bind widgets to document
 * Parameters. The two strips own their sub-panels through plain pointers and delete them in a
 * helper shared by the destructor and the failure path of the constructor. Selection changes
 * arrive through Main's selectionChanged signal, and the navigation buttons send their requests
 * back through Main::ShowModule. A pop-up ends by raising its close signal, on which its opener
 * forgets it and releases it.
 */
#include "engine/editor/panels/Panels.h"

#include "engine/editor/panels/Main.h"
#include "engine/editor/panels/Presets.h"

namespace Vosk::VL2SPM::GUI {

Panel::Panel(Main* main, Widget* parent, const std::string& layoutName)
    : UnitGUI(parent, main->GetResources(), layoutName), main_(main) {}

Panel::~Panel() = default;

void Panel::Release() { main_->DeleteLater(this); }

Document::Main& Panel::GetDocumentMain() const { return *main_->GetDocument(); }

Module::Module(Document::ChainID chain, Document::ModuleID module, Main* main, Widget* parent,
               const std::string& layoutName)
    : Panel(main, parent, layoutName), chain_(chain), module_(module) {}

// The user data must be a W::Menu or null, because the cast is unchecked. A button without a menu
// ignores the click.
void ShowModelMenu(W::AbstractButton* button) {
  if (auto* menu = static_cast<W::Menu*>(button->GetUserData())) menu->Show();
}

// The position of a label in `labels` is the Parameter value it stands for, both in the label text
// and in the menu, so reordering the vector changes what a stored value shows. The layout must
// hold UpButton, DownButton, ModelLabel, Menu and ModelButton, each with the prefix in front.
void Module::AddModelSelector(Parameter& parameter, const std::string& prefix,
                              const std::vector<std::string>& labels) {
  // Up steps by -1 because the first model has value 0: moving up the list lowers the value.
  BindButtonInc(prefix + "UpButton", parameter, -1.0f);
  BindButtonInc(prefix + "DownButton", parameter, 1.0f);
  std::map<int, std::string> texts;
  for (std::size_t i = 0; i < labels.size(); ++i) texts[static_cast<int>(i)] = labels[i];
  BindStaticText(prefix + "ModelLabel", parameter, texts);
  W::Menu* menu = Layout().GetMenu(prefix + "Menu");
  W::AbstractButton* button = Layout().GetButton(prefix + "ModelButton");
  for (std::size_t i = 0; i < labels.size(); ++i)
    menu->AddItem(labels[i], static_cast<int>(i), nullptr, false);
  BindMenu(prefix + "Menu", parameter);
  // ShowModelMenu gets no other context than the button, so the menu travels with it as user data.
  button->SetUserData(menu);
  Track(button->Clicked,
        [](W::AbstractButton* b, const Application::GUI::BasicPoint<int>&) { ShowModelMenu(b); });
}

SelectedValue::SelectedValue(Main* main, Widget* parent)
    : Panel(main, parent, "SelectedValue.xml"), text_(Layout().GetStaticText("Text")) {
  Document::Main& doc = GetDocumentMain();
  Track(doc.AfterLoad(), [this] { Clear(); });
  // Loading a section replaces the values behind the text, so the sections from stomp to rack of
  // both chains clear it, as does loading the whole document.
  for (int module = Document::ModuleStomp; module <= Document::ModuleRack; ++module)
    for (int chain : {1, 2}) WatchModule(doc.GetModule(chain, module));
}

void SelectedValue::Clear() { text_->SetText(std::string()); }

void SelectedValue::WatchModule(Document::Module& module) {
  Track(module.AfterLoad(), [this] { Clear(); });
}

MiscButtons::MiscButtons(Main* main, Widget* parent) : Panel(main, parent, "MiscButtons.xml") {
  Track(Layout().GetButton("IButton")->Clicked,
        [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) { OnInfo(); });
  Track(Layout().GetButton("PrefButton")->Clicked,
        [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) { OnPreferences(); });
}

MiscButtons::~MiscButtons() {
  // Deleted with the lower panel, never inside one of the pop-ups' own handlers.
  delete info_;
  delete preferences_;
}

namespace {

// Opens the pop-up of type P under the editor's root, or brings the open one forward; its close
// signal hands it to the editor to delete after the event.
template <typename P>
void MiscOpen(Main* main, P*& open) {
  // `open` is the caller's own pointer and doubles as the "already open" flag: non-null means the
  // pop-up exists and only has to be raised.
  if (open != nullptr) {
    open->Layout().GetWidget("PanelRoot")->Raise();
    return;
  }
  // A layout that lacks a widget makes the constructor throw. The pointer then stays null, so the
  // click has no effect and the next one tries again.
  try {
    open = new P(main, main->GetRoot());
  } catch (const std::runtime_error&) {
    open = nullptr;
    return;
  }
  P* panel = open;
  // The pointer is cleared before the release, so the next click builds a new pop-up and
  // ~MiscButtons does not delete this one a second time. The comparison ignores a repeated close
  // from a pop-up that is already waiting to be deleted.
  panel->Track(panel->close, [&open, panel] {
    if (open != panel) return;
    open = nullptr;
    panel->Release();
  });
}

}  // namespace

void MiscButtons::OnInfo() { MiscOpen(main_, info_); }

void MiscButtons::OnPreferences() { MiscOpen(main_, preferences_); }

std::string BuildCode(const char* date) {
  static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string d(date);
  // Index 10, the last digit of the year, is the highest one read below, so a shorter text gets
  // the fixed code instead.
  if (d.size() < 11) return "0M00";
  char month = 'M';
  for (int i = 0; i < 12; ++i)
    if (d.compare(0, 3, months[i]) == 0) month = static_cast<char>('A' + i);
  std::string code;
  code += d[10];
  code += month;
  // The compiler pads a one-digit day with a space, which becomes a zero here. "Dec 15 2026" has
  // '1' at index 4 and gives "6L15".
  code += d[4] == ' ' ? '0' : d[4];
  code += d[5];
  return code;
}

const char* BuildDate() { return __DATE__; }

Info::Info(Main* main, Widget* parent) : Panel(main, parent, "Info.xml") {
  Layout()
      .GetStaticText("VersionText")
      ->SetText(std::string("2.1.2 build ") + BuildCode(BuildDate()));
  Track(Layout().GetButton("Button")->Clicked,
        [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) { OnButton(); });
}

// States count from 0. With three pages, clicks move from 0 to 1 to 2, and the click on page 2
// finds next = 3, which is not below the count, and closes.
void Info::OnButton() {
  W::MultiStateButton* pages = Layout().GetMultiStateButton("PanelRoot");
  const unsigned next = pages->GetState() + 1;
  const unsigned count = pages->GetStateCount();
  if (next < count)
    pages->SetState(next);
  else
    close();
}

Preferences::Preferences(Main* main, Widget* parent) : Panel(main, parent, "Preferences.xml") {
  Document::Preferences& prefs = main->GetDocument()->GetPreferences();
  // Pairs each check box name with the Parameter it edits. The boxes are not bound to the
  // Parameters: they are filled once here, so closing without OnSave leaves the document
  // untouched.
  const std::pair<const char*, Parameter*> table[] = {
      {"PreAmpOversamplingCheckBox", &prefs.PreAmpOversampling},
      {"PWAmpOversamplingCheckBox", &prefs.PowerAmpOversampling},
      {"StompsOversamplingCheckBox", &prefs.StompsOversampling},
      {"DSMActiveCheckBox", &prefs.DSMActive}};
  for (const auto& [name, parameter] : table) {
    W::CheckBox* box = Layout().GetCheckBox(name);
    box->SetChecked(parameter->GetValue() != 0.0f);
    switches_.push_back({box, parameter});
  }
  Track(Layout().GetButton("SaveButton")->Clicked,
        [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) { OnSave(); });
  for (const char* name : {"CloseButton", "CancelButton"})
    Track(Layout().GetButton(name)->Clicked,
          [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) { OnClose(); });
}

void Preferences::OnSave() {
  for (const Switch& s : switches_) s.parameter->SetValue(s.box->IsChecked() ? 1.0f : 0.0f, true);
  // Raised last, after the values are written, because the handler set in MiscOpen gives this
  // panel up for deletion.
  close();
}

void Preferences::OnClose() { close(); }

namespace {

const char* const kLeftButtons[5] = {"ToTunerLeftButton", "ToStompLeftButton", "ToAmpLeftButton",
                                     "ToCabLeftButton", "ToRackLeftButton"};
const char* const kRightButtons[5] = {"ToTunerRightButton", "ToStompRightButton",
                                      "ToAmpRightButton", "ToCabRightButton", "ToRackRightButton"};

}  // namespace

LowerPanel::LowerPanel(Main* main, Widget* parent) : Panel(main, parent, "LowerPanel.xml") {
  Track(main->selectionChanged, [this](int, int module) { UpdateNavigation(module); });
  // Sub-panels live in areas of this panel's layout: when a later lookup fails they must go
  // with it, before the layout's widgets.
  try {
    // Built first because Input and Output receive its text widget as their read-out.
    selectedValue_ = new SelectedValue(main, Layout().GetWidget("SelectedValueArea"));
    input_ = new Input(main, Layout().GetWidget("InputArea"), selectedValue_->GetText());
    output_ = new Output(main, Layout().GetWidget("OutputArea"), selectedValue_->GetText());
    miscButtons_ = new MiscButtons(main, Layout().GetWidget("MiscButtonsArea"));
    miniTuner_ = new MiniTuner(main, Layout().GetWidget("MiniTunerArea"));
    for (int i = 0; i < 5; ++i) {
      left_[i] = Layout().GetPushButton(kLeftButtons[i]);
      right_[i] = Layout().GetPushButton(kRightButtons[i]);
    }
  } catch (...) {
    // A destructor does not run for an object whose constructor threw, so the sub-panels built so
    // far are deleted by hand. Those not yet built are still null.
    DeleteSubPanels();
    throw;
  }
  for (int i = 0; i < 5; ++i) {
    for (W::PushButton* button : {left_[i], right_[i]})
      Track(button->Clicked,
            [main, i](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) {
              // Array index i stands for module i + 1, from 1 for the tuner to 5 for the rack.
              main->ShowModule(i + 1);
            });
  }
  UpdateNavigation(main->GetSelectedModule());
}

LowerPanel::~LowerPanel() { DeleteSubPanels(); }

// Input and Output were given the text widget of selectedValue_, so it is deleted after them. The
// pointers are nulled because Update and GetSelectedValueText test them.
void LowerPanel::DeleteSubPanels() {
  delete input_;
  delete output_;
  delete miscButtons_;
  delete miniTuner_;
  delete selectedValue_;
  input_ = nullptr;
  output_ = nullptr;
  miniTuner_ = nullptr;
  miscButtons_ = nullptr;
  selectedValue_ = nullptr;
}

W::StaticText* LowerPanel::GetSelectedValueText() const {
  return selectedValue_ != nullptr ? selectedValue_->GetText() : nullptr;
}

void LowerPanel::Update() {
  if (input_ != nullptr) input_->Update();
  if (output_ != nullptr) output_->Update();
  if (miniTuner_ != nullptr) miniTuner_->Update();
}

// Leaves at most one left and one right button visible. A module outside 1 to 5, such as 0, hides
// all ten.
void LowerPanel::UpdateNavigation(int module) {
  // The previous and next module, wrapping from the rack to the tuner.
  int left = -1, right = -1;
  if (module >= 1 && module <= 5) {
    // Both results are array indexes, one less than the module number. Module 1 gives left 4
    // (rack) and right 1 (stomp); module 5 gives left 3 (cab) and right 0 (tuner). Adding 3 rather
    // than subtracting 2 keeps the operand of % from going negative.
    left = (module + 3) % 5;
    right = module % 5;
  }
  for (int i = 0; i < 5; ++i) {
    if (i != left) left_[i]->Hide();
    if (i != right) right_[i]->Hide();
  }
  if (left >= 0) left_[left]->Show();
  if (right >= 0) right_[right]->Show();
}

GeneralBypassMute::GeneralBypassMute(Main* main, Widget* parent)
    : Panel(main, parent, "GeneralBypassMute.xml") {
  Track(main->selectionChanged, [this](int chain, int module) { OnSelection(chain, module); });
  OnSelection(main->GetSelectedChain(), main->GetSelectedModule());
}

// The same two check boxes serve whichever module is selected, so the old adapters go first;
// otherwise a click would still reach the module selected before. Module 0 has nothing to bind and
// leaves both boxes unbound.
void GeneralBypassMute::OnSelection(int chain, int module) {
  RemoveAdapter(bypass_);
  RemoveAdapter(mute_);
  bypass_ = mute_ = nullptr;
  if (module == 0) return;
  Document::Module& doc = GetDocumentMain().GetModule(chain, module);
  bypass_ = BindCheckBox("BypassButton", doc.Bypass);
  mute_ = BindCheckBox("MuteButton", doc.Mute);
}

UpperPanel::UpperPanel(Main* main, Widget* parent) : Panel(main, parent, "UpperPanel.xml") {
  try {
    preset_ = new Preset(main, Layout().GetWidget("PresetArea"));
    exampleChains_ = new ExampleChains(main, Layout().GetWidget("ExampleChainsArea"));
    // The cable drawing and the radio buttons share one area, with the editor built before the
    // navigator.
    Widget* chainArea = Layout().GetWidget("ChainArea");
    chainEditor_ = new ChainEditor(main, chainArea);
    chainNavigator_ = new ChainNavigator(main, chainArea);
    bypassMute_ = new GeneralBypassMute(main, Layout().GetWidget("BypassMuteArea"));
  } catch (...) {
    // As in LowerPanel, the destructor will not run after a throw, so the finished sub-panels are
    // deleted here.
    DeleteSubPanels();
    throw;
  }
}

UpperPanel::~UpperPanel() { DeleteSubPanels(); }

void UpperPanel::DeleteSubPanels() {
  delete exampleChains_;
  delete chainEditor_;
  delete chainNavigator_;
  delete bypassMute_;
  delete preset_;
  preset_ = nullptr;
  exampleChains_ = nullptr;
  chainEditor_ = nullptr;
  chainNavigator_ = nullptr;
  bypassMute_ = nullptr;
}

}  // namespace Vosk::VL2SPM::GUI
