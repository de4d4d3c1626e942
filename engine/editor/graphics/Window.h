// The editor's window: a 32-bit canvas shown in one native window, whose events become calls on a
// Window::Callback (the widget manager), each framed by BeginUpdate/EndUpdate under the lock the
// creator hands in.
//
// Threads: the window belongs to the editor thread, which alone runs the callback and, for the
// X11 back end, alone talks to the X server. Forward may be called from any thread, the audio
// thread included: it merges the dirty rectangle into one atomic word and wakes the editor
// thread through its descriptor, and never allocates, locks or touches X11.
//
// Two back ends share this interface: the X11 one of the editor kit, and a headless one for
// tests, which has no display, takes injected events and records what was invalidated.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/editor/graphics/Geometry.h"
#include "engine/editor/graphics/Painter.h"
#include "engine/framework/Mutex.h"

namespace Vosk::Application::Graphics {

enum KeyboardButtons {
  kKeyCharacter = 0,
  kKeyBackspace = 1,
  kKeyLinefeed = 2,
  kKeyEscape = 3,
  kKeyTab = 4,
  kKeyReturn = 5,
  kKeyLeft = 6,
  kKeyRight = 7,
  kKeyUp = 8,
  kKeyDown = 9,
  kKeyInsert = 10,
  kKeyDelete = 11,
  kKeyHome = 12,
  kKeyEnd = 13,
};

enum MouseBits {
  kMouseLeft = 1,
  kMouseMiddle = 2,
  kMouseRight = 4,
  kModControl = 8,
  kModShift = 16
};

class Window {
 public:
  class Callback {
   public:
    virtual void Attach(Window* window) = 0;
    virtual void Detach(Window* window) = 0;
    virtual void OnPaint(Painter* painter, const BasicRect<int>& dirty) = 0;
    virtual void OnMouseMove(const BasicPoint<int>& point, int modifiers) = 0;
    virtual void OnMouseDown(const BasicPoint<int>& point, int button, int modifiers) = 0;
    virtual void OnMouseUp(const BasicPoint<int>& point, int button, int modifiers) = 0;
    virtual void OnKey(KeyboardButtons button, char character, int x) = 0;
    virtual void OnTimer() = 0;
    virtual void OnFocusLost() = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual ~Callback() = default;
  };

  // The native side: the editor kit's X11 window, or the headless one of the tests.
  class Native {
   public:
    virtual ~Native() = default;
    virtual void Wake() = 0;  // any thread; no allocation, no lock
    virtual void ShowKeyboard() = 0;
    virtual void HideKeyboard() = 0;
    // Ends whatever thread delivers events; nothing reaches the window afterwards.
    virtual void Stop() {}
  };

  using NativeHandle = std::uint32_t;

  // parent null (or pointing at 0) makes a pop-up titled "Vosk GUI"; otherwise a child window
  // at rect's position. The client area is rect's size. Runs the editor thread of the X11 kit.
  Window(Callback* callback, const NativeHandle* parent, const BasicRect<int>& rect,
         bool mouseInput, bool keyboardInput, Mutex* lock);
  // A window without a display; events come through the headless interface.
  static std::unique_ptr<Window> CreateHeadless(Callback* callback, const BasicRect<int>& rect,
                                                Mutex* lock);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void Forward(const BasicRect<int>& rect);
  void Touch() {}
  void ShowKeyboard();
  void HideKeyboard();
  bool KeyboardWanted() const { return keyboardWanted_; }

  BasicPoint<int> GetSize() const { return {width_, height_}; }
  const std::uint32_t* Pixels() const { return pixels_.data(); }
  Painter* GetPainter() { return painter_.get(); }
  // The X window of the drawing surface (0 for a headless window or a failed open).
  NativeHandle Handle() const;

  // Takes the dirty rectangle collected so far, leaving it empty.
  BasicRect<int> TakeDirty();
  // Editor thread: repaints the dirty rectangle through the callback; returns what was painted.
  BasicRect<int> PaintDirty();
  // Editor thread: one callback call, locked and framed.
  template <typename F>
  void Deliver(F&& call) {
    if (lock_ != nullptr) lock_->Lock();
    callback_->BeginUpdate();
    call(*callback_);
    callback_->EndUpdate();
    if (lock_ != nullptr) lock_->Unlock();
  }
  bool MouseInput() const { return mouseInput_; }
  bool KeyboardInput() const { return keyboardInput_; }

 private:
  Window(Callback* callback, const BasicRect<int>& rect, bool mouseInput, bool keyboardInput,
         Mutex* lock);

  Callback* callback_;
  Mutex* lock_;
  int width_, height_;
  bool mouseInput_, keyboardInput_;
  bool keyboardWanted_ = false;
  std::vector<std::uint32_t> pixels_;
  std::unique_ptr<Painter> painter_;
  // Left, top, right, bottom as four 16-bit fields; right <= left means nothing is dirty.
  std::atomic<std::uint64_t> dirty_{0};
  std::unique_ptr<Native> native_;

  friend class HeadlessWindow;
};

// The test side of a headless window: events delivered as the native window would deliver them.
class HeadlessWindow {
 public:
  explicit HeadlessWindow(Window& window) : window_(window) {}
  void MouseMove(const BasicPoint<int>& p, int modifiers);
  void MouseDown(const BasicPoint<int>& p, int button, int modifiers);
  void MouseUp(const BasicPoint<int>& p, int button, int modifiers);
  void Key(KeyboardButtons button, char character);
  void Tick();
  void FocusLost();
  // Paints whatever is dirty; the painted rectangle.
  BasicRect<int> Paint() { return window_.PaintDirty(); }
  // How often the editor thread would have been woken.
  std::uint64_t Wakes() const;

 private:
  Window& window_;
};

}  // namespace Vosk::Application::Graphics
