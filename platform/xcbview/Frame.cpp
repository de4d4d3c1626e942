/*
 * Runs an editor window inside a host's window on a thread of its own. open() does the X setup on
 * the caller's thread and hands the connection over by starting the thread; close() takes it back
 * by joining, then removes the window. In between, run() loops over pending events, the idle tick
 * and a repaint if a control is dirty, then sleeps until input, a wake-up or the next tick.
 * Controls are changed by events and the idle handler, and paint() redraws the whole canvas from
 * them.
 */
#include "platform/xcbview/Frame.h"

#include <xcb/xcb.h>

#include "platform/xcbview/PutImage.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace XcbView {

// xcb_connect returns an object even when it fails, and that too must be disconnected, so the
// early returns in open() rely on this destructor.
struct Frame::Connection {
  xcb_connection_t* connection = nullptr;
  ImageTarget target;
  std::vector<std::uint32_t> scratch;
  ~Connection() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

Frame::Frame(int width, int height, std::shared_ptr<const Bitmap> background)
    : width_(width), height_(height), background_(std::move(background)), canvas_(width, height) {}

Frame::~Frame() { close(); }

Control* Frame::addControl(std::unique_ptr<Control> control) {
  controls_.push_back(std::move(control));
  return controls_.back().get();
}

bool Frame::open(std::uint32_t parentWindow) {
  if (isOpen()) return true;
  error_.clear();
  auto x = std::make_unique<Connection>();
  x->connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x->connection)) {
    error_ = "cannot connect to the X display";
    return false;
  }
  xcb_connection_t* c = x->connection;
  if (!canvasFormat(c, parentWindow, x->target)) {
    // Tell a missing window from one without the format.
    xcb_get_geometry_reply_t* g =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, parentWindow), nullptr);
    error_ = g != nullptr ? "the host's window has no 32-bit pixel format"
                          : "the host's window does not exist";
    std::free(g);
    return false;
  }

  window_ = xcb_generate_id(c);
  const std::uint32_t mask = XCB_CW_EVENT_MASK;
  const std::uint32_t values[] = {XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                  XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION};
  // The checked form lets open() wait for the server's verdict and report a failure before any
  // thread exists.
  xcb_void_cookie_t created = xcb_create_window_checked(
      c, XCB_COPY_FROM_PARENT, window_, parentWindow, 0, 0, static_cast<std::uint16_t>(width_),
      static_cast<std::uint16_t>(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
      mask, values);
  if (xcb_generic_error_t* e = xcb_request_check(c, created)) {
    std::free(e);
    error_ = "cannot create the editor window";
    window_ = 0;
    return false;
  }
  x->target.window = window_;
  x->target.gc = xcb_generate_id(c);
  xcb_create_gc(c, x->target.gc, window_, 0, nullptr);
  xcb_map_window(c, window_);
  xcb_flush(c);

  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    xcb_destroy_window(c, window_);
    xcb_flush(c);
    window_ = 0;
    error_ = "cannot create the editor's wake-up event";
    return false;
  }
  x_ = std::move(x);
  // Cleared for a reopening after close(). This, x_ and wakeFd_ must be in place before the thread
  // starts, as run() uses them at once.
  stop_ = false;
  for (auto& control : controls_) control->setDirty();
  thread_ = std::thread([this] { run(); });
  return true;
}

