// A root of the editor's size over a headless window, and helpers to drive it as the window
// would: every event framed and followed by the end-of-update deletions.
#pragma once

#include <memory>
#include <string>

#include "engine/editor/graphics/Window.h"
#include "engine/editor/widgets/Root.h"

namespace Vosk::Application::Widgets::Test {

struct Editor {
  Editor() : root(std::make_unique<Root>(BasicPoint<int>(851, 510))) {
    window = Graphics::Window::CreateHeadless(root->Manager(), {0, 0, 851, 510}, nullptr);
    input = std::make_unique<Graphics::HeadlessWindow>(*window);
  }
  ~Editor() {
    input.reset();
    window.reset();
  }
  void Click(BasicPoint<int> p, int button = 1, int mods = 0) {
    input->MouseDown(p, button, mods | button);
    input->MouseUp(p, button, mods);
  }
  GUI::WidgetManager& Manager() { return *root->Manager(); }
  std::uint32_t Pixel(int x, int y) const { return window->Pixels()[y * 851 + x]; }

  std::unique_ptr<Root> root;
  std::unique_ptr<Graphics::Window> window;
  std::unique_ptr<Graphics::HeadlessWindow> input;
};

inline std::string DataDir() {
  return std::string(LM_SOURCE_DIR) + "/engine/editor/widgets/tests/data";
}

}  // namespace Vosk::Application::Widgets::Test
