#pragma once
// The panels of the engine's editor. Every panel is a view of the document built from one
// layout; the widgets a panel looks up by name must be in its layout with the right class, or
// its constructor throws std::runtime_error ("Widget not found", "Wrong widget class") and the
// code that built it goes on without it.
//
// Threads: panels are built, updated and destroyed on the editor's thread; their adapters'
// refreshes run on the thread that changed a Parameter and only mark widgets for repainting.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/document/Document.h"
#include "engine/document/Sections.h"
#include "engine/document/gui/UnitGUI.h"

namespace Vosk::VL2SPM::GUI {

class Main;
using Widget = Application::GUI::Widget;
using Parameter = Application::DocView::Parameter;
namespace W = Application::Widgets;

class Panel : public Application::DocView::UnitGUI {
 public:
  Panel(Main* main, Widget* parent, const std::string& layoutName);
  ~Panel() override;
  // Periodic refresh on the editor timer; reads the document, never writes it.
  virtual void Update() {}
  // Hands the panel to the editor, which deletes it after the current window event.
  void Release();
  Document::Main& GetDocumentMain() const;

 protected:
  Main* main_;
};

class Module : public Panel {
 public:
  Module(Document::ChainID chain, Document::ModuleID module, Main* main, Widget* parent,
         const std::string& layoutName);
  Document::ChainID GetChain() const { return chain_; }
  Document::ModuleID GetModule() const { return module_; }

 protected:
  // Up and down step buttons, a label, a pop-up menu and the button that opens it, over one
  // list Parameter.
  void AddModelSelector(Parameter& parameter, const std::string& prefix,
                        const std::vector<std::string>& labels);

 private:
  Document::ChainID chain_;
  Document::ModuleID module_;
};

// The click handler of every model button: shows the menu stored as the button's user data.
void ShowModelMenu(W::AbstractButton* button);

class SelectedValue : public Panel {
 public:
  SelectedValue(Main* main, Widget* parent);
  void Clear();
  void WatchModule(Document::Module& module);
  W::StaticText* GetText() const { return text_; }

 private:
  W::StaticText* text_;
};

// The build code of a compiler date ("Mmm dd yyyy"): the year's last digit, the month's letter
// ("A" January to "L" December, "M" for none) and the day in two digits: "Jul  2 2008" -> "8G02".
std::string BuildCode(const char* date);
// The day this library was compiled, as the compiler writes it ("Dec 15 2026"); tests compare
// against it rather than their own compile day, which a compiler cache can make differ.
const char* BuildDate();

// Pages through the info pages of its layout; closes after the last.
class Info : public Panel {
 public:
  Info(Main* main, Widget* parent);
  void OnButton();
  Application::DocView::Signal<void()> close;
};

// The four engine switches; written only when saved.
class Preferences : public Panel {
 public:
  Preferences(Main* main, Widget* parent);
  void OnSave();
  void OnClose();
  Application::DocView::Signal<void()> close;

 private:
  struct Switch {
    W::CheckBox* box;
    Parameter* parameter;
  };
  std::vector<Switch> switches_;
};

// The info and preferences buttons; at most one panel of each kind is open, and a second click
// brings it forward.
class MiscButtons : public Panel {
 public:
  MiscButtons(Main* main, Widget* parent);
  ~MiscButtons() override;
  void OnInfo();
  void OnPreferences();
  Info* GetInfo() const { return info_; }
  Preferences* GetPreferences() const { return preferences_; }

 private:
  Info* info_ = nullptr;
  Preferences* preferences_ = nullptr;
};

// The meters' law: a level in dB onto the meter's scale, 0 dB to 0, -6 dB to -30, -60 dB to -60,
// so the loud end of the range takes most of the travel.
float MeterDisplay(float dB);

// Signed whole cents, sign first, zero-filled to three characters: "+07", "-12", "+00".
std::string CentsText(float cents);

class Input : public Panel {
 public:
  Input(Main* main, Widget* parent, W::StaticText* readout);
  void Update() override;

 private:
  Document::Input& input_;
  W::Knob* meter_;
  W::CheckBox* gateLed_;
};

class Output : public Panel {
 public:
  Output(Main* main, Widget* parent, W::StaticText* readout);
  void Update() override;
  void OnSelection(int chain, int module);
  void OnClipReset();