void Frame::close() {
  if (thread_.joinable()) {
    // The flag goes up before the write, so the thread finds it set when poll returns. Without the
    // write, join could wait out the rest of a tick.
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (x_) {
    // On a dead connection there is nothing to destroy and no reply to wait for; only the local
    // resources are released.
    if (window_ != 0 && !xcb_connection_has_error(x_->connection)) {
      xcb_free_gc(x_->connection, x_->target.gc);
      xcb_destroy_window(x_->connection, window_);
      // A round trip: the window is gone from the host's window before close returns, so a host
      // that destroys or reuses its window next never finds our child still in it.
      std::free(
          xcb_get_input_focus_reply(x_->connection, xcb_get_input_focus(x_->connection), nullptr));
    }
    x_.reset();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  window_ = 0;
  tracking_ = nullptr;
  exposed_ = false;
}

void Frame::run() {
  xcb_connection_t* c = x_->connection;
  using Clock = std::chrono::steady_clock;
  auto nextTick = Clock::now();
  while (!stop_) {
    // Emptied before sleeping, because xcb may already have read events from the socket into its
    // own queue, where poll cannot see them.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const bool keep = handleEvent(event);
      std::free(event);
      if (!keep) return;
    }
    if (xcb_connection_has_error(c)) return;  // the server went away; close() cleans up
    const auto now = Clock::now();
    if (now >= nextTick) {
      if (idle_) idle_();
      // Counted from now, not from the missed deadline, so a slow handler delays later ticks and
      // does not cause a burst of them.
      nextTick = now + std::chrono::milliseconds(kTickMilliseconds);
    }
    // Nothing is sent before the first expose, which paints everything anyway; controls that
    // became dirty earlier stay so until then.
    if (exposed_ &&
        std::any_of(controls_.begin(), controls_.end(), [](auto& k) { return k->isDirty(); }))
      paint();
    // The time left until the tick: 15 ms after the last one this is about 25. It is held at 0 or
    // above, because a negative timeout makes poll wait without limit.
    const int wait = static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count()));
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(fds, 2, wait);
  }
}

namespace {
unsigned modifiersOf(std::uint16_t state) {
  unsigned m = 0;
  if (state & XCB_MOD_MASK_SHIFT) m |= kShift;
  if (state & XCB_MOD_MASK_CONTROL) m |= kControl;
  return m;
}
}  // namespace

bool Frame::handleEvent(void* raw) {
  auto* event = static_cast<xcb_generic_event_t*>(raw);
  // The top bit only marks events sent by another client, so it is masked off before comparing
  // types.
  switch (event->response_type & 0x7F) {
    case XCB_EXPOSE: {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
      // The count says how many more expose events of the same batch follow. Since paint() redraws
      // the whole window, once at the last is enough.
      if (e->count == 0) {
        exposed_ = true;
        paint();
      }
      break;
    }
    case XCB_BUTTON_PRESS: {
      auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
      mouseDown(e->event_x, e->event_y, e->detail, modifiersOf(e->state));
      break;
    }
    case XCB_MOTION_NOTIFY: {
      auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
      // The control that took the left press gets the movement even when the pointer leaves its
      // rectangle, so a knob can be dragged beyond its edges.
      if (tracking_ != nullptr)
        tracking_->mouseMoved(e->event_x, e->event_y, modifiersOf(e->state));
      break;
    }
    case XCB_BUTTON_RELEASE: {
      auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
      if (tracking_ != nullptr && e->detail == 1) {
        tracking_->mouseUp(e->event_x, e->event_y);
        tracking_ = nullptr;
      }
      break;
    }
    case 0:
      break;  // an error of an unchecked request: nothing of ours to undo
    default:
      break;
  }
  return true;
}

void Frame::mouseDown(int x, int y, int button, unsigned modifiers) {
  Control* target = nullptr;
  // Both searches run backwards because later controls are drawn on top. A control that takes all
  // clicks is looked for first and wins wherever the click falls.
  for (auto it = controls_.rbegin(); it != controls_.rend() && target == nullptr; ++it)
    if ((*it)->takesAllClicks()) target = it->get();
  for (auto it = controls_.rbegin(); it != controls_.rend() && target == nullptr; ++it)
    if ((*it)->rect().contains(x, y)) target = it->get();
  if (target == nullptr) return;
  // X reports wheel steps as presses of buttons 4 (up) and 5 (down). They return early, so they
  // neither reach the control as clicks nor start a drag.
  if (button == 4 || button == 5) {
    target->wheel(button == 4 ? 1 : -1, modifiers);
    return;
  }
  target->mouseDown(x, y, button, modifiers);
  if (button == 1) tracking_ = target;
}

void Frame::paint() {
  // The background covers the previous picture first, so a control that now draws nothing, such as
  // a closed splash, disappears. Drawing each control also clears its dirty flag.
  if (background_) canvas_.blit(*background_, 0, 0, Rect{0, 0, width_, height_});
  for (auto& control : controls_) control->draw(canvas_);

  xcb_connection_t* c = x_->connection;
  putImage(x_->target, canvas_.data(), width_, Rect{0, 0, width_, height_}, x_->scratch);
  xcb_flush(c);
}

}  // namespace XcbView
