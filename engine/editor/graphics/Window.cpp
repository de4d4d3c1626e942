/*
 * Keeps the canvas, collects what must be repainted and hands events to the callback. Forward
 * merges rectangles into the single atomic word dirty_ and wakes the native side when that word
 * was empty; PaintDirty later takes the word and has the callback paint it. Events and painting go
 * through Deliver, which locks and frames the call. The headless back end at the end uses the same
 * path, with injected events and a count of wakes.
 */
#include "engine/editor/graphics/Window.h"

#include <algorithm>

namespace Vosk::Application::Graphics {

namespace {

// Each edge must lie in 0 to 65535, or the cast would drop its high bits; the constructor's clamp
// and the cut in Forward see to that. Pack(1, 2, 3, 4) is 0x0004000300020001.
constexpr std::uint64_t Pack(int left, int top, int right, int bottom) {
  return std::uint64_t(std::uint16_t(left)) | std::uint64_t(std::uint16_t(top)) << 16 |
         std::uint64_t(std::uint16_t(right)) << 32 | std::uint64_t(std::uint16_t(bottom)) << 48;
}

BasicRect<int> Unpack(std::uint64_t w) {
  const int left = int(w & 0xFFFF), top = int(w >> 16 & 0xFFFF);
  const int right = int(w >> 32 & 0xFFFF), bottom = int(w >> 48 & 0xFFFF);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

// The counter is atomic because Wake may be called from any thread.
class HeadlessNative : public Window::Native {
 public:
  void Wake() override { wakes.fetch_add(1, std::memory_order_relaxed); }
  void ShowKeyboard() override {}
  void HideKeyboard() override {}
  std::atomic<std::uint64_t> wakes{0};
};

}  // namespace

// Shared by both back ends; it neither attaches the callback nor creates a native side. The
// painter keeps a raw pointer into pixels_, so that vector must not be resized afterwards.
Window::Window(Callback* callback, const BasicRect<int>& rect, bool mouseInput, bool keyboardInput,
               Mutex* lock)
    : callback_(callback),
      lock_(lock),
      width_(std::clamp(rect.width, 0, 0xFFFF)),
      height_(std::clamp(rect.height, 0, 0xFFFF)),
      mouseInput_(mouseInput),
      keyboardInput_(keyboardInput),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)),
      painter_(std::make_unique<Painter>(pixels_.data(), width_, height_, width_)) {}

std::unique_ptr<Window> Window::CreateHeadless(Callback* callback, const BasicRect<int>& rect,
                                               Mutex* lock) {
  std::unique_ptr<Window> window(new Window(callback, rect, true, true, lock));
  // Set before Attach, so a Forward made while attaching is already counted as a wake.
  window->native_ = std::make_unique<HeadlessNative>();
  callback->Attach(window.get());
  return window;
}

Window::~Window() {
  // Whatever the native side still delivers must finish before the callback hears of the end.
  if (native_) {
    HideKeyboard();
    // The editor thread still reads native_ until it has stopped.
    native_->Stop();
  }
  // From here on a Forward made by the callback while detaching still merges, but wakes nobody.
  native_.reset();
  callback_->BeginUpdate();
  callback_->Detach(this);
  callback_->EndUpdate();
}

void Window::Forward(const BasicRect<int>& rect) {
  const BasicRect<int> r = BasicRect<int>(0, 0, width_, height_).Intersect(rect);
  if (r.Empty()) return;
  std::uint64_t old = dirty_.load(std::memory_order_relaxed);
  std::uint64_t merged;
  // A failed exchange reloads old, so the union has to be built again from the new value. Dirty
  // (0, 0, 10, 10) and a new (20, 5, 5, 5) become (0, 0, 25, 10).
  do {
    merged = Pack(r.x, r.y, r.Right(), r.Bottom());
    const BasicRect<int> was = Unpack(old);
    if (!was.Empty()) {
      const BasicRect<int> u = was.Union(r);
      merged = Pack(u.x, u.y, u.Right(), u.Bottom());
    }
    if (merged == old) return;  // already covered: the editor thread has been woken for it
  } while (!dirty_.compare_exchange_weak(old, merged, std::memory_order_release,
                                         std::memory_order_relaxed));
  // Only the first rectangle after a repaint needs to wake the editor thread.
  if (Unpack(old).Empty() && native_) native_->Wake();
}

// Reading and clearing are one step: a rectangle forwarded at the same moment is either in the
// result or starts a new word with its own wake.
BasicRect<int> Window::TakeDirty() { return Unpack(dirty_.exchange(0, std::memory_order_acquire)); }

BasicRect<int> Window::PaintDirty() {
  // Taken before painting, so whatever is forwarded during OnPaint stays for the next repaint.
  const BasicRect<int> dirty = TakeDirty();
  if (dirty.Empty()) return dirty;
  Deliver([&](Callback& c) { c.OnPaint(painter_.get(), dirty); });
  return dirty;
}

void Window::ShowKeyboard() {
  // The wish is recorded even when the window takes no keyboard input or has no native side.
  keyboardWanted_ = true;
  if (keyboardInput_ && native_) native_->ShowKeyboard();
}

void Window::HideKeyboard() {
  keyboardWanted_ = false;
  if (keyboardInput_ && native_) native_->HideKeyboard();
}

void HeadlessWindow::MouseMove(const BasicPoint<int>& p, int modifiers) {
  window_.Deliver([&](Window::Callback& c) { c.OnMouseMove(p, modifiers); });
}
void HeadlessWindow::MouseDown(const BasicPoint<int>& p, int button, int modifiers) {
  window_.Deliver([&](Window::Callback& c) { c.OnMouseDown(p, button, modifiers); });
}
void HeadlessWindow::MouseUp(const BasicPoint<int>& p, int button, int modifiers) {
  window_.Deliver([&](Window::Callback& c) { c.OnMouseUp(p, button, modifiers); });
}
void HeadlessWindow::Key(KeyboardButtons button, char character) {
  window_.Deliver([&](Window::Callback& c) { c.OnKey(button, character, 0); });
}
void HeadlessWindow::Tick() {
  window_.Deliver([](Window::Callback& c) { c.OnTimer(); });
}
void HeadlessWindow::FocusLost() {
  window_.Deliver([](Window::Callback& c) { c.OnFocusLost(); });
}
std::uint64_t HeadlessWindow::Wakes() const {
  // The cast is unchecked, so this works only on a window made by CreateHeadless.
  return static_cast<const HeadlessNative&>(*window_.native_).wakes.load();
}

}  // namespace Vosk::Application::Graphics
