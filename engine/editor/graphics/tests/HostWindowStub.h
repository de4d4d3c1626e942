// The host's side of a plug-in editor test: a window that only parents the editor's own and
// ignores every event, as a host's frame does while the editor has the focus.
#pragma once

#include "engine/editor/graphics/Window.h"

namespace Vosk::Application::Graphics::Testing {

struct HostWindowStub : Window::Callback {
  void Attach(Window*) override {}
  void Detach(Window*) override {}
  void OnPaint(Painter*, const BasicRect<int>&) override {}
  void OnMouseMove(const BasicPoint<int>&, int) override {}
  void OnMouseDown(const BasicPoint<int>&, int, int) override {}
  void OnMouseUp(const BasicPoint<int>&, int, int) override {}
  void OnKey(KeyboardButtons, char, int) override {}
  void OnTimer() override {}
  void OnFocusLost() override {}
  void BeginUpdate() override {}
  void EndUpdate() override {}
};

}  // namespace Vosk::Application::Graphics::Testing
