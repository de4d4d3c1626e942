/*
 * Creates 32-bit pixel images and copies clipped rectangles between them. A negative size counts
 * as zero and gives an empty image. Rows lie one after another without padding, and blit copies
 * each clipped row as one block.
 */
#include "platform/xcbview/Bitmap.h"

#include <algorithm>
#include <cstring>

namespace XcbView {

Bitmap::Bitmap(int width, int height, std::uint32_t fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * height_, fill) {}

Bitmap Bitmap::fromRgb(int width, int height, const std::uint8_t* rgb) {
  Bitmap b(width, height);
  for (std::size_t i = 0; i < b.pixels_.size(); ++i, rgb += 3)
    b.pixels_[i] = 0xFF000000u | std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2];
  return b;
}

void Bitmap::blit(const Bitmap& source, int sourceX, int sourceY, const Rect& destination) {
  int dx = destination.left, dy = destination.top;
  int w = destination.width(), h = destination.height();
  // Clip against the destination, then the source.
  if (dx < 0) { sourceX -= dx; w += dx; dx = 0; }
  if (dy < 0) { sourceY -= dy; h += dy; dy = 0; }
  // Moving the source start up to 0 shifts the destination equally, so pixels stay aligned:
  // sourceX -3, dx 10, w 20 become 0, 13, 17.
  if (sourceX < 0) { dx -= sourceX; w += sourceX; sourceX = 0; }
  if (sourceY < 0) { dy -= sourceY; h += sourceY; sourceY = 0; }
  w = std::min({w, width_ - dx, source.width_ - sourceX});
  h = std::min({h, height_ - dy, source.height_ - sourceY});
  if (w <= 0 || h <= 0) return;
  for (int y = 0; y < h; ++y)
    std::memcpy(row(dy + y) + dx, source.row(sourceY + y) + sourceX, static_cast<std::size_t>(w) * 4);
}

}  // namespace XcbView
