// The top of an editor's widget tree: as large as the editor, it owns the widget manager.
#pragma once

#include "engine/editor/widgets/Widget.h"

namespace Vosk::Application::Widgets {

using GUI::BasicPoint;
using GUI::BasicRect;
using GUI::Bitmap;
using GUI::Painter;
using GUI::Widget;

class Root : public Widget {
 public:
  explicit Root(const BasicPoint<int>& size);
  ~Root() override;
  GUI::WidgetManager* Manager() const { return GetManager(); }

 private:
  GUI::WidgetManager* owned_;
};

}  // namespace Vosk::Application::Widgets
