/*
 * Shows a caller's pixel buffer in an X window and turns X events into Listener calls. open()
 * starts an editor thread, which connects and creates the window in setUp() and then loops in
 * run(): events, focus wish, tick, paint, copy to the window, sleep. That thread owns the
 * connection, and the listener is called on it; other threads reach it through stop_, focusWanted_
 * and the wake-up descriptor. close() stops and joins the thread. capture() stands apart and uses
 * a connection of its own.
 */
#include "platform/xcbview/CanvasWindow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "platform/xcbview/PutImage.h"

namespace XcbView {

namespace {

// Calls of c() from a thread that does not own the connection, summed over all windows of the
// process.
std::atomic<std::uint64_t> foreign{0};

// X key symbols of the keys the editor knows, and their key buttons.
struct KeyMap {
  std::uint32_t keysym;
  int button;
};
// Several symbols may share a button, as 0xff0d and 0xff8d both give 5. A symbol must have one row
// only, because handle() sends a key for every row that matches.
constexpr KeyMap kKeys[] = {
    {0xff08, 1},  {0xff0a, 2},  {0xff1b, 3},  {0xff09, 4},  {0xff0d, 5},
    {0xff8d, 5},  {0xff51, 6},  {0xff53, 7},  {0xff52, 8},  {0xff54, 9},
    {0xff63, 10}, {0xffff, 11}, {0xff9f, 11}, {0xff50, 12}, {0xff57, 13},
};

// X numbers the buttons 1, 2, 3; the listener gets the bits 1, 2, 4, so that held buttons can be
// combined. 0 means the button is ignored.
int canvasButton(int detail) { return detail == 1 ? 1 : detail == 2 ? 2 : detail == 3 ? 4 : 0; }

// Uses the same button bits as canvasButton(), which lets a release clear its own bit. Button 1
// held with Control gives 1 | 8 = 9.
int canvasModifiers(std::uint16_t state) {
  int m = 0;
  if (state & XCB_BUTTON_MASK_1) m |= 1;
  if (state & XCB_BUTTON_MASK_2) m |= 2;
  if (state & XCB_BUTTON_MASK_3) m |= 4;
  if (state & XCB_MOD_MASK_CONTROL) m |= 8;
  if (state & XCB_MOD_MASK_SHIFT) m |= 16;
  return m;
}

}  // namespace

// The connection, reached only through c(), which checks the calling thread.
struct CanvasWindow::X {
  xcb_connection_t* raw = nullptr;
  std::thread::id owner;
  // With LM_TEST in the environment a request from the wrong thread aborts; otherwise it is
  // counted and goes ahead.
  bool strict = std::getenv("LM_TEST") != nullptr;
  ImageTarget target;
  xcb_key_symbols_t* keysyms = nullptr;
  std::vector<std::uint32_t> scratch;
  // Key presses are dropped while this is false. run() sets it from the focus wish, and losing the
  // focus clears it.
  bool keysActive = false;
  // True from the first button press until the last of the three buttons is released.
  bool grabbed = false;

  xcb_connection_t* c() {
    if (std::this_thread::get_id() != owner) {
      foreign.fetch_add(1);
      if (strict) {
        std::fputs("CanvasWindow: X request off the editor thread\n", stderr);
        std::abort();
      }
    }
    return raw;
  }
  ~X() {
    if (keysyms != nullptr) xcb_key_symbols_free(keysyms);
    if (raw != nullptr) xcb_disconnect(raw);
  }
};

std::uint64_t CanvasWindow::foreignRequests() { return foreign.load(); }

// Reads a window's pixels back from the server. The result is an empty bitmap when the display,
// the window or the image cannot be had.
Bitmap CanvasWindow::capture(std::uint32_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  Bitmap shot;
  if (!xcb_connection_has_error(c)) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (g != nullptr) {
      xcb_get_image_reply_t* image = xcb_get_image_reply(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, g->width, g->height, ~0u),
          nullptr);
      const int width = g->width, height = g->height;
      // The copy below takes four bytes for each pixel, so a shorter reply is left out: a 100 by
      // 50 window needs 20000 bytes.
      if (image != nullptr && xcb_get_image_data_length(image) >= width * height * 4) {
        shot = Bitmap(width, height, 0);
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        for (int y = 0; y < height; ++y)
          std::copy(data + static_cast<std::size_t>(y) * width,
                    data + static_cast<std::size_t>(y + 1) * width, shot.row(y));
      }
      std::free(image);
      std::free(g);
    }
  }
  // Needed after a failed connect as well, since xcb_connect returns an object to release even
  // then.
  xcb_disconnect(c);
  return shot;
}

