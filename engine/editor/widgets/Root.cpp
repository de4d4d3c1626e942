#include "engine/editor/widgets/Root.h"

namespace Vosk::Application::Widgets {

Root::Root(const BasicPoint<int>& size)
    : Widget(nullptr, {0, 0, size.x, size.y}, new GUI::WidgetManager), owned_(GetManager()) {
  owned_->SetRoot(this);
}

// The manager goes first, so the tree's own destruction reaches no manager.
Root::~Root() { delete owned_; }

}  // namespace Vosk::Application::Widgets
