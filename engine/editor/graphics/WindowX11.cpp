// The editor window over the editor kit's X11 canvas window: the kit's editor thread delivers
// every event here, and each becomes one locked, framed callback call.
#include "engine/editor/graphics/Window.h"
#include "platform/xcbview/CanvasWindow.h"

namespace Vosk::Application::Graphics {

namespace {

// Joins the two directions: Window's requests go out to the canvas, and the canvas's events come
// back into owner_.
class X11Native : public Window::Native, public XcbView::CanvasWindow::Listener {
 public:
  // The canvas is given the address of the window's pixels, so that buffer must outlive this
  // object.
  X11Native(Window& owner, int width, int height)
      : owner_(owner), canvas_(width, height, owner.Pixels(), this) {}

  bool Open(std::uint32_t parent, int x, int y) { return canvas_.open(parent, x, y); }
  std::uint32_t Handle() const { return canvas_.window(); }
  void Stop() override { canvas_.close(); }

  void Wake() override { canvas_.wake(); }
  void ShowKeyboard() override { canvas_.setKeyboardFocus(true); }
  void HideKeyboard() override { canvas_.setKeyboardFocus(false); }

  void pointerMoved(int x, int y, int modifiers) override {
    if (!owner_.MouseInput()) return;
    owner_.Deliver([&](Window::Callback& c) { c.OnMouseMove({x, y}, modifiers); });
  }
  void pointerPressed(int x, int y, int button, int modifiers) override {
    if (!owner_.MouseInput()) return;
    owner_.Deliver([&](Window::Callback& c) { c.OnMouseDown({x, y}, button, modifiers); });
  }
  void pointerReleased(int x, int y, int button, int modifiers) override {
    if (!owner_.MouseInput()) return;
    owner_.Deliver([&](Window::Callback& c) { c.OnMouseUp({x, y}, button, modifiers); });
  }
  // Not filtered by KeyboardInput, unlike the pointer events by MouseInput; that flag only stops
  // the window from changing the keyboard focus.
  void key(int button, char character) override {
    owner_.Deliver(
        [&](Window::Callback& c) { c.OnKey(static_cast<KeyboardButtons>(button), character, 0); });
  }
  void focusLost() override {
    owner_.Deliver([](Window::Callback& c) { c.OnFocusLost(); });
  }
  void tick() override {
    owner_.Deliver([](Window::Callback& c) { c.OnTimer(); });
  }
  // Only marks the area as dirty; the callback paints it when paint() is called.
  void exposed(const XcbView::Rect& a) override {
    owner_.Forward({a.left, a.top, a.width(), a.height()});
  }
  XcbView::Rect paint() override {
    const BasicRect<int> r = owner_.PaintDirty();
    // Back from position and size to edges; with nothing dirty all four are 0.
    return {r.x, r.y, r.Right(), r.Bottom()};
  }

 private:
  Window& owner_;
  XcbView::CanvasWindow canvas_;
};

}  // namespace

Window::Window(Callback* callback, const NativeHandle* parent, const BasicRect<int>& rect,
               bool mouseInput, bool keyboardInput, Mutex* lock)
    : Window(callback, rect, mouseInput, keyboardInput, lock) {
  // No native side exists yet, so a Forward from Attach merges without a wake, and ShowKeyboard
  // only records the wish.
  callback_->Attach(this);
  auto native = std::make_unique<X11Native>(*this, width_, height_);
  X11Native* x11 = native.get();
  // Stored before Open, since the editor thread that Open starts reads native_.
  native_ = std::move(native);
  // Everything is dirty until first painted.
  Forward({0, 0, width_, height_});
  // After a failed open the window lives on without a native side: Forward, the keyboard calls and
  // the destructor all check for null.
  if (!x11->Open(parent != nullptr ? *parent : 0, rect.x, rect.y)) native_.reset();
}

// The cast also yields null for a null native_, so a failed open and a headless window both give
// 0.
Window::NativeHandle Window::Handle() const {
  auto* x11 = dynamic_cast<X11Native*>(native_.get());
  return x11 != nullptr ? x11->Handle() : 0;
}

}  // namespace Vosk::Application::Graphics
