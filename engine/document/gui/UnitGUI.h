#pragma once
// A view of the document built from one layout: its widgets come from the layout file, and
// widget adapters keep each widget and one Parameter in step. Controls write the user's changes
// back with notification; the Parameter's change signal brings every widget up to date.
//
// Threads: handlers run on the editor thread; Refresh runs on whatever thread changed the
// Parameter, under the document lock. Widget setters only store values and mark the widget for
// repainting, so a refresh from another thread reaches no window.

#include <map>
#include <memory>
#include <string>

#include "engine/document/UnitView.h"
#include "engine/document/resources/Provider.h"
#include "engine/editor/widgets/LayoutManager.h"

namespace Vosk::Application::DocView {

using Widgets::AbstractButton;
using Widgets::CheckBox;
using Widgets::Knob;
using Widgets::LayoutManager;
using Widgets::Menu;
using Widgets::Slider;
using Widgets::StaticText;

class AdapterGUI : public Adapter {
 public:
  explicit AdapterGUI(Parameter& parameter);

 protected:
  bool updatingParameter_ = false;
  bool refreshingWidget_ = false;
};

class AdapterStaticTextValue : public AdapterGUI {
 public:
  AdapterStaticTextValue(StaticText* text, Parameter& parameter, int decimals,
                         const std::string& unit);
  void Refresh() override;

 private:
  StaticText* text_;
  int decimals_;
  std::string unit_;
};

class AdapterStaticTextValuedB : public AdapterGUI {
 public:
  AdapterStaticTextValuedB(StaticText* text, Parameter& parameter, int decimals);
  void Refresh() override;

 private:
  StaticText* text_;
  int decimals_;
};

class AdapterStaticTextValuePan : public AdapterGUI {
 public:
  AdapterStaticTextValuePan(StaticText* text, Parameter& parameter, float scale, int decimals);
  void Refresh() override;

 private:
  StaticText* text_;
  float scale_;
  int decimals_;
};

class AdapterMenu : public AdapterGUI {
 public:
  AdapterMenu(Menu* menu, Parameter& parameter);

 private:
  void OnSelection(Menu* menu, int index);
  Menu* menu_;
};

class AdapterKnob : public AdapterGUI {
 public:
  AdapterKnob(Knob* knob, Parameter& parameter);
  void Refresh() override;

 private:
  void OnValue(float value);
  Knob* knob_;
};

class AdapterSlider : public AdapterGUI {
 public:
  AdapterSlider(Slider* slider, Parameter& parameter);
  void Refresh() override;

 private:
  void OnValue(float value);
  Slider* slider_;
};

class AdapterCheckBox : public AdapterGUI {
 public:
  AdapterCheckBox(CheckBox* box, Parameter& parameter);
  void Refresh() override;

 private:
  void OnToggled(bool checked);
  CheckBox* box_;
};

class AdapterButtonInc : public AdapterGUI {
 public:
  AdapterButtonInc(AbstractButton* button, Parameter& parameter, float step);

 private:
  AbstractButton* button_;
  float step_;
};

class AdapterStaticText : public AdapterGUI {
 public:
  AdapterStaticText(StaticText* text, Parameter& parameter,
                    const std::map<int, std::string>& texts);
  void Refresh() override;

 private:
  StaticText* text_;
  std::map<int, std::string> texts_;
};

// Fixed-point text of a value with exactly `decimals` digits, whatever the process's locale.
std::string FixedText(double value, int decimals);

class UnitGUI : public UnitView {
 public:
  // Without the layout document the view has no widgets; lookups then fail as for a missing
  // widget.
  UnitGUI(GUI::Widget* parent, Res::CachedProvider* provider, const std::string& layoutName);
  ~UnitGUI() override;

  // Each lookup throws std::runtime_error "Widget not found" or "Wrong widget class".
  AdapterKnob* BindKnob(const std::string& name, Parameter& parameter);
  AdapterSlider* BindSlider(const std::string& name, Parameter& parameter);
  AdapterCheckBox* BindCheckBox(const std::string& name, Parameter& parameter);
  AdapterButtonInc* BindButtonInc(const std::string& name, Parameter& parameter, float step);
  AdapterStaticText* BindStaticText(const std::string& name, Parameter& parameter,
                                    const std::map<int, std::string>& texts);
  AdapterMenu* BindMenu(const std::string& name, Parameter& parameter);
  AdapterMenu* AddMenuAdapter(Menu* menu, Parameter& parameter);
  AdapterStaticTextValue* AddStaticTextValue(StaticText* text, Parameter& parameter, int decimals,
                                             const std::string& unit);
  AdapterStaticTextValuedB* AddStaticTextValuedB(StaticText* text, Parameter& parameter,
                                                 int decimals);
  AdapterStaticTextValuePan* AddStaticTextValuePan(StaticText* text, Parameter& parameter,
                                                   float scale, int decimals);

  // The layout, or one that throws "Widget not found" for every name when the file was missing.
  LayoutManager& Layout() const;
  bool HasLayout() const { return layout_ != nullptr; }
  const std::string& GetLayoutName() const { return layoutName_; }
  Res::CachedProvider* GetProvider() const { return provider_; }

 private:
  template <typename A>
  A* Keep(A* adapter) {
    AddAdapter(adapter);
    return adapter;
  }

  Res::CachedProvider* provider_;
  std::string layoutName_;
  LayoutManager* layout_ = nullptr;
};

}  // namespace Vosk::Application::DocView
