// 32-bit pixel images of the editor kit: each pixel is A << 24 | R << 16 | G << 8 | B, the same
// word X servers take for 24- and 32-bit visuals on little-endian clients.
#pragma once

#include <cstdint>
#include <vector>

namespace XcbView {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(int width, int height, std::uint32_t fill = 0xFF000000u);
  // From packed 8-bit RGB rows, top row first.
  static Bitmap fromRgb(int width, int height, const std::uint8_t* rgb);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return pixels_.empty(); }
  std::uint32_t pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  std::uint32_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
  const std::uint32_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
  const std::uint32_t* data() const { return pixels_.data(); }

  // Copies source's area starting at (sourceX, sourceY) into destination, clipped to both
  // images; pixels are copied as they are (the kit's pictures are opaque).
  void blit(const Bitmap& source, int sourceX, int sourceY, const Rect& destination);

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace XcbView
