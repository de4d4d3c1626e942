#pragma once
// The panels of the engine's editor. Every panel is a view of the document built from one
// layout; the widgets a panel looks up by name must be in its layout with the right class, or
// its constructor throws std::runtime_error ("Widget not found", "Wrong widget class") and the
// code that built it goes on without it.
//
// Threads: panels are built, updated and destroyed on the editor's thread; their adapters'
// refreshes run on the thread that changed a Parameter and only mark widgets for repainting.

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

class MiscButtons : public Panel {
 public:
  MiscButtons(Main* main, Widget* parent);
  int InfoRequests() const { return infoRequests_; }
  int PreferencesRequests() const { return preferencesRequests_; }

 private:
  // The info and preferences panels come with the dialogs; until then the clicks are counted.
  int infoRequests_ = 0, preferencesRequests_ = 0;
};

// Panels of the lower strip whose controls arrive with the input, output and tuner editor:
// today they show their layout only.
class StripPanel : public Panel {
 public:
  using Panel::Panel;
};

class LowerPanel : public Panel {
 public:
  LowerPanel(Main* main, Widget* parent);
  ~LowerPanel() override;
  void Update() override;
  void UpdateNavigation(int module);
  W::StaticText* GetSelectedValueText() const;

 private:
  void DeleteSubPanels();

  StripPanel* input_ = nullptr;
  StripPanel* output_ = nullptr;
  SelectedValue* selectedValue_ = nullptr;
  MiscButtons* miscButtons_ = nullptr;
  StripPanel* miniTuner_ = nullptr;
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

class UpperPanel : public Panel {
 public:
  UpperPanel(Main* main, Widget* parent);
  ~UpperPanel() override;

 private:
  GeneralBypassMute* bypassMute_ = nullptr;
};

class TunerModule : public Module {
 public:
  TunerModule(Main* main, Widget* root);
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

class StompModule : public Module {
 public:
  StompModule(Document::ChainID chain, Main* main, Widget* root);
};

class RackModule : public Module {
 public:
  RackModule(Document::ChainID chain, Main* main, Widget* root);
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
