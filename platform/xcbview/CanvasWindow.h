// The editor kit's window for editors that draw into a canvas of their own (the amp engine's
// editor): a child of a host's window, or a top-level pop-up titled "Vosk GUI" when there is no
// parent. Like Frame it runs an editor thread on its own connection, which alone talks to the X
// server; with LM_TEST set in the environment every request checks that it comes from that
// thread.
//
// Threads: open() and close() on the owner's thread; the listener is called only on the editor
// thread; wake() and setKeyboardFocus() from any thread (wake() only writes the wake-up
// descriptor: no allocation, no lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/xcbview/Bitmap.h"

namespace XcbView {

class CanvasWindow {
 public:
  // Key buttons the listener receives: 0 a printable character, then BackSpace 1, line feed 2,
  // Escape 3, Tab 4, Return 5, Left 6, Right 7, Up 8, Down 9, Insert 10, Delete 11, Home 12,
  // End 13.
  struct Listener {
    virtual ~Listener() = default;
    virtual void pointerMoved(int x, int y, int modifiers) = 0;
    virtual void pointerPressed(int x, int y, int button, int modifiers) = 0;
    virtual void pointerReleased(int x, int y, int button, int modifiers) = 0;
    virtual void key(int button, char character) = 0;
    virtual void focusLost() = 0;
    virtual void tick() = 0;
    // Part of the window needs drawing again (an expose).
    virtual void exposed(const Rect& area) = 0;
    // Repaints whatever is dirty into the canvas; the area to send (empty: nothing).
    virtual Rect paint() = 0;
  };

  // Modifier bits: buttons held 1 (left), 2 (middle), 4 (right); Control 8; Shift 16.
  static constexpr int kTickMilliseconds = 40;

  // pixels: width x height words, top row first, owned by the caller and read only on the
  // editor thread after paint().
  CanvasWindow(int width, int height, const std::uint32_t* pixels, Listener* listener);
  ~CanvasWindow();
  CanvasWindow(const CanvasWindow&) = delete;
  CanvasWindow& operator=(const CanvasWindow&) = delete;

  // parent 0 makes the pop-up; x, y place a child. False, with error() set, when it fails.
  bool open(std::uint32_t parent, int x, int y);
  void close();
  bool isOpen() const { return thread_.joinable(); }
  std::uint32_t window() const { return window_.load(); }
  const std::string& error() const { return error_; }

  void wake();
  // Asks for (or gives up) the keyboard focus on the drawing window.
  void setKeyboardFocus(bool wanted);
  // How many X requests were made off the editor thread (each also aborts under LM_TEST).
  static std::uint64_t foreignRequests();
  // What the X server shows of a window, read on a connection of its own (tests compare it
  // with the canvas); empty when the window cannot be read.
  static Bitmap capture(std::uint32_t window);

 private:
  struct X;
  void run(std::uint32_t parent, int x, int y);
  bool setUp(std::uint32_t parent, int x, int y);
  void handle(void* event);
  void blit(const Rect& area);

  int width_, height_;
  const std::uint32_t* pixels_;
  Listener* listener_;
  std::unique_ptr<X> x_;
  std::atomic<std::uint32_t> window_{0};
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> focusWanted_{0};  // 1 take, -1 give up, 0 nothing asked
  std::thread thread_;
  std::string error_;
};

}  // namespace XcbView