 private:
  Document::Output& output_;
  W::StaticText* readout_;
  W::Knob* meter_ = nullptr;
  W::CheckBox* clipLed_ = nullptr;
  Application::DocView::Adapter* volumeKnob_ = nullptr;
  Application::DocView::Adapter* volumeText_ = nullptr;
  Application::DocView::Adapter* panKnob_ = nullptr;
  Application::DocView::Adapter* panText_ = nullptr;
};

// The lower strip's small tuner read-out. Its strip glides toward the cents at a fixed rate,
// timed by a monotonic clock (the process's CPU time would make the glide crawl).
class MiniTuner : public Panel {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  MiniTuner(Main* main, Widget* parent, Clock clock = {});
  void Update() override;
  float GetShownValue() const { return shown_; }

 private:
  double Now() const;

  Clock clock_;
  Document::TunerModule& tuner_;
  W::Knob* light_;
  W::StaticText* note_;
  W::CheckBox* pointer_;
  float shown_ = 0.0f, rate_ = 0.0f;
  double lastTick_ = 0.0;
};

class LowerPanel : public Panel {
 public:
  LowerPanel(Main* main, Widget* parent);
  ~LowerPanel() override;
  void Update() override;
  void UpdateNavigation(int module);
  W::StaticText* GetSelectedValueText() const;
  Input* GetInput() const { return input_; }
  Output* GetOutput() const { return output_; }
  MiniTuner* GetMiniTuner() const { return miniTuner_; }
  MiscButtons* GetMiscButtons() const { return miscButtons_; }

 private:
  void DeleteSubPanels();

  Input* input_ = nullptr;
  Output* output_ = nullptr;
  SelectedValue* selectedValue_ = nullptr;
  MiscButtons* miscButtons_ = nullptr;
  MiniTuner* miniTuner_ = nullptr;
  W::PushButton* left_[5] = {};
  W::PushButton* right_[5] = {};
};

class GeneralBypassMute : public Panel {
 public:
  GeneralBypassMute(Main* main, Widget* parent);
  void OnSelection(int chain, int module);

 private:
  Application::DocView::Adapter* bypass_ = nullptr;
  Application::DocView::Adapter* mute_ = nullptr;
};

// Radio buttons choosing the module panel: tuner, or a section of chain A or B.
class ChainNavigator : public Panel {
 public:
  ChainNavigator(Main* main, Widget* parent);
  void OnSelection(int chain, int module);

 private:
  W::RadioGroup* Group(const char* name) const;
};

// Draws the routing of the two chains with patch cables and links; display only.
class ChainEditor : public Panel {
 public:
  ChainEditor(Main* main, Widget* parent);
  void OnPresetChanged(Parameter* preset);

 private:
  W::MultiStateButton* patches_[5];
  Widget* stompsLink_;
  Widget* racksLink_;
};

// Chooses one of the eight routings (the chain's "Preset").
class ExampleChains : public Panel {
 public:
  ExampleChains(Main* main, Widget* parent);
  void OnPresetChanged(Parameter* preset);
  void OnExampleSelected(W::RadioButton* button);
  void OnPrevious();
  void OnNext();

 private:
  Parameter& preset_;
  W::RadioButton* examples_[8];
  bool updating_ = false;
};

class Preset;

class UpperPanel : public Panel {
 public:
  UpperPanel(Main* main, Widget* parent);
  ~UpperPanel() override;
  Preset* GetPreset() const { return preset_; }
  ChainNavigator* GetNavigator() const { return chainNavigator_; }
  ChainEditor* GetChainEditor() const { return chainEditor_; }
  ExampleChains* GetExampleChains() const { return exampleChains_; }

 private:
  void DeleteSubPanels();

  ExampleChains* exampleChains_ = nullptr;
  ChainEditor* chainEditor_ = nullptr;
  ChainNavigator* chainNavigator_ = nullptr;
  GeneralBypassMute* bypassMute_ = nullptr;
  Preset* preset_ = nullptr;
};

class TunerModule : public Module {
 public:
  TunerModule(Main* main, Widget* root);
  void Update() override;
  void ShowReference();
  void OnReferenceEntered();
  void OnReferenceCancelled();
  void OnReferenceFocus();