// Opens nothing yet. The pixels are pointed at, not copied, so the buffer and the listener must
// outlive the editor thread.
CanvasWindow::CanvasWindow(int width, int height, const std::uint32_t* pixels, Listener* listener)
    : width_(width), height_(height), pixels_(pixels), listener_(listener) {}

CanvasWindow::~CanvasWindow() { close(); }

bool CanvasWindow::open(std::uint32_t parent, int x, int y) {
  if (isOpen()) return true;
  error_.clear();
  // Non-blocking because run() reads it after every poll, even when a timeout or an X event ended
  // the wait and the counter is zero; a blocking read would halt the loop there.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    error_ = "cannot create the editor's wake-up event";
    return false;
  }
  stop_ = false;
  // The editor thread makes the connection and the window itself, so no request ever comes
  // from another thread; open() waits for it to report.
  std::promise<bool> ready;
  std::future<bool> result = ready.get_future();
  thread_ = std::thread([this, parent, x, y, &ready] {
    const bool ok = setUp(parent, x, y);
    ready.set_value(ok);
    if (ok) run(parent, x, y);
    // Done on the editor thread after success and failure alike, so that disconnecting also stays
    // with the connection's owner.
    x_.reset();
  });
  if (!result.get()) {
    // Once joined, the thread makes close() return at once, so the descriptor has to be released
    // here.
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
    return false;
  }
  return true;
}

bool CanvasWindow::setUp(std::uint32_t parent, int x, int y) {
  auto conn = std::make_unique<X>();
  conn->owner = std::this_thread::get_id();
  conn->raw = xcb_connect(nullptr, nullptr);
  x_ = std::move(conn);
  if (xcb_connection_has_error(x_->raw)) {
    error_ = "cannot connect to the X display";
    return false;
  }
  xcb_connection_t* c = x_->c();
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // Parent 0 asks for a top-level window on the root; x and y are then ignored.
  const bool popup = parent == 0;
  const xcb_window_t owner = popup ? screen->root : parent;
  if (!canvasFormat(c, owner, x_->target)) {
    // Asked only to choose the message: a window that does not exist gives no reply.
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, owner), nullptr);
    error_ = g != nullptr ? "the parent window has no 32-bit pixel format"
                          : "the parent window does not exist";
    std::free(g);
    return false;
  }
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                  XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                  XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE |
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  // Checked, so that a refusal is known here and open() can fail. The error of an unchecked
  // request would arrive later as an event, which handle() ignores.
  const xcb_void_cookie_t created = xcb_create_window_checked(
      c, XCB_COPY_FROM_PARENT, window, owner, static_cast<std::int16_t>(popup ? 0 : x),
      static_cast<std::int16_t>(popup ? 0 : y), static_cast<std::uint16_t>(width_),
      static_cast<std::uint16_t>(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
      XCB_CW_EVENT_MASK, values);
  if (xcb_generic_error_t* e = xcb_request_check(c, created)) {
    std::free(e);
    error_ = "cannot create the editor window";
    return false;
  }
  if (popup) {
    static const char kTitle[] = "Vosk GUI";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof kTitle - 1, kTitle);
    auto atom = [c](const char* name) {
      xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
      const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
      std::free(r);
      return a;
    };
    const xcb_atom_t netName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
    if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8, sizeof kTitle - 1,
                          kTitle);
  }
  x_->target.window = window;
  x_->target.gc = xcb_generate_id(c);
  xcb_create_gc(c, x_->target.gc, window, 0, nullptr);
  x_->keysyms = xcb_key_symbols_alloc(c);
  xcb_map_window(c, window);
  xcb_flush(c);
  window_ = window;
  return true;
}

