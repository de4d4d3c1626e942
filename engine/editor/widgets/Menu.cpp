/*
 * Lays out, paints and drives a pop-up list whose submenus are siblings of the menu that opens
 * them, linked through parentMenu_ and openSubmenu_. Place() measures the rows and fits the box to
 * the root before Show() makes it visible. Pointer moves set highlighted_, which is a row index,
 * -1 for none, or -2 and -3 for the upper and lower scroll strips; painting and button release
 * both read it. An open submenu receives the pointer, so it also watches for moves back over its
 * ancestors and hands the capture to them.
 */
#include "engine/editor/widgets/Menu.h"

#include <algorithm>

namespace Vosk::Application::Widgets {

namespace {

constexpr std::uint32_t kFrameDark = 0xFF404040u, kFrameGrey = 0xFF808080u, kFace = 0xFFD4D0C8u,
                        kFrameLight = 0xFFFFFFFFu, kHighlight = 0xFF0A246Au,
                        kItemText = 0xFF000000u, kHighlightedText = 0xFFFFFFFFu;

enum Glyph { kRightArrow, kUpArrow, kDownArrow, kDot };

// Rows of set pixels as (row, first column, count) runs.
struct Run {
  int row, column, count;
};

// Glyph values index both this table and the one in GlyphOf(), so a new glyph must take the same
// place in each. A run {5, 4, 4} colours columns 4 to 7 of row 5.
Graphics::Bitmap MakeGlyph(Glyph glyph, std::uint32_t colour) {
  static const std::vector<Run> runs[4] = {
      {{2, 4, 1}, {3, 4, 2}, {4, 4, 3}, {5, 4, 4}, {6, 4, 3}, {7, 4, 2}, {8, 4, 1}},
      {{3, 4, 1}, {4, 3, 3}, {5, 2, 5}, {6, 1, 7}},
      {{3, 1, 7}, {4, 2, 5}, {5, 3, 3}, {6, 4, 1}},
      {{3, 4, 3}, {4, 3, 5}, {5, 3, 5}, {6, 3, 5}, {7, 4, 3}},
  };
  Graphics::Bitmap b(10, 10, 0, true);
  for (const Run& r : runs[glyph])
    for (int x = r.column; x < r.column + r.count; ++x) b.Row(r.row)[x] = colour;
  return b;
}

// The white set follows the four black ones, so a white kDot is entry 3 + 4 = 7.
const Graphics::Bitmap& GlyphOf(Glyph glyph, bool white) {
  static const Graphics::Bitmap glyphs[8] = {
      MakeGlyph(kRightArrow, 0xFF000000u), MakeGlyph(kUpArrow, 0xFF000000u),
      MakeGlyph(kDownArrow, 0xFF000000u),  MakeGlyph(kDot, 0xFF000000u),
      MakeGlyph(kRightArrow, 0xFFFFFFFFu), MakeGlyph(kUpArrow, 0xFFFFFFFFu),
      MakeGlyph(kDownArrow, 0xFFFFFFFFu),  MakeGlyph(kDot, 0xFFFFFFFFu)};
  return glyphs[glyph + (white ? 4 : 0)];
}

void DrawGlyph(Painter* p, Glyph g, bool white, int x, int y) {
  p->DrawBitmap(&GlyphOf(g, white), {x, y}, {0, 0, 10, 10});
}

}  // namespace

// Starts without a size, which Place() works out later, and is hidden explicitly because a Widget
// is born visible.
Menu::Menu(Widget* parent, const BasicPoint<int>& position, const Graphics::BitmapFont* font,
           std::uint32_t colour)
    : Widget(parent, {position.x, position.y, 0, 0}), font_(font), colour_(colour) {
  auto& e = GetEvents();
  Track(e.paint, [this](Widget*, Painter* p, const BasicRect<int>&) { OnPaint(p); });
  Track(e.mouseMove, [this](Widget*, const BasicPoint<int>& p, int) { OnMouseMove(p); });
  Track(e.mouseDown, [this](Widget*, const BasicPoint<int>& p, int, int) { OnMouseDown(p); });
  Track(e.mouseUp, [this](Widget*, const BasicPoint<int>& p, int, int) { OnMouseUp(p); });
  Widget::Hide();
}

// A hidden menu is laid out later by Show(); a visible one is placed again at once, which also
// scrolls it back to the first row.
void Menu::AddItem(const std::string& text, std::uint32_t colour, int value, Menu* submenu,
                   bool checked) {
  items_.push_back(Item{text, value, submenu, checked, {}, colour});
  if (IsVisible()) {
    Place();
    Invalidate();
  }
}

void Menu::AddItem(const std::string& text, int value, Menu* submenu, bool checked) {
  AddItem(text, kItemText, value, submenu, checked);
}

// The new menu shares this menu's parent instead of being its child, since children are clipped to
// their parent's bounds. Once passed to AddItem(), it is destroyed by Clear().
Menu* Menu::CreateSubMenu() { return new Menu(GetParent(), GetPosition(), font_, colour_); }

// Closes the open submenu while its pointer is still valid, then empties and destroys the
// submenus, deepest first. Widget::Destroy() is called directly because Clear() has already run
// for each of them.
void Menu::Clear() {
  if (openSubmenu_ != nullptr) CloseOpenSubmenu();
  for (Item& item : items_) {
    if (item.submenu == nullptr) continue;
    item.submenu->Clear();
    item.submenu->Widget::Destroy();
  }
  items_.clear();
}

// Place() comes first so that the menu appears at its final bounds. Raise() puts it above top-most
// siblings, such as the menu that opened it.
void Menu::Show() {
  Place();
  SetCapture();
  SetTopMost(true);
  Raise();
  highlighted_ = -1;
  Widget::Show();
}

void Menu::Hide() {
  if (openSubmenu_ != nullptr) CloseOpenSubmenu();
  Widget::Hide();
}

void Menu::Destroy() {
  Clear();
  Widget::Destroy();
}

// Needs an open submenu. Hiding it closes any deeper ones in turn.
void Menu::CloseOpenSubmenu() {
  Menu* sub = openSubmenu_;
  openSubmenu_ = nullptr;
  sub->Hide();
}

// Stacks the rows from y = 0 and gives them the width of the widest. Texts 40 and 25 wide and 10
// high give rows 70 wide at y = 0 and 13, and a content size of 75 by 31. The 30 extra pixels
// leave room for the dot and the arrow; without a font a row is 3 high.
void Menu::Measure() {
  contentW_ = contentH_ = 0;
  for (Item& item : items_) {
    const BasicPoint<int> size =
        font_ != nullptr ? font_->MeasureText(item.text, 0) : BasicPoint<int>();
    item.rect = {0, contentH_, 0, size.y + 3};
    contentW_ = std::max(contentW_, size.x + 30);
    contentH_ += size.y + 3;
  }
  for (Item& item : items_) item.rect.width = contentW_;
  contentW_ += 5;
  contentH_ += 5;
}

// Works in absolute coordinates: a menu passing the root's edge is shifted back, then shrunk if it
// still does not fit. In a root 200 wide, a 75-wide menu at x = 150 moves to x = 126.
void Menu::Place() {
  Measure();
  BasicPoint<int> at = GUI::WidgetManager::AbsolutePosition(this);
  const BasicPoint<int> root = GetRoot()->GetSize();
  int x = at.x, y = at.y, w = contentW_, h = contentH_;
  if (x < 0) x = 0;
  if (x + w > root.x) x = root.x - w + 1;
  if (x < 0) w += x, x = 0;
  if (y < 0) y = 0;
  if (y + h > root.y) y = root.y - h + 1;
  if (y < 0) h += y, y = 0;
  // A menu taller than the root has been cut to root.y + 1 by now, so this test still finds it:
  // 150 in a root of 100 gives y = -49 and h = 101.
  scrolling_ = h > root.y;
  firstVisible_ = 0;
  // Positions are relative to the parent, the root; any other parent shifts them back.
  const BasicPoint<int> parentAt = GetParent() != nullptr
                                       ? GUI::WidgetManager::AbsolutePosition(GetParent())
                                       : BasicPoint<int>();
  SetBounds({x - parentAt.x, y - parentAt.y, w, h});
}

// Converts a content rectangle to widget coordinates, with row firstVisible_ at the top of the
// list. When scrolling with 13-pixel rows and firstVisible_ = 2, row 3 lies at y = 39 + 10 - 26 =
// 23. The menu must not be empty.
BasicRect<int> Menu::ItemRect(int index) const {
  const int listX = 2, listY = scrolling_ ? 10 : 2;
  const BasicRect<int>& first = items_[std::size_t(firstVisible_)].rect;
  const BasicRect<int>& r = items_[std::size_t(index)].rect;
  return {r.x + listX - first.x, r.y + listY - first.y, r.width, r.height};
}

bool Menu::Inside(const BasicPoint<int>& p) const {
  return BasicRect<int>(0, 0, GetSize().x, GetSize().y).Contains(p);
}

void Menu::OnPaint(Painter* p) {
  const int w = GetSize().x, h = GetSize().y;
  p->DrawHLine(&kFace, {0, 0}, w - 1);
  p->DrawVLine(&kFace, {0, 0}, h - 1);
  p->DrawHLine(&kFrameDark, {0, h - 1}, w - 1);
  p->DrawVLine(&kFrameDark, {w - 1, 0}, h - 1);
  p->DrawHLine(&kFrameLight, {1, 1}, w - 3);
  p->DrawVLine(&kFrameLight, {1, 1}, h - 3);
  p->DrawHLine(&kFrameGrey, {1, h - 2}, w - 3);
  p->DrawVLine(&kFrameGrey, {w - 2, 1}, h - 2);
  p->BlendRect(&kFace, {2, 2, w - 4, h - 4});

  BasicRect<int> list(2, 2, w - 3, h - 3);
  if (scrolling_) {
    if (highlighted_ == -2) p->BlendRect(&kHighlight, {2, 2, w - 5, 10});
    if (highlighted_ == -3) p->BlendRect(&kHighlight, {2, h - 11, w - 5, 10});
    DrawGlyph(p, kUpArrow, false, (w - 3) / 2 - 5, 2);
    DrawGlyph(p, kDownArrow, false, (w - 3) / 2 - 5, h - 11);
    // Ends at h - 11, where the lower strip begins.
    list = {2, 10, w - 3, h - 21};
  }
  // ItemRect() reads the first visible item, so an empty menu must stop here.
  if (items_.empty()) return;
  // The manager sets the clip once per paint pass, so it must be put back for the widgets painted
  // after this one.
  const BasicRect<int> saved = p->GetClip();
  p->SetClip(list);
  for (int i = firstVisible_; i < int(items_.size()); ++i) {
    const BasicRect<int> r = ItemRect(i);
    if (r.y > list.y + list.height) break;
    const Item& item = items_[std::size_t(i)];
    const bool lit = i == highlighted_;
    if (lit) p->BlendRect(&kHighlight, r);
    p->DrawTextAt(font_, lit ? kHighlightedText : item.colour, item.text, {r.x + 15, r.y + 2}, 0);
    if (item.submenu != nullptr)
      DrawGlyph(p, kRightArrow, lit, r.x + r.width - 12, r.y + (r.height - 10) / 2 + 1);
    if (item.checked) DrawGlyph(p, kDot, lit, r.x + 2, r.y + (r.height - 10) / 2 + 1);
  }
  p->SetClip(saved);
}

void Menu::OnMouseMove(const BasicPoint<int>& point) {
  const int h = GetSize().y;
  if (Inside(point)) {
    // Moves only light a strip; the scrolling happens in OnMouseUp(), one row per release.
    if (scrolling_ && point.y < 10) {
      highlighted_ = -2;
      Invalidate();
      return;
    }
    if (scrolling_ && point.y > h - 11) {
      highlighted_ = -3;
      Invalidate();
      return;
    }
    for (int i = firstVisible_; i < int(items_.size()); ++i) {
      // Staying on the lit row leaves its submenu as it is.
      if (i == highlighted_) continue;
      const BasicRect<int> r = ItemRect(i);
      if (!r.Contains(point)) continue;
      if (openSubmenu_ != nullptr) CloseOpenSubmenu();
      highlighted_ = i;
      Menu* sub = items_[std::size_t(i)].submenu;
      if (sub != nullptr && !sub->items_.empty()) {
        // Lets the submenu tell when the pointer is still on the row that opened it.
        openItemRect_ = r;
        const BasicPoint<int> me = GUI::WidgetManager::AbsolutePosition(this);
        const BasicPoint<int> parentAt =
            sub->GetParent() != nullptr ? GUI::WidgetManager::AbsolutePosition(sub->GetParent())
                                        : BasicPoint<int>();
        // Puts the submenu at the row's top right corner, in its own parent's coordinates. This
        // must precede Show(), whose Place() starts from the current position.
        sub->SetPosition({me.x + r.x + r.width - parentAt.x, me.y + r.y - parentAt.y});
        sub->parentMenu_ = this;
        openSubmenu_ = sub;
        sub->Show();
      }
      Invalidate();
      break;
    }
    return;
  }
  // Holding the capture brings in points outside this menu too, so look for the nearest ancestor
  // under the pointer.
  const BasicPoint<int> absolute = point + GUI::WidgetManager::AbsolutePosition(this);
  for (Menu* m = parentMenu_; m != nullptr; m = m->parentMenu_) {
    const BasicPoint<int> local = absolute - GUI::WidgetManager::AbsolutePosition(m);
    if (!m->Inside(local)) continue;
    if (m->openItemRect_.Contains(local)) continue;
    // The ancestor takes the capture before its submenu, and with it this menu, is hidden, so the
    // next move goes to a visible menu.
    m->SetCapture();
    if (m->openSubmenu_ != nullptr) m->CloseOpenSubmenu();
    return;
  }
  highlighted_ = -1;
  Invalidate();
}

void Menu::CloseChain() {
  ReleaseCapture();
  for (Menu* m = this; m != nullptr; m = m->parentMenu_) m->Hide();
}

void Menu::OnMouseDown(const BasicPoint<int>& point) {
  if (Inside(point)) return;
  highlighted_ = -1;
  CloseChain();
}

void Menu::OnMouseUp(const BasicPoint<int>& point) {
  if (highlighted_ == -1) return;
  if (highlighted_ == -2) {
    firstVisible_ = std::max(0, firstVisible_ - 1);
    Invalidate();
    return;
  }
  if (highlighted_ == -3) {
    // Stopping at the last row keeps firstVisible_ a valid index for ItemRect().
    firstVisible_ = std::min(int(items_.size()) - 1, firstVisible_ + 1);
    Invalidate();
    return;
  }
  // A row with a submenu cannot be chosen, so the release leaves the menu open.
  if (highlighted_ >= int(items_.size()) || items_[std::size_t(highlighted_)].submenu != nullptr)
    return;
  const int chosen = highlighted_;
  // The chain closes before Selection fires, so a capture taken by a handler is not released
  // afterwards. The handler gets the row index, not the item's value.
  CloseChain();
  if (Inside(point)) Selection(this, chosen);
}

}  // namespace Vosk::Application::Widgets