 private:
  Document::TunerModule& tuner_;
  W::Knob* light_;
  W::StaticText* note_;
  W::StaticText* cents_;
  W::EditText* reference_;
  W::CheckBox* lamps_[3];
};

class AmpModule : public Module {
 public:
  AmpModule(Document::ChainID chain, Main* main, Widget* root);
  void Update() override;
  W::Knob* GetMeter() const { return meter_; }

 private:
  W::Knob* meter_;
  Document::AmpModule& doc_;
};

class CabModule : public Module {
 public:
  CabModule(Document::ChainID chain, Main* main, Widget* root);
  void UpdatePictures();

 private:
  Document::CabModule& doc_;
  W::MultiStateButton* speaker_;
  W::MultiStateButton* mic_;
};

// A module panel of slots, each with a model selector whose menu groups the models by category,
// and an area showing the chosen model's panel.
class SlotModule : public Module {
 public:
  struct Model {
    const char* name;
    const char* category;  // null for "Empty"
    const char* layout;    // null when the model has a panel class of its own or none
  };
  ~SlotModule() override;
  void Update() override;
  Panel* GetSlotPanel(int slot) const { return panels_[static_cast<std::size_t>(slot)]; }
  Widget* GetSlotArea(int slot) const { return areas_[static_cast<std::size_t>(slot)]; }

 protected:
  SlotModule(Document::ChainID chain, Document::ModuleID module, Main* main, Widget* root,
             const std::string& layoutName, int slots);
  void BuildSlotSelector(Parameter& choice, int slot, const std::vector<Model>& models,
                         const std::vector<const char*>& categories);
  virtual void BuildSlot(int slot, Parameter* choice) = 0;
  void ReleaseSlot(int slot);
  // Builds a plain panel of the model's layout into the slot's area; an error leaves it empty.
  void BuildLayoutPanel(int slot, const std::vector<Model>& models, int m);

  std::vector<Panel*> panels_;
  std::vector<Widget*> areas_;
};

class StompModule : public SlotModule {
 public:
  StompModule(Document::ChainID chain, Main* main, Widget* root);
  static const std::vector<Model>& Models();

 private:
  void BuildSlot(int slot, Parameter* choice) override;
};

class StompBox : public Panel {
 public:
  StompBox(Document::ChainID chain, int slot, Main* main, Widget* area,
           const std::string& layoutName);

 protected:
  Document::Module& stomp_;
  int slot_;
};

class StompOverdrive : public StompBox {
 public:
  StompOverdrive(Document::ChainID chain, int slot, Main* main, Widget* area);
};

class StompWah : public StompBox {
 public:
  StompWah(Document::ChainID chain, int slot, Main* main, Widget* area);
  W::MultiStateButton* GetModeSwitch() const { return modeSwitch_; }

 private:
  void FollowDocument();
  void OnModeSwitch(int state);

  Document::StompWah& wah_;
  W::MultiStateButton* modeSwitch_;
  bool fromSwitch_ = false, fromDocument_ = false;
};

class RackModule : public SlotModule {
 public:
  RackModule(Document::ChainID chain, Main* main, Widget* root);
  void Update() override;
  static const std::vector<Model>& Models();
  W::Knob* GetMeter(int slot) const { return meters_[static_cast<std::size_t>(slot)]; }

 private:
  void BuildSlot(int slot, Parameter* choice) override;

  Document::RackModule& rack_;
  std::vector<W::Knob*> meters_;
};

// The layout file for a chain's preamp model and cabinet model.
std::string AmpLayoutFile(int preAmpModel);
std::string CabLayoutFile(int cabinetModel);
const std::vector<std::string>& PreAmpModelLabels();
const std::vector<std::string>& EqModelLabels();
const std::vector<std::string>& PowerAmpModelLabels();
const std::vector<std::string>& CabinetModelLabels();
const std::vector<std::string>& MicModelLabels();

struct CabPictures {
  unsigned speakerState;
  unsigned micState;
  int micX, micY;
};
CabPictures CabPicturesFor(int cabinetModel, int micModel, bool micAxis, bool micDist);

}  // namespace Vosk::VL2SPM::GUI
