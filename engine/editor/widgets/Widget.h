// The base of every control of the engine's editor, and the widget manager that paints the tree,
// routes pointer and key events to it and turns widget changes into invalid window rectangles.
//
// A widget is a rectangle in its parent's coordinates; children are painted in vector order
// within two layers (normal, then top-most). The manager keeps the event signals of every
// widget, the focus, the capture and the widget under the pointer, and deletes widgets only
// at the end of the window event being handled, so a handler may destroy its own widget.
//
// Threads: everything here runs on the editor thread inside the window's locked begin/end frame;
// document change signals that reach widgets hold the same document lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/document/Signals.h"
#include "engine/editor/graphics/Bitmap.h"
#include "engine/editor/graphics/Geometry.h"
#include "engine/editor/graphics/Painter.h"
#include "engine/editor/graphics/Window.h"

namespace Vosk::Application::GUI {

using Graphics::BasicPoint;
using Graphics::BasicRect;
using Graphics::Bitmap;
using Graphics::KeyboardButtons;
using Graphics::Painter;
template <typename S>
using Signal = DocView::Signal<S>;

class WidgetManager;

class Widget : public DocView::Trackable {
 public:
  class PickingFunctor {
   public:
    virtual ~PickingFunctor() = default;
    virtual bool Accepts(const Widget* widget) const = 0;
  };

  Widget(Widget* parent, const BasicRect<int>& bounds, WidgetManager* manager = nullptr);
  ~Widget() override;

  virtual void Destroy();
  virtual Widget* GetParent() const { return parent_; }
  virtual Widget* GetRoot();
  virtual const std::vector<Widget*>& GetChildren() const { return children_; }
  virtual void SetPosition(const BasicPoint<int>& point);
  virtual BasicPoint<int> GetPosition() const { return {bounds_.x, bounds_.y}; }
  virtual void SetSize(const BasicPoint<int>& size);
  virtual BasicPoint<int> GetSize() const { return {bounds_.width, bounds_.height}; }
  virtual void SetBounds(const BasicRect<int>& rect);
  virtual const BasicRect<int>& GetBounds() const { return bounds_; }
  virtual void Raise();
  virtual void Lower();
  virtual void SetTopMost(bool topMost);
  virtual bool IsTopMost() const { return topMost_; }
  virtual Widget* Pick(const BasicPoint<int>& point, const PickingFunctor* filter);
  virtual void Show();
  virtual void Hide();
  virtual bool IsVisible() const { return visible_; }
  virtual void Invalidate(const BasicRect<int>& rect);
  virtual void Invalidate();
  virtual void Enable();
  virtual void Disable();
  virtual bool IsEnabled() const { return enabled_; }
  virtual void SetFocus();
  virtual void KillFocus();
  virtual bool HasFocus() const;
  virtual void SetFocusable(bool focusable);
  virtual bool IsFocusable() const { return focusable_; }
  virtual void SetCapture();
  virtual void ReleaseCapture();
  virtual bool HasCapture() const;
  virtual void SetColour(std::uint32_t colour);
  virtual std::uint32_t GetColour() const { return colour_; }
  virtual void SetActiveImage(const Bitmap* image) { activeImage_ = image; }
  virtual void SetActiveThreshold(int threshold) { activeThreshold_ = threshold & 0xFF; }
  virtual const Bitmap* GetActiveImage() const { return activeImage_; }
  virtual int GetActiveThreshold() const { return activeThreshold_; }

  // point in the parent's coordinates.
  bool Contains(const BasicPoint<int>& point) const;
  void Detach();
  void SetUserData(void* data) { userData_ = data; }
  void* GetUserData() const { return userData_; }
  WidgetManager* GetManager() const { return manager_; }

  // The widget's events, kept by the manager.
  struct Events {
    Signal<void(Widget*, Painter*, const BasicRect<int>&)> paint;
    Signal<void(Widget*, const BasicPoint<int>&, int)> mouseMove;
    Signal<void(Widget*, const BasicPoint<int>&, int, int)> mouseDown;
    Signal<void(Widget*, const BasicPoint<int>&, int, int)> mouseUp;
    Signal<void(Widget*, KeyboardButtons, char, int)> key;
    Signal<void(Widget*)> mouseEnter;
    Signal<void(Widget*)> mouseLeave;
    std::vector<DocView::ScopedConnection> managerConnections;
  };
  Events& GetEvents() { return *events_; }