// Does nothing without a running thread to join, so the destructor may follow an explicit close().
// stop_ is set before the wake-up, so the loop sees it when poll returns, and the descriptor is
// closed after the join because the loop still polls it. It must not be called from a listener
// callback: those run on the editor thread, which cannot join itself.
void CanvasWindow::close() {
  if (!thread_.joinable()) return;
  stop_ = true;
  wake();
  thread_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  window_ = 0;
}

// Adds one to the descriptor's counter. Several calls before the loop reads it merge into one, and
// a write refused because the counter is full loses nothing, as the descriptor is readable
// already.
void CanvasWindow::wake() {
  const std::uint64_t one = 1;
  if (wakeFd_ < 0) return;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

// Makes no X request itself, since the caller may be on another thread. 1 asks for the keyboard,
// -1 gives it up and 0 means no wish is waiting; of two calls before the loop's next pass, the
// later wins.
void CanvasWindow::setKeyboardFocus(bool wanted) {
  focusWanted_ = wanted ? 1 : -1;
  wake();
}

void CanvasWindow::run(std::uint32_t, int, int) {
  xcb_connection_t* c = x_->c();
  using Clock = std::chrono::steady_clock;
  auto nextTick = Clock::now() + std::chrono::milliseconds(kTickMilliseconds);
  while (!stop_) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      handle(event);
      std::free(event);
    }
    if (xcb_connection_has_error(c)) break;  // the server went away
    const int focus = focusWanted_.exchange(0);
    if (focus != 0 && window_ != 0) {
      x_->keysActive = focus > 0;
      // Giving up only stops keys from being passed on; the X focus is left where it is.
      if (focus > 0)
        xcb_set_input_focus(x_->c(), XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
    }
    const auto now = Clock::now();
    if (now >= nextTick) {
      listener_->tick();
      // Counted from now rather than from the missed deadline, so a long stall is followed by one
      // tick and not by a burst.
      nextTick = now + std::chrono::milliseconds(kTickMilliseconds);
    }
    const Rect painted = listener_->paint();
    if (window_ != 0) blit(painted);
    xcb_flush(c);
    // Held at 0 or above, because poll takes a negative timeout as waiting without end, and a slow
    // paint can overrun the next tick.
    const int wait = static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count()));
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(fds, 2, wait);
    // Drained before the next paint: a wake-up that comes after it is never lost.
    std::uint64_t drained = 0;
    // Reading sets the counter back to zero; left alone, it would make every later poll return at
    // once.
    [[maybe_unused]] ssize_t got = ::read(wakeFd_, &drained, sizeof drained);
  }
  if (window_ != 0 && !xcb_connection_has_error(c)) {
    xcb_free_gc(c, x_->target.gc);
    xcb_destroy_window(c, window_);
    // A round trip: the window is gone before close() returns. An error for a window the
    // host destroyed first comes back as an event nobody reads.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
}

void CanvasWindow::blit(const Rect& area) {
  const Rect clipped{std::max(0, area.left), std::max(0, area.top), std::min(width_, area.right),
                     std::min(height_, area.bottom)};
  // An empty area from paint() ends here, so a pass with nothing painted sends no image.
  if (clipped.width() <= 0 || clipped.height() <= 0) return;
  // Fetched through c(), so drawing passes the thread check too.
  x_->target.connection = x_->c();
  putImage(x_->target, pixels_, width_, clipped, x_->scratch);
}

