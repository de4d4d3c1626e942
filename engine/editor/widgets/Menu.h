// The editor's pop-up menu, drawn inside the editor window: a list of text items with values,
// check dots and submenus, scrolling when taller than the root. A shown menu is top-most and
// holds the mouse capture until it closes; a submenu takes the capture over while it is open.
#pragma once

#include <string>
#include <vector>

#include "engine/editor/graphics/Bitmap.h"
#include "engine/editor/widgets/Root.h"

namespace Vosk::Application::Widgets {

class Menu : public Widget {
 public:
  struct Item {
    std::string text;
    int value = 0;
    Menu* submenu = nullptr;
    bool checked = false;
    BasicRect<int> rect;
    std::uint32_t colour = 0xFF000000u;
  };

  Menu(Widget* parent, const BasicPoint<int>& position, const Graphics::BitmapFont* font,
       std::uint32_t colour);

  void AddItem(const std::string& text, std::uint32_t colour, int value, Menu* submenu,
               bool checked);
  void AddItem(const std::string& text, int value, Menu* submenu, bool checked);
  Menu* CreateSubMenu();
  void Clear();
  void Show() override;
  void Hide() override;
  void Destroy() override;

  const std::vector<Item>& Items() const { return items_; }
  int Highlighted() const { return highlighted_; }
  int FirstVisible() const { return firstVisible_; }
  bool Scrolling() const { return scrolling_; }
  Menu* OpenSubmenu() const { return openSubmenu_; }

  GUI::Signal<void(Menu*, int)> Selection;

 private:
  void Measure();
  void Place();
  BasicRect<int> ItemRect(int index) const;
  void OnPaint(Painter* painter);
  void OnMouseMove(const BasicPoint<int>& point);
  void OnMouseDown(const BasicPoint<int>& point);
  void OnMouseUp(const BasicPoint<int>& point);
  void CloseOpenSubmenu();
  void CloseChain();
  bool Inside(const BasicPoint<int>& p) const;

  const Graphics::BitmapFont* font_;
  std::uint32_t colour_;
  Menu* parentMenu_ = nullptr;
  std::vector<Item> items_;
  int contentW_ = 0, contentH_ = 0;
  int highlighted_ = -1;
  BasicRect<int> openItemRect_;
  bool scrolling_ = false;
  int firstVisible_ = 0;
  Menu* openSubmenu_ = nullptr;
};

}  // namespace Vosk::Application::Widgets