  Signal<void(Widget*)> destroyed;
  Signal<void(Widget*, const BasicRect<int>&, const BasicRect<int>&)> geometryChanged;
  Signal<void(Widget*)> raised;
  Signal<void(Widget*)> lowered;
  Signal<void(Widget*, bool)> topMostChanged;
  Signal<void(Widget*)> shown;
  Signal<void(Widget*)> hidden;
  Signal<void(Widget*, const BasicRect<int>&)> invalidated;
  Signal<void(Widget*)> enabled;
  Signal<void(Widget*)> disabled;
  Signal<void(Widget*)> focusGained;
  Signal<void(Widget*)> focusLost;
  Signal<void(Widget*)> captureGained;
  Signal<void(Widget*)> captureLost;

 private:
  WidgetManager* manager_;
  std::shared_ptr<Events> events_;
  Widget* parent_;
  std::vector<Widget*> children_;
  BasicRect<int> bounds_;
  bool topMost_ = false, visible_ = true, enabled_ = true, focusable_ = true;
  std::uint32_t colour_ = 0xFFFFFFFFu;
  const Bitmap* activeImage_ = nullptr;
  int activeThreshold_ = 255;
  void* userData_ = nullptr;
};

class WidgetManager : public Graphics::Window::Callback, public DocView::Trackable {
 public:
  WidgetManager() = default;
  ~WidgetManager() override;

  void Attach(Graphics::Window* window) override { window_ = window; }
  void Detach(Graphics::Window*) override { window_ = nullptr; }
  void OnPaint(Painter* painter, const BasicRect<int>& dirty) override;
  void OnMouseMove(const BasicPoint<int>& point, int modifiers) override;
  void OnMouseDown(const BasicPoint<int>& point, int button, int modifiers) override;
  void OnMouseUp(const BasicPoint<int>& point, int button, int modifiers) override;
  void OnKey(KeyboardButtons button, char character, int x) override;
  void OnTimer() override { tick(); }
  void OnFocusLost() override { SetFocus(nullptr); }
  void BeginUpdate() override { beginUpdate(); }
  void EndUpdate() override;

  void SetRoot(Widget* root) { root_ = root; }
  Widget* GetRoot() const { return root_; }
  std::shared_ptr<Widget::Events> GetSignals(Widget* widget);
  void SetFocus(Widget* widget);
  void SetCapture(Widget* widget);
  Widget* GetFocus() const { return focus_; }
  Widget* GetCapture() const { return capture_; }
  Widget* GetHover() const { return hover_; }
  bool HasKeyboardFocus() const { return keyboardFocusActive_; }
  void DeleteLater(Widget* widget) { pendingDeletes_.insert(widget); }
  void DeletePending();
  static BasicPoint<int> AbsolutePosition(const Widget* widget);
  Graphics::Window* GetWindow() const { return window_; }

  Signal<void()> tick;
  Signal<void()> beginUpdate;
  Signal<void()> endUpdate;

 private:
  friend class Widget;
  void Connect(Widget* widget, Widget::Events& events);
  void Forward(const BasicRect<int>& rect);
  void OnWidgetDestroyed(Widget* widget);
  void Paint(Widget* widget, Painter* painter, const BasicRect<int>& clip,
             const BasicPoint<int>& origin);
  Widget* PickAt(const BasicPoint<int>& point);

  Widget* root_ = nullptr;
  std::map<Widget*, std::shared_ptr<Widget::Events>> signalsOf_;
  std::set<Widget*> pendingDeletes_;
  Widget* focus_ = nullptr;
  Widget* capture_ = nullptr;
  Widget* hover_ = nullptr;
  Graphics::Window* window_ = nullptr;
  bool keyboardFocusActive_ = false;
};

}  // namespace Vosk::Application::GUI
