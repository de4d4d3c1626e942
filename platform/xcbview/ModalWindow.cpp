/*
 * Shows a top-level window and runs its event loop on the calling thread until the user closes it,
 * end() is called or the server is lost. run() creates the window, lets the init handler fill it,
 * maps it, then alternates between X events, requests from other threads and the timer. Those
 * threads never use run()'s connection: end() and raise() set atomics and write to an eventfd that
 * interrupts the loop's poll. askToClose() and nameWindow() act on a given window id over
 * short-lived connections of their own.
 */
#include "platform/xcbview/ModalWindow.h"
#include "platform/xcbview/WindowIdentity.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace XcbView {

namespace {

// Waits for the server's reply. The 0 passed to the request means the atom is created if it does
// not exist yet; a failed request gives XCB_ATOM_NONE.
xcb_atom_t modalWindowAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Tells the window manager the window's size is the program's and fixed (WM_NORMAL_HINTS: the
// program-size, minimum and maximum flags), so a crowded or tiling manager leaves an editor at
// the size its plug-in drew for.
void modalWindowFixSize(xcb_connection_t* c, xcb_window_t window, int width, int height) {
  std::uint32_t hints[18] = {};
  // The three bits declare which fields are valid: words 3 and 4 hold the size, 5 and 6 the
  // minimum, 7 and 8 the maximum. Equal minimum and maximum are what make the size fixed.
  hints[0] = (1u << 3) | (1u << 4) | (1u << 5);
  hints[3] = hints[5] = hints[7] = static_cast<std::uint32_t>(width);
  hints[4] = hints[6] = hints[8] = static_cast<std::uint32_t>(height);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

struct ModalWindowConnection {
  xcb_connection_t* connection = nullptr;
  ~ModalWindowConnection() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

}  // namespace

// Made here and not in run(), so that end() and raise() already have a descriptor to write to
// before the loop starts.
ModalWindow::ModalWindow() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ModalWindow::~ModalWindow() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ModalWindow::wake() {
  // An eventfd adds up what is written, so several wake-ups before the loop reads it are taken in
  // with one read.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void ModalWindow::end(int result) {
  // Only the first call gets past the exchange. A later one, or one made after the user has closed
  // the window, leaves the result alone.
  if (ended_.exchange(true)) return;
  result_.store(result);
  wake();
}

void ModalWindow::raise() {
  // Only a flag, since the restacking request must come from run()'s thread. Several calls before
  // the loop looks become one request.
  raise_.store(true);
  wake();
}

bool ModalWindow::askToClose(std::uint32_t window) {
  ModalWindowConnection x;
  x.connection = xcb_connect(nullptr, nullptr);
  xcb_connection_t* c = x.connection;
  if (xcb_connection_has_error(c)) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = modalWindowAtom(c, "WM_PROTOCOLS");
  event.data.data32[0] = modalWindowAtom(c, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the message to the client that created the
  // window.
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  // The reply itself is not needed; waiting for it ensures that the server has processed the
  // message before the connection closes.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return true;
}

int ModalWindow::run(const std::string& title, int width, int height, int timerMilliseconds,
                     const Handlers& handlers) {
  error_.clear();
  // end() came before run(): its result is returned with no window made and no handler called.
  if (ended_.load()) return result_.load();
  if (wakeFd_ < 0) {
    error_ = "cannot create the window's wake-up event";
    return -1;
  }
  ModalWindowConnection x;
  x.connection = xcb_connect(nullptr, nullptr);
  xcb_connection_t* c = x.connection;
  if (xcb_connection_has_error(c)) {
    error_ = "cannot connect to the X display";
    return -1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  // Structure events bring the configure, map and unmap notices that keep clientSize() and
  // mapped() up to date.
  const std::uint32_t values[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
  xcb_void_cookie_t created = xcb_create_window_checked(
      c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
      static_cast<std::uint16_t>(std::max(1, width)),
      static_cast<std::uint16_t>(std::max(1, height)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
      screen->root_visual, XCB_CW_EVENT_MASK, values);
  if (xcb_generic_error_t* e = xcb_request_check(c, created)) {
    std::free(e);
    error_ = "cannot create the window";
    return -1;
  }
  const xcb_atom_t protocols = modalWindowAtom(c, "WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = modalWindowAtom(c, "WM_DELETE_WINDOW");
  // Declares that the window understands WM_DELETE_WINDOW. The manager then sends a message when
  // the user closes it, where it might otherwise cut the whole connection.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1,
                      &deleteWindow);
  const auto titleLength = static_cast<std::uint32_t>(title.size());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      titleLength, title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, modalWindowAtom(c, "_NET_WM_NAME"),
                      modalWindowAtom(c, "UTF8_STRING"), 8, titleLength, title.data());
  xcb_flush(c);
  window_.store(window);
  width_.store(width);
  height_.store(height);

  // The plug-in's editor goes in before the window is shown, so it appears at the editor's size.
  const Size wanted = handlers.init ? handlers.init(window) : Size{};
  // Both sides must be positive: an answer of 800 x 0 counts as no wish, and the window keeps the
  // size given to run().
  if (wanted.width > 0 && wanted.height > 0) {
    const std::uint32_t size[] = {static_cast<std::uint32_t>(wanted.width),
                                  static_cast<std::uint32_t>(wanted.height)};
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    modalWindowFixSize(c, window, wanted.width, wanted.height);
  } else {
    modalWindowFixSize(c, window, std::max(1, width), std::max(1, height));
  }
  xcb_map_window(c, window);
  xcb_flush(c);

  using Clock = std::chrono::steady_clock;
  // At least 1 ms, so that a zero or negative interval does not keep the loop spinning.
  const auto period = std::chrono::milliseconds(std::max(1, timerMilliseconds));
  auto nextTick = Clock::now() + period;
  int result = -1;
  for (;;) {
    // Events that xcb has already queued do not make the socket readable, so the queue is emptied
    // before each poll.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      switch (event->response_type & 0x7F) {
        case XCB_CONFIGURE_NOTIFY: {
          auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
          if (e->window == window) {
            width_.store(e->width);
            height_.store(e->height);
          }
          break;
        }
        case XCB_MAP_NOTIFY:
          if (reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window)
            mapped_.store(true);
          break;
        case XCB_UNMAP_NOTIFY:
          if (reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == window)
            mapped_.store(false);
          break;
        case XCB_CLIENT_MESSAGE: {
          auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
          // WM_PROTOCOLS messages carry the actual request in their first data word, so both the
          // type and that word must match.
          if (e->type == protocols && e->data.data32[0] == deleteWindow) {
            // The user's close uses the same flag as end(), so both leave through the one check
            // below, after the remaining events are handled.
            ended_.store(true);
            result_.store(1);
          }
          break;
        }
        default:
          break;
      }
      std::free(event);
    }
    // Tested before ended_, so a lost server gives -1 even if end() was called as well.
    if (xcb_connection_has_error(c)) {
      error_ = "the X display went away";
      break;
    }
    if (ended_.load()) {
      result = result_.load();
      break;
    }
    // Reading and clearing in one step keeps a raise() that arrives during the request for the
    // next pass.
    if (raise_.exchange(false)) {
      const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
      xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
      xcb_flush(c);
    }
    const auto now = Clock::now();
    if (now >= nextTick) {
      if (handlers.timer) handlers.timer();
      nextTick = now + period;
    }
    // Never below 0, because poll takes a negative timeout as no timeout and the timer would stop.
    const int wait = static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count()));
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, wait) > 0 && (fds[1].revents & POLLIN) != 0) {
      // The descriptor stays readable until it is read; left undrained, it would make every later
      // poll return at once.
      std::uint64_t drained = 0;
      [[maybe_unused]] ssize_t got = ::read(wakeFd_, &drained, sizeof drained);
    }
  }