void CanvasWindow::handle(void* raw) {
  auto* event = static_cast<xcb_generic_event_t*>(raw);
  xcb_connection_t* c = x_->c();
  // The top bit marks events another client sent with SendEvent; masking it off handles them like
  // the server's own.
  switch (event->response_type & 0x7F) {
    case XCB_EXPOSE: {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
      // X gives a width and height, Rect wants exclusive edges: x 10 and width 5 become left 10
      // and right 15.
      listener_->exposed({e->x, e->y, e->x + e->width, e->y + e->height});
      break;
    }
    case XCB_BUTTON_PRESS: {
      auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
      const int code = canvasButton(e->detail);
      if (code == 0) break;  // the wheel and extra buttons
      if (!x_->grabbed) {
        // Moves and the release reach us even outside the window until the release. The reply
        // is not worth a round trip per click, but one never claimed stays queued on the
        // connection for as long as it lives.
        const xcb_grab_pointer_cookie_t grab =
            xcb_grab_pointer(c, 0, window_,
                             XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, e->time);
        xcb_discard_reply(c, grab.sequence);
        x_->grabbed = true;
      }
      // The state tells what was held before this press.
      listener_->pointerPressed(e->event_x, e->event_y, code, canvasModifiers(e->state) | code);
      break;
    }
    case XCB_BUTTON_RELEASE: {
      auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
      const int code = canvasButton(e->detail);
      if (code == 0) break;
      // The state is the one from before the release, so the released button is still in it and is
      // taken out. With buttons 1 and 3 held (1 | 4 = 5), releasing 3 leaves 1 and keeps the grab;
      // releasing 1 then leaves 0 and ends it.
      const int modifiers = canvasModifiers(e->state) & ~code;
      if ((modifiers & 7) == 0 && x_->grabbed) {
        xcb_ungrab_pointer(c, e->time);
        x_->grabbed = false;
      }
      listener_->pointerReleased(e->event_x, e->event_y, code, modifiers);
      break;
    }
    case XCB_MOTION_NOTIFY: {
      auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
      listener_->pointerMoved(e->event_x, e->event_y, canvasModifiers(e->state));
      break;
    }
    case XCB_KEY_PRESS: {
      auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
      if (!x_->keysActive) break;
      const int column = (e->state & XCB_MOD_MASK_SHIFT) ? 1 : 0;
      xcb_keysym_t sym = xcb_key_press_lookup_keysym(x_->keysyms, e, column);
      // A key with no symbol in the shifted column falls back to its plain one.
      if (sym == 0 && column == 1) sym = xcb_key_press_lookup_keysym(x_->keysyms, e, 0);
      // With Control, 0xff0d is sent as button 2 instead of 5.
      if (sym == 0xff0d && (e->state & XCB_MOD_MASK_CONTROL)) sym = 0xff0a;
      // In this range a key symbol equals its ASCII code, so 0x41 goes out as 'A' with button 0.
      // Other symbols go through kKeys, and one without a row there sends nothing.
      if (sym >= 0x20 && sym <= 0x7e) {
        listener_->key(0, static_cast<char>(sym));
        break;
      }
      for (const KeyMap& k : kKeys)
        if (k.keysym == sym) listener_->key(k.button, 0);
      break;
    }
    case XCB_FOCUS_OUT: {
      auto* e = reinterpret_cast<xcb_focus_out_event_t*>(event);
      // Focus moving inside our window or a keyboard grab's bookkeeping is no loss.
      if (e->detail == XCB_NOTIFY_DETAIL_INFERIOR || e->detail == XCB_NOTIFY_DETAIL_POINTER ||
          e->mode == XCB_NOTIFY_MODE_GRAB || e->mode == XCB_NOTIFY_MODE_UNGRAB)
        break;
      // The listener hears of a loss only if it had the keys, and once for each time they were
      // given.
      if (!x_->keysActive) break;
      x_->keysActive = false;
      listener_->focusLost();
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
      // The host destroyed its window, and ours with it: nothing more to draw into.
      if (e->window == window_) window_ = 0;
      break;
    }
    case 0:  // an error of one of our requests, e.g. to a window the host destroyed
    default:
      break;
  }
}

}  // namespace XcbView
