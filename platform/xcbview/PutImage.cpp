/*
 * Sends a rectangle of 32-bit pixels to an X window in strips that fit the server's request limit.
 * canvasFormat() must succeed first: it fills in the depth, byte order, size limit and connection
 * that putImage() relies on, while the caller supplies the window and graphics context.
 */
#include "platform/xcbview/PutImage.h"

#include <algorithm>
#include <cstdlib>

namespace XcbView {

void putImage(const ImageTarget& t, const std::uint32_t* pixels, int stride, const Rect& area,
              std::vector<std::uint32_t>& scratch) {
  const int width = area.width(), height = area.height();
  if (width <= 0 || height <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  // Room for the request's own header.
  const std::size_t budget = t.maxRequestBytes > 64 ? t.maxRequestBytes - 64 : 0;
  // For a width of 600 a row takes 2400 bytes, so a budget of 240000 gives strips of 100 rows.
  const int rowsPerRequest =
      std::max(1, static_cast<int>(std::min<std::size_t>(budget / rowBytes, 1024)));
  for (int top = 0; top < height; top += rowsPerRequest) {
    const int rows = std::min(rowsPerRequest, height - top);
    scratch.resize(static_cast<std::size_t>(rows) * width);
    for (int r = 0; r < rows; ++r) {
      // The stride counts pixels, not bytes, and is the width of the whole canvas, which may
      // exceed the area's.
      const std::uint32_t* from =
          pixels + static_cast<std::size_t>(area.top + top + r) * stride + area.left;
      std::uint32_t* to = scratch.data() + static_cast<std::size_t>(r) * width;
      // Rows are packed without gaps, and any byte swap is done on this copy, so the caller's
      // pixels stay unchanged.
      std::copy(from, from + width, to);
      if (t.swapBytes)
        for (int x = 0; x < width; ++x) to[x] = __builtin_bswap32(to[x]);
    }
    xcb_put_image(t.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, t.window, t.gc,
                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows),
                  static_cast<std::int16_t>(area.left), static_cast<std::int16_t>(area.top + top),
                  0, t.depth, static_cast<std::uint32_t>(rowBytes * rows),
                  reinterpret_cast<const std::uint8_t*>(scratch.data()));
  }
}

bool canvasFormat(xcb_connection_t* c, xcb_window_t window, ImageTarget& target) {
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (geometry == nullptr) return false;
  target.depth = geometry->depth;
  std::free(geometry);
  const xcb_setup_t* setup = xcb_get_setup(c);
  bool found = false;
  // A depth of 24 says nothing about storage; the server must list it with 32 bits per pixel.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == target.depth && it.data->bits_per_pixel == 32) found = true;
  if (!found || (target.depth != 24 && target.depth != 32)) return false;
  target.swapBytes = setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST;
  // The server counts request length in units of four bytes.
  target.maxRequestBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  target.connection = c;
  return true;
}

}  // namespace XcbView