  // The editor lets go of its child windows while ours still exists.
  if (handlers.close) handlers.close();
  // Skipped when the server has gone, as there is no window left to destroy and no reply would
  // come.
  if (!xcb_connection_has_error(c)) {
    xcb_destroy_window(c, window);
    // A round trip: the window is gone from the screen before run() returns.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  mapped_.store(false);
  window_.store(0);
  return result;
}

// Named over a connection of its own, with the atoms the modal window names its own window by.
bool nameWindow(std::uint32_t window, const std::string& instance, const std::string& className,
                const std::string& title) {
  if (window == 0) return false;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    // A failed xcb_connect still returns an object that has to be released.
    xcb_disconnect(c);
    return false;
  }
  // Two strings, each with its terminating zero.
  std::string classes = instance;
  // An instance "a" and a class "B" become the four bytes a, 0, B, 0. The length sent below
  // includes both zeros.
  classes.push_back('\0');
  classes += className;
  classes.push_back('\0');
  const xcb_void_cookie_t set = xcb_change_property_checked(
      c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
      static_cast<std::uint32_t>(classes.size()), classes.data());
  const xcb_atom_t name = modalWindowAtom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = modalWindowAtom(c, "UTF8_STRING");
  const xcb_void_cookie_t titled =
      xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, name, utf8, 8,
                                  static_cast<std::uint32_t>(title.size()), title.data());
  // Each change confirmed by the server before the connection goes.
  bool named = true;
  // Both cookies are checked even if the first one failed, so an error on either is collected and
  // freed. One failure is enough to answer false.
  for (const xcb_void_cookie_t cookie : {set, titled}) {
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    named = named && error == nullptr;
    std::free(error);
  }
  xcb_flush(c);
  xcb_disconnect(c);
  return named;
}

}  // namespace XcbView
