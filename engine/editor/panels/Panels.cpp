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

void ShowModelMenu(W::AbstractButton* button) {
  if (auto* menu = static_cast<W::Menu*>(button->GetUserData())) menu->Show();
}

void Module::AddModelSelector(Parameter& parameter, const std::string& prefix,
                              const std::vector<std::string>& labels) {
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
  button->SetUserData(menu);
  Track(button->Clicked,
        [](W::AbstractButton* b, const Application::GUI::BasicPoint<int>&) { ShowModelMenu(b); });
}

SelectedValue::SelectedValue(Main* main, Widget* parent)
    : Panel(main, parent, "SelectedValue.xml"), text_(Layout().GetStaticText("Text")) {
  Document::Main& doc = GetDocumentMain();
  Track(doc.AfterLoad(), [this] { Clear(); });
  for (int module = Document::ModuleStomp; module <= Document::ModuleRack; ++module)
    for (int chain : {1, 2}) WatchModule(doc.GetModule(chain, module));
}

void SelectedValue::Clear() { text_->SetText(std::string()); }

void SelectedValue::WatchModule(Document::Module& module) {
  Track(module.AfterLoad(), [this] { Clear(); });
}

MiscButtons::MiscButtons(Main* main, Widget* parent) : Panel(main, parent, "MiscButtons.xml") {
  Track(Layout().GetButton("IButton")->Clicked,
        [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) { ++infoRequests_; });
  Track(Layout().GetButton("PrefButton")->Clicked,
        [this](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) {
          ++preferencesRequests_;
        });
}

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
    DeleteSubPanels();
    throw;
  }
  for (int i = 0; i < 5; ++i) {
    for (W::PushButton* button : {left_[i], right_[i]})
      Track(button->Clicked,
            [main, i](W::AbstractButton*, const Application::GUI::BasicPoint<int>&) {
              main->ShowModule(i + 1);
            });
  }
  UpdateNavigation(main->GetSelectedModule());
}

LowerPanel::~LowerPanel() { DeleteSubPanels(); }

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

void LowerPanel::UpdateNavigation(int module) {
  // The previous and next module, wrapping from the rack to the tuner.
  int left = -1, right = -1;
  if (module >= 1 && module <= 5) {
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
    Widget* chainArea = Layout().GetWidget("ChainArea");
    chainEditor_ = new ChainEditor(main, chainArea);
    chainNavigator_ = new ChainNavigator(main, chainArea);
    bypassMute_ = new GeneralBypassMute(main, Layout().GetWidget("BypassMuteArea"));
  } catch (...) {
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
