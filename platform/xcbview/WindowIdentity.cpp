/*
 * Writes a class pair and a title onto an existing window, over a connection opened and closed
 * within the one call. Both changes go out as checked requests, and their answers are combined
 * into the single result.
 */
#include "platform/xcbview/WindowIdentity.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace XcbView {

namespace {

// The zero flag lets the server create a missing atom. Without a reply the result is
// XCB_ATOM_NONE, which names no property.
xcb_atom_t identityAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

}  // namespace

bool nameWindow(std::uint32_t window, const std::string& instance, const std::string& className,
                const std::string& title) {
  if (window == 0) return false;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even when it fails, so the failed one still goes to
  // xcb_disconnect.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  // Two strings, each with its terminating zero.
  std::string classes = instance;
  classes.push_back('\0');
  classes += className;
  classes.push_back('\0');
  const xcb_void_cookie_t set = xcb_change_property_checked(
      c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
      static_cast<std::uint32_t>(classes.size()), classes.data());
  const xcb_atom_t name = identityAtom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = identityAtom(c, "UTF8_STRING");
  const xcb_void_cookie_t titled =
      xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, name, utf8, 8,
                                  static_cast<std::uint32_t>(title.size()), title.data());
  // Each change confirmed by the server before the connection goes.
  bool named = true;
  // Both answers are read even after a failure, so an error from either is freed.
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
