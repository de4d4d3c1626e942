// Sends part of a 32-bit canvas to a window in bands below the server's maximum request length.
// Shared by the kit's windows; call it on the thread that owns the connection.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "platform/xcbview/Bitmap.h"

namespace XcbView {

struct ImageTarget {
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  std::uint8_t depth = 0;
  bool swapBytes = false;
  std::size_t maxRequestBytes = 0;
};

// pixels: the canvas, stride words a row; area must lie inside it. scratch is reused between
// calls so steady repaints do not allocate.
void putImage(const ImageTarget& target, const std::uint32_t* pixels, int stride, const Rect& area,
              std::vector<std::uint32_t>& scratch);

// The drawable depth of window and whether the server takes 32 bits a pixel for it; false when
// the window does not exist or has no such format.
bool canvasFormat(xcb_connection_t* c, xcb_window_t window, ImageTarget& target);

}  // namespace XcbView
