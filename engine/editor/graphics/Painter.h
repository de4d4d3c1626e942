// Software drawing on the editor's canvas: an origin that every position is relative to, a clip,
// colour blending, bitmap blits and bitmap-font text. Nothing is ever written outside the
// effective clip, which always lies inside the canvas.
//
// Colours and pixels are 0xAARRGGBB. Blending computes each colour byte as
// ((s - d) * a + d * 256) >> 8 and leaves the destination's alpha byte 0; the shift stands in for
// a division by 255, so opaque white over black gives 254.
#pragma once

#include <cstdint>
#include <string>

#include "engine/editor/graphics/Bitmap.h"
#include "engine/editor/graphics/Geometry.h"

namespace Vosk::Application::Graphics {

class Painter {
 public:
  Painter(std::uint32_t* pixels, int width, int height, int stride);

  void SetOrigin(const BasicPoint<int>& origin) { origin_ = origin; }
  const BasicPoint<int>& GetOrigin() const { return origin_; }
  const BasicRect<int>& GetClip() const { return clip_; }
  void SetClip(const BasicRect<int>& clip);
  // In canvas coordinates.
  void SetBounds(const BasicRect<int>& bounds);
  const BasicRect<int>& GetEffectiveClip() const { return effective_; }

  void BlendRect(const std::uint32_t* colour, const BasicRect<int>& rect);
  void DrawHLine(const std::uint32_t* colour, const BasicPoint<int>& from, int length);
  void DrawVLine(const std::uint32_t* colour, const BasicPoint<int>& from, int length);
  void DrawBitmap(const Bitmap* bitmap, const BasicPoint<int>& position,
                  const BasicRect<int>& source);
  // Mode 0 tints by the colour, mode 1 modulates; other modes draw nothing.
  void DrawBitmapColoured(const Bitmap* bitmap, int mode, std::uint32_t colour,
                          const BasicPoint<int>& position, const BasicRect<int>& source);
  void DrawTextAt(const BitmapFont* font, std::uint32_t colour, const std::string& text,
                  const BasicPoint<int>& position, int fixedAdvance);
  // align 0 left, 1 centred, 2 right; any other value starts at (0, 0).
  void DrawText(const BitmapFont* font, std::uint32_t colour, const std::string& text,
                const BasicRect<int>& box, int align, int fixedAdvance);

  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  enum class Kind { Blend, Copy, Tint, Modulate };
  void Blit(const Bitmap* bitmap, Kind kind, std::uint32_t colour, const BasicPoint<int>& position,
            const BasicRect<int>& source);

  std::uint32_t* pixels_;
  int width_, height_, stride_;
  BasicRect<int> bounds_, clip_, effective_;
  BasicPoint<int> origin_;
};

// One colour byte lane blended over another with weight a (0-255); the result's alpha byte is 0.
inline std::uint32_t BlendPixel(std::uint32_t s, std::uint32_t d, int a) {
  std::uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int sc = static_cast<int>(s >> shift & 0xFF), dc = static_cast<int>(d >> shift & 0xFF);
    out |= static_cast<std::uint32_t>(((sc - dc) * a + dc * 256) >> 8 & 0xFF) << shift;
  }
  return out;
}

}  // namespace Vosk::Application::Graphics
