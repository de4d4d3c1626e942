// A top-level X11 window run as a modal loop on the calling thread: a host opens a plug-in's
// editor in it (the plug-in gets the window id and puts its own child window inside), ticks the
// editor from a timer and closes it when the user closes the window or the host ends the loop.
//
// Threads: run() and the handlers it calls belong to the thread that calls run() (it alone talks
// to the X server). end(), raise() and the size and state getters may be called from any thread,
// before, during or after run(). One ModalWindow runs at most once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace XcbView {

class ModalWindow {
 public:
  struct Size {
    int width = 0;
    int height = 0;
  };
  struct Handlers {
    // The window exists but is not shown yet; answers the client size wanted (zero keeps it).
    std::function<Size(std::uint32_t window)> init;
    std::function<void()> timer;
    // Runs once, before the window is destroyed, whenever init ran: on the user's close, on end()
    // and when the server goes away.
    std::function<void()> close;
  };

  ModalWindow();
  ~ModalWindow();
  ModalWindow(const ModalWindow&) = delete;
  ModalWindow& operator=(const ModalWindow&) = delete;

  // Shows the window at width × height until it is closed. Answers 1 when the user closed it,
  // end()'s result when that ended it, -1 with error() set when the window could not be made or
  // the server went away.
  int run(const std::string& title, int width, int height, int timerMilliseconds,
          const Handlers& handlers);
  // Ends the loop (or the next run() at once) with result; the close handler runs on run()'s
  // thread before run() returns.
  void end(int result);
  // Brings the shown window above the others.
  void raise();
  // Asks a top-level window to close as a window manager does when the user closes it
  // (WM_DELETE_WINDOW); false when the display cannot be reached.
  static bool askToClose(std::uint32_t window);

  // The client size the server last reported, and whether the window is shown.
  Size clientSize() const { return {width_.load(), height_.load()}; }
  bool mapped() const { return mapped_.load(); }
  std::uint32_t window() const { return window_.load(); }
  const std::string& error() const { return error_; }

 private:
  void wake();

  int wakeFd_ = -1;
  std::atomic<bool> ended_{false};
  std::atomic<int> result_{0};
  std::atomic<bool> raise_{false};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<bool> mapped_{false};
  std::atomic<std::uint32_t> window_{0};
  std::string error_;
};

}  // namespace XcbView
