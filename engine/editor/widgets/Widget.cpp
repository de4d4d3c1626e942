/*
 * Keeps a tree of rectangles and connects it to one window through a manager. A widget changes its
 * own state and emits a signal; the manager's slots turn the visual changes into absolute
 * rectangles and forward them to the window. In the other direction, window events reach the
 * capture holder, the widget found by picking, or the focus, with points converted to the target's
 * coordinates. Painting walks the children from back to front and picking walks them from front to
 * back, so both must agree on layers and order. Destroyed widgets are detached at once but deleted
 * only when the manager empties its queue.
 */
#include "engine/editor/widgets/Widget.h"

#include <algorithm>

namespace Vosk::Application::GUI {

namespace {

// Refusing a widget also skips its children, so a hidden or disabled panel lets the pointer
// through to whatever lies beneath it.
class ManagerPickingFunctor : public Widget::PickingFunctor {
 public:
  bool Accepts(const Widget* w) const override { return w->IsVisible() && w->IsEnabled(); }
};

// Rectangles that merely touch do not overlap: {0, 0, 10, 10} and {10, 0, 5, 5} fail because 10 <
// 10 is false.
bool Overlap(const BasicRect<int>& a, const BasicRect<int>& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

// Joins the end of the parent's children, so it is painted last in its layer, and inherits the
// parent's manager unless one is given. Without a manager the widget gets its own Events, which
// keeps GetEvents() usable. The manager must be connected before the final signal, or the new area
// would not be repainted.
Widget::Widget(Widget* parent, const BasicRect<int>& bounds, WidgetManager* manager)
    : manager_(manager), parent_(parent), bounds_(bounds) {
  if (parent_ != nullptr) parent_->children_.push_back(this);
  if (manager_ == nullptr && parent_ != nullptr) manager_ = parent_->manager_;
  events_ = manager_ != nullptr ? manager_->GetSignals(this) : std::make_shared<Events>();
  if (manager_ != nullptr) manager_->Connect(this, *events_);
  invalidated(this, BasicRect<int>(0, 0, bounds_.width, bounds_.height));
}

// Emits destroyed while the parent link still exists, because the manager needs it to compute the
// absolute area. After Destroy() this is a second emission, which the manager no longer hears but
// other listeners may.
Widget::~Widget() {
  destroyed(this);
  // Each child removes itself from children_ in its own destructor, so the loop needs a copy.
  const std::vector<Widget*> children = children_;
  for (Widget* child : children) delete child;
  Detach();
  UntrackAll();
}

// Signals first, while the parent link is intact, then queues the deletion. Detaching makes the
// queue the only owner: the parent's destructor can no longer delete this widget a second time.
// Without a manager nothing is queued.
void Widget::Destroy() {
  destroyed(this);
  Invalidate();
  if (manager_ != nullptr) manager_->DeleteLater(this);
  Detach();
}

// A detached widget is its own root.
Widget* Widget::GetRoot() {
  Widget* w = this;
  while (w->parent_ != nullptr) w = w->parent_;
  return w;
}

void Widget::SetPosition(const BasicPoint<int>& point) {
  SetBounds({point.x, point.y, bounds_.width, bounds_.height});
}

void Widget::SetSize(const BasicPoint<int>& size) {
  SetBounds({bounds_.x, bounds_.y, size.x, size.y});
}

// Position and size changes both end here. The old rectangle is sent along so that the vacated
// area is repainted as well; the signal fires even if nothing changed.
void Widget::SetBounds(const BasicRect<int>& rect) {
  const BasicRect<int> old = bounds_;
  bounds_ = rect;
  geometryChanged(this, old, bounds_);
}

// The end of the vector is painted last and picked first, but only within the widget's own layer:
// a normal widget stays below top-most siblings.
void Widget::Raise() {
  if (parent_ == nullptr) return;
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  siblings.push_back(this);
  raised(this);
}

void Widget::Lower() {
  if (parent_ == nullptr) return;
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  siblings.insert(siblings.begin(), this);
  lowered(this);
}

void Widget::SetTopMost(bool topMost) {
  if (topMost == topMost_) return;
  topMost_ = topMost;
  topMostChanged(this, topMost);
}

// With an active image, the hit also depends on the top byte of the pixel under the point. At the
// default threshold of 255, a pixel 0x80FFFFFF gives 128 and misses. Points beyond the image miss
// even when they are inside the bounds.
bool Widget::Contains(const BasicPoint<int>& point) const {
  if (!bounds_.Contains(point)) return false;
  if (activeImage_ == nullptr) return true;
  const int u = point.x - bounds_.x, v = point.y - bounds_.y;
  if (u < 0 || v < 0 || u >= activeImage_->Width() || v >= activeImage_->Height()) return false;
  return static_cast<int>(activeImage_->Pixel(u, v) >> 24) >= activeThreshold_;
}

// Tries the top-most layer first and the newest sibling first, the reverse of Paint(). The first
// accepted child ends the search, even if none of its own children is hit. The result is null when
// no child matches, never this widget itself.
Widget* Widget::Pick(const BasicPoint<int>& point, const PickingFunctor* filter) {
  for (const bool topLayer : {true, false}) {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      Widget* c = *it;
      if (c->topMost_ != topLayer || !c->Contains(point)) continue;
      if (filter != nullptr && !filter->Accepts(c)) continue;
      Widget* inner = c->Pick(point - c->GetPosition(), filter);
      return inner != nullptr ? inner : c;
    }
  }
  return nullptr;
}

void Widget::Show() {
  if (visible_) return;
  visible_ = true;
  shown(this);
}

void Widget::Hide() {
  if (!visible_) return;
  visible_ = false;
  hidden(this);
}

// Takes a rectangle in the widget's own coordinates and cuts it to the widget's size, so it cannot
// invalidate its neighbours.
void Widget::Invalidate(const BasicRect<int>& rect) {
  invalidated(this, BasicRect<int>(0, 0, bounds_.width, bounds_.height).Intersect(rect));
}

void Widget::Invalidate() {
  invalidated(this, BasicRect<int>(0, 0, bounds_.width, bounds_.height));
}

// The manager does not listen to enabled or disabled, so a control that looks different in the two
// states must invalidate itself.
void Widget::Enable() {
  if (enabled_) return;
  enabled_ = true;
  enabled(this);
}

void Widget::Disable() {
  if (!enabled_) return;
  enabled_ = false;
  disabled(this);
}

void Widget::SetFocus() {
  if (focusable_ && manager_ != nullptr) manager_->SetFocus(this);
}

void Widget::KillFocus() {
  // HasFocus() is true only with a manager, so the pointer needs no further test.
  if (HasFocus()) manager_->SetFocus(nullptr);
}

bool Widget::HasFocus() const { return manager_ != nullptr && manager_->GetFocus() == this; }

void Widget::SetFocusable(bool focusable) {
  // The focus is given up first, so a widget that cannot take the focus does not keep it.
  if (HasFocus() && !focusable) manager_->SetFocus(nullptr);
  focusable_ = focusable;
}

void Widget::SetCapture() {
  // The manager does not compare old and new holders, so without this test a repeated call would
  // send captureLost and captureGained to the same widget.
  if (!HasCapture() && manager_ != nullptr) manager_->SetCapture(this);
}

void Widget::ReleaseCapture() {
  // Only the holder can release, so a late call does not take the capture from another widget.
  if (HasCapture()) manager_->SetCapture(nullptr);
}

bool Widget::HasCapture() const { return manager_ != nullptr && manager_->GetCapture() == this; }

void Widget::SetColour(std::uint32_t colour) {
  if (colour == colour_) return;
  colour_ = colour;
  Invalidate();
}

// Emits nothing and leaves focus, capture and hover alone; Destroy() and the destructor deal with
// those through the destroyed signal.
void Widget::Detach() {
  if (parent_ == nullptr) return;
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

// Pending widgets go first, while the signal map and the manager's slots still work for their
// destructors.
WidgetManager::~WidgetManager() {
  DeletePending();
  // Widgets that outlive the manager (the root's own part and its children) reach it no more.
  for (auto& [widget, events] : signalsOf_) events->managerConnections.clear();
  signalsOf_.clear();
  UntrackAll();
}

// The widget shares ownership, so its Events outlive the map entry. Entries are keyed by address
// and erased on destruction, so a later widget at the same address gets fresh signals.
std::shared_ptr<Widget::Events> WidgetManager::GetSignals(Widget* widget) {
  auto& events = signalsOf_[widget];
  if (!events) events = std::make_shared<Widget::Events>();
  return events;
}

// The connections are stored in the widget's Events, where clearing one vector cuts the manager
// off from that widget.
void WidgetManager::Connect(Widget* w, Widget::Events& events) {
  auto& c = events.managerConnections;
  auto repaint = [this](Widget* x) { Forward(BasicRect<int>(AbsolutePosition(x), x->GetSize())); };
  c.emplace_back(w->geometryChanged.connect(
      [this](Widget* x, const BasicRect<int>& was, const BasicRect<int>& now) {
        // Both rectangles are in the parent's coordinates, so they move by the parent's absolute
        // position: x = 10 in a parent at 100 becomes 110.
        const BasicPoint<int> at =
            x->GetParent() != nullptr ? AbsolutePosition(x->GetParent()) : BasicPoint<int>();
        Forward(was.Moved(at));
        Forward(now.Moved(at));
      }));
  c.emplace_back(w->raised.connect(repaint));
  c.emplace_back(w->lowered.connect(repaint));
  c.emplace_back(w->shown.connect(repaint));
  c.emplace_back(w->hidden.connect(repaint));
  c.emplace_back(w->topMostChanged.connect([repaint](Widget* x, bool) { repaint(x); }));
  c.emplace_back(w->invalidated.connect(
      [this](Widget* x, const BasicRect<int>& r) { Forward(r.Moved(AbsolutePosition(x))); }));
  c.emplace_back(w->destroyed.connect([this](Widget* x) { OnWidgetDestroyed(x); }));
}

// Without an attached window the change is dropped.
void WidgetManager::Forward(const BasicRect<int>& rect) {
  if (window_ != nullptr) window_->Forward(rect);
}

void WidgetManager::OnWidgetDestroyed(Widget* w) {
  Forward(BasicRect<int>(AbsolutePosition(w), w->GetSize()));
  // The pointers are cleared directly instead of through SetFocus() or SetCapture(), so a dying
  // widget gets no focusLost or captureLost.
  if (focus_ == w) {
    focus_ = nullptr;
    if (window_ != nullptr) {
      keyboardFocusActive_ = false;
      window_->HideKeyboard();
    }
  }
  if (capture_ == w) capture_ = nullptr;
  if (hover_ == w) hover_ = nullptr;
  auto found = signalsOf_.find(w);
  if (found == signalsOf_.end()) return;
  // The emission that brought us here keeps its slot alive until it ends.
  const std::shared_ptr<Widget::Events> events = found->second;
  signalsOf_.erase(found);
  events->managerConnections.clear();
}

// Adds up the offsets to the top of the tree: a button at (10, 5) in a panel at (100, 50) under a
// root at (0, 0) gives (110, 55).
BasicPoint<int> WidgetManager::AbsolutePosition(const Widget* widget) {
  BasicPoint<int> p;
  for (const Widget* w = widget; w != nullptr; w = w->GetParent()) p = p + w->GetPosition();
  return p;
}

// The endUpdate handlers run before the deletion, so widgets they destroy are deleted in the same
// pass.
void WidgetManager::EndUpdate() {
  endUpdate();
  DeletePending();
  if (window_ != nullptr) window_->Touch();
}

void WidgetManager::DeletePending() {
  // A destructor may queue more widgets, so the loop repeats until the set is empty. It walks a
  // copy because the set changes meanwhile.
  while (!pendingDeletes_.empty()) {
    const std::set<Widget*> batch = pendingDeletes_;
    for (Widget* w : batch) {
      pendingDeletes_.erase(w);
      delete w;
    }
  }
}

void WidgetManager::SetFocus(Widget* w) {
  if (w == focus_) return;
  Widget* previous = focus_;
  // The new holder is stored before any signal, so a focusLost handler already sees it through
  // GetFocus().
  focus_ = w;
  if (previous != nullptr) previous->focusLost(previous);
  if (w != nullptr) {
    keyboardFocusActive_ = true;
    w->focusGained(w);
    if (window_ != nullptr) window_->ShowKeyboard();
  } else {
    keyboardFocusActive_ = false;
    if (window_ != nullptr) window_->HideKeyboard();
  }
}

void WidgetManager::SetCapture(Widget* w) {
  Widget* previous = capture_;
  capture_ = w;
  if (previous != nullptr) previous->captureLost(previous);
  if (w != nullptr) w->captureGained(w);
}

// Null means that no child was hit; callers then fall back to the root.
Widget* WidgetManager::PickAt(const BasicPoint<int>& point) {
  static const ManagerPickingFunctor filter;
  return root_->Pick(point, &filter);
}

void WidgetManager::OnMouseMove(const BasicPoint<int>& point, int modifiers) {
  if (root_ == nullptr) return;
  // Hover follows the widget under the pointer even during a capture; only the move event itself
  // is redirected.
  Widget* h = PickAt(point);
  if (h != nullptr && h != hover_) {
    if (hover_ != nullptr) hover_->GetEvents().mouseLeave(hover_);
    hover_ = h;
    h->GetEvents().mouseEnter(h);
  } else if (h == nullptr && hover_ != root_) {
    if (hover_ != nullptr) hover_->GetEvents().mouseLeave(hover_);
    hover_ = root_;
    root_->GetEvents().mouseEnter(root_);
  }
  // Read after the enter and leave handlers, so a capture they change takes effect for this move.
  // A captured widget can get points outside itself: one at (100, 50) sees the pointer at (90, 60)
  // as (-10, 10).
  Widget* target = capture_ != nullptr ? capture_ : h != nullptr ? h : root_;
  target->GetEvents().mouseMove(target, point - AbsolutePosition(target), modifiers);
}

// A press does not move the focus here; a control that wants it must call SetFocus() from its
// handler.
void WidgetManager::OnMouseDown(const BasicPoint<int>& point, int button, int modifiers) {
  if (root_ == nullptr) return;
  Widget* target = capture_ != nullptr ? capture_ : PickAt(point);
  if (target == nullptr) target = root_;
  target->GetEvents().mouseDown(target, point - AbsolutePosition(target), button, modifiers);
}

void WidgetManager::OnMouseUp(const BasicPoint<int>& point, int button, int modifiers) {
  if (root_ == nullptr) return;
  Widget* target = capture_ != nullptr ? capture_ : PickAt(point);
  if (target == nullptr) target = root_;
  target->GetEvents().mouseUp(target, point - AbsolutePosition(target), button, modifiers);
}

// Keys are dropped while no widget has the focus.
void WidgetManager::OnKey(KeyboardButtons button, char character, int x) {
  if (focus_ != nullptr) focus_->GetEvents().key(focus_, button, character, x);
}

void WidgetManager::OnPaint(Painter* painter, const BasicRect<int>& dirty) {
  if (root_ == nullptr) return;
  // The painter's own clip stays the whole canvas; the bounds do the clipping per widget.
  painter->SetOrigin({0, 0});
  painter->SetClip({0, 0, painter->Width(), painter->Height()});
  painter->SetBounds(dirty);
  Paint(root_, painter, dirty, {0, 0});
}

// The clip is in w's coordinates and origin is w's absolute position. The widget paints before its
// children, which therefore cover it.
void WidgetManager::Paint(Widget* w, Painter* painter, const BasicRect<int>& clip,
                          const BasicPoint<int>& origin) {
  w->GetEvents().paint(w, painter, clip);
  for (const bool topLayer : {false, true}) {
    // A paint handler may not change the tree, but a copy keeps the walk safe if one does.
    const std::vector<Widget*> children = w->GetChildren();
    for (Widget* c : children) {
      if (c->IsTopMost() != topLayer || !c->IsVisible() || !Overlap(c->GetBounds(), clip)) continue;
      // With origin (100, 50), clip {0, 0, 25, 25} and a 20 by 20 child at (10, 5), visible is
      // {10, 5, 15, 20}. The painter's bounds become {110, 55, 15, 20}, and the child's own clip
      // {0, 0, 15, 20}.
      const BasicRect<int> visible = clip.Intersect(c->GetBounds());
      const BasicPoint<int> at = origin + c->GetPosition();
      // Set again for each child, because painting the previous one may have left the painter at a
      // deeper widget's origin.
      painter->SetBounds(visible.Moved(origin));
      painter->SetOrigin(at);
      Paint(c, painter, visible.Moved({-c->GetPosition().x, -c->GetPosition().y}), at);
    }
  }
}

}  // namespace Vosk::Application::GUI
