// The editor kit's window: an X11 child window inside a host's window, painted from a software
// canvas. The frame runs its own editor thread, which alone talks to the X server and the
// controls after open(): it handles pointer and expose events, calls the idle handler every
// 40 ms and repaints whatever became dirty. Nothing of it may be called from an audio thread;
// audio-side code hands values to the idle handler through atomics.
#pragma once

#include "platform/xcbview/Bitmap.h"
#include "platform/xcbview/Controls.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace XcbView {

class Frame {
 public:
  Frame(int width, int height, std::shared_ptr<const Bitmap> background);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Before open(): the frame owns its controls and draws them in the order added.
  Control* addControl(std::unique_ptr<Control> control);
  // Called on the editor thread every tick while open.
  void setIdleHandler(std::function<void()> handler) { idle_ = std::move(handler); }

  // Connects to the display named by DISPLAY, creates and maps the child window of
  // parentWindow, and starts the editor thread. False, with error() set, when any step fails.
  bool open(std::uint32_t parentWindow);
  // Stops the editor thread and destroys the window; safe to call twice.
  void close();
  bool isOpen() const { return thread_.joinable(); }
  std::uint32_t window() const { return window_; }
  const std::string& error() const { return error_; }
  int width() const { return width_; }
  int height() const { return height_; }

  static constexpr int kTickMilliseconds = 40;

 private:
  void run();
  bool handleEvent(void* event);  // false when the connection should be dropped
  void paint();
  void mouseDown(int x, int y, int button, unsigned modifiers);

  int width_, height_;
  std::shared_ptr<const Bitmap> background_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::function<void()> idle_;
  Bitmap canvas_;
  Control* tracking_ = nullptr;
  bool exposed_ = false;

  struct Connection;
  std::unique_ptr<Connection> x_;
  std::uint32_t window_ = 0;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string error_;
};

}  // namespace XcbView
