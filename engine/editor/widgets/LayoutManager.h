// Builds the widgets of one layout document (root element "Layout") under a parent widget,
// fetches the images and fonts its elements name, and keeps a map from element names to
// widgets for the panel code. Destroying it destroys the widgets and gives the images and fonts
// back to their caches.
//
// Layouts are resources anybody may edit: an element that would make a broken widget (a knob
// with no frames or an empty range, a slider with an empty range or no handle travel) is left
// out like an unknown tag, and numbers are read the same way whatever the process's locale.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/document/resources/Provider.h"
#include "engine/editor/widgets/Buttons.h"
#include "engine/editor/widgets/Controls.h"
#include "engine/editor/widgets/Menu.h"

class TiXmlDocument;
class TiXmlElement;

namespace Vosk::Application::Widgets {

class LayoutManager {
 public:
  LayoutManager(const TiXmlDocument* document, Widget* parent, Res::ImageCache* images,
                Res::FontCache* fonts);
  virtual ~LayoutManager();
  LayoutManager(const LayoutManager&) = delete;
  LayoutManager& operator=(const LayoutManager&) = delete;

  // Throw std::runtime_error "Widget not found" or "Wrong widget class".
  Widget* GetWidget(const std::string& name) const;
  AbstractButton* GetButton(const std::string& name) const { return Get<AbstractButton>(name); }
  PushButton* GetPushButton(const std::string& name) const { return Get<PushButton>(name); }
  CheckBox* GetCheckBox(const std::string& name) const { return Get<CheckBox>(name); }
  Slider* GetSlider(const std::string& name) const { return Get<Slider>(name); }
  Knob* GetKnob(const std::string& name) const { return Get<Knob>(name); }
  Menu* GetMenu(const std::string& name) const { return Get<Menu>(name); }
  MultiStateButton* GetMultiStateButton(const std::string& name) const {
    return Get<MultiStateButton>(name);
  }
  StaticText* GetStaticText(const std::string& name) const { return Get<StaticText>(name); }
  EditText* GetEditText(const std::string& name) const { return Get<EditText>(name); }
  RadioGroup* GetRadioGroup(const std::string& name) const;

  const Bitmap* GetImage(const char* name);
  const Graphics::BitmapFont* GetFont(const char* name);
  Widget* CreateWidget(const TiXmlElement* element, Widget* parent);

  const std::vector<Widget*>& TopLevel() const { return topLevel_; }
  const std::vector<Menu*>& Menus() const { return menus_; }

 private:
  template <typename T>
  T* Get(const std::string& name) const {
    T* typed = dynamic_cast<T*>(GetWidget(name));
    if (typed == nullptr) throw std::runtime_error("Wrong widget class");
    return typed;
  }
  Widget* Make(const TiXmlElement* e, const std::string& tag, Widget* parent);

  Widget* parent_;
  std::vector<Widget*> topLevel_;
  std::vector<Menu*> menus_;
  Res::ImageCache* images_;
  Res::FontCache* fonts_;
  std::map<std::string, Widget*> names_;
  std::map<std::string, RadioGroup*> radioGroups_;
  std::vector<const Bitmap*> acquiredImages_;
  std::vector<const Graphics::BitmapFont*> acquiredFonts_;
};

// atoi and atof as the C library reads them in the "C" locale.
int LayoutInt(const char* text);
double LayoutReal(const char* text);

}  // namespace Vosk::Application::Widgets
