/*
 * Draws into a 32-bit pixel buffer that the caller owns. Rectangles and lines go through
 * BlendRect, bitmaps and glyphs through Blit; both shift their input by the origin and cut it to
 * effective_ before touching a pixel, so the inner loops need no bounds checks. effective_ is
 * worked out only when the clip or the bounds are set, so an origin meant for a clip must be set
 * before that clip.
 */
#include "engine/editor/graphics/Painter.h"

#include <algorithm>

namespace Vosk::Application::Graphics {

// The buffer is borrowed: it must stay in place while the painter is used. The stride counts
// pixels, not bytes.
Painter::Painter(std::uint32_t* pixels, int width, int height, int stride)
    : pixels_(pixels),
      width_(width),
      height_(height),
      stride_(stride),
      bounds_(0, 0, width, height),
      clip_(0, 0, width, height),
      effective_(0, 0, width, height) {}

void Painter::SetClip(const BasicRect<int>& clip) {
  // Kept as given, so GetClip returns origin-relative numbers; only effective_ is in canvas
  // coordinates.
  clip_ = clip;
  effective_ = bounds_.Intersect(clip.Moved(origin_));
}

void Painter::SetBounds(const BasicRect<int>& bounds) {
  // Cutting to the canvas first keeps effective_ inside the buffer even when the caller asks for
  // more.
  bounds_ = BasicRect<int>(0, 0, width_, height_).Intersect(bounds);
  effective_ = bounds_.Intersect(clip_);
}

void Painter::BlendRect(const std::uint32_t* colour, const BasicRect<int>& rect) {
  // Without any overlap this is (0, 0, 0, 0), so neither loop runs.
  const BasicRect<int> r = rect.Moved(origin_).Intersect(effective_);
  const int a = static_cast<int>(*colour >> 24);
  for (int y = r.y; y < r.Bottom(); ++y) {
    std::uint32_t* row = pixels_ + static_cast<std::ptrdiff_t>(y) * stride_;
    for (int x = r.x; x < r.Right(); ++x) row[x] = BlendPixel(*colour, row[x], a);
  }
}

// A length of zero or less makes an empty rectangle and draws nothing.
void Painter::DrawHLine(const std::uint32_t* colour, const BasicPoint<int>& from, int length) {
  BlendRect(colour, {from.x, from.y, length, 1});
}

void Painter::DrawVLine(const std::uint32_t* colour, const BasicPoint<int>& from, int length) {
  BlendRect(colour, {from.x, from.y, 1, length});
}

void Painter::DrawBitmap(const Bitmap* bitmap, const BasicPoint<int>& position,
                         const BasicRect<int>& source) {
  if (bitmap == nullptr) return;
  // Copy carries the source's alpha byte into the canvas, while Blend leaves 0 there.
  Blit(bitmap, bitmap->HasAlpha() ? Kind::Blend : Kind::Copy, 0, position, source);
}

void Painter::DrawBitmapColoured(const Bitmap* bitmap, int mode, std::uint32_t colour,
                                 const BasicPoint<int>& position, const BasicRect<int>& source) {
  if (bitmap == nullptr || (mode != 0 && mode != 1)) return;
  Blit(bitmap, mode == 0 ? Kind::Tint : Kind::Modulate, colour, position, source);
}

void Painter::Blit(const Bitmap* bitmap, Kind kind, std::uint32_t colour,
                   const BasicPoint<int>& position, const BasicRect<int>& source) {
  BasicRect<int> d(position.x + origin_.x, position.y + origin_.y, source.width, source.height);
  BasicRect<int> s = source;
  const BasicRect<int>& c = effective_;
  // A source starting before the bitmap moves the destination by the same amount: s.x = -2 with
  // width 10 gives d.x + 2 and width 8. s.x is zeroed last because the other three steps read it.
  if (s.x < 0) d.x -= s.x, d.width += s.x, s.width += s.x, s.x = 0;
  if (s.y < 0) d.y -= s.y, d.height += s.y, s.height += s.y, s.y = 0;
  if (s.x + s.width > bitmap->Width()) s.width = bitmap->Width() - s.x;
  if (s.y + s.height > bitmap->Height()) s.height = bitmap->Height() - s.y;
  // Cutting the left side skips source columns too: d.x = -3 against a clip at 0 gives k = 3, so
  // source column 3 lands on canvas column 0.
  if (d.x < c.x) {
    const int k = c.x - d.x;
    s.x += k, s.width -= k, d.width -= k, d.x = c.x;
  }
  if (d.y < c.y) {
    const int k = c.y - d.y;
    s.y += k, s.height -= k, d.height -= k, d.y = c.y;
  }
  if (d.x + d.width > c.Right()) d.width = c.Right() - d.x;
  if (d.y + d.height > c.Bottom()) d.height = c.Bottom() - d.y;
  // The cuts on the right and bottom shorten only one of the two rectangles, so the smaller size
  // is the one valid for both.
  const int w = std::min(d.width, s.width), h = std::min(d.height, s.height);
  if (w <= 0 || h <= 0) return;

  const int cr = static_cast<int>(colour >> 16 & 0xFF), cg = static_cast<int>(colour >> 8 & 0xFF),
            cb = static_cast<int>(colour & 0xFF), ca = static_cast<int>(colour >> 24);
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* from =
        bitmap->Pixels() + static_cast<std::ptrdiff_t>(s.y + y) * bitmap->Width() + s.x;
    std::uint32_t* to = pixels_ + static_cast<std::ptrdiff_t>(d.y + y) * stride_ + d.x;
    switch (kind) {
      case Kind::Copy:
        std::copy(from, from + w, to);
        break;
      case Kind::Blend:
        for (int x = 0; x < w; ++x)
          to[x] = BlendPixel(from[x], to[x], static_cast<int>(from[x] >> 24));
        break;
      // The bitmap serves as coverage only: its alpha is the weight, its colour bytes and the
      // colour's own alpha are ignored.
      case Kind::Tint:
        for (int x = 0; x < w; ++x)
          to[x] = BlendPixel(colour, to[x], static_cast<int>(from[x] >> 24));
        break;
      case Kind::Modulate:
        // Each product is shifted by 8 instead of divided by 255, so two full values of 255 give
        // 254; this holds for the weight as well.
        for (int x = 0; x < w; ++x) {
          const std::uint32_t p = from[x];
          const std::uint32_t m =
              static_cast<std::uint32_t>((static_cast<int>(p >> 16 & 0xFF) * cr) >> 8) << 16 |
              static_cast<std::uint32_t>((static_cast<int>(p >> 8 & 0xFF) * cg) >> 8) << 8 |
              static_cast<std::uint32_t>((static_cast<int>(p & 0xFF) * cb) >> 8);
          to[x] = BlendPixel(m, to[x], (static_cast<int>(p >> 24) * ca) >> 8);
        }
        break;
    }
  }
}

void Painter::DrawTextAt(const BitmapFont* font, std::uint32_t colour, const std::string& text,
                         const BasicPoint<int>& position, int fixedAdvance) {
  if (font == nullptr) return;
  int pen = position.x;
  BasicRect<int> cell;
  for (char c : text) {
    // GetGlyph fills cell with the glyph's place in the font bitmap, which is both the source
    // rectangle and the natural advance.
    const Bitmap* bitmap = font->GetGlyph(c, cell);
    int shift = 0;
    // The odd pixel of the spare room goes to the left.
    if (fixedAdvance > 0 && cell.width < fixedAdvance)
      shift = fixedAdvance - ((fixedAdvance - cell.width) >> 1) - cell.width;
    Blit(bitmap, Kind::Tint, colour, {pen + shift, position.y}, cell);
    // A glyph wider than the fixed advance is not cut, so it can reach into the next one's room.
    pen += fixedAdvance > 0 ? fixedAdvance : cell.width;
  }
}

void Painter::DrawText(const BitmapFont* font, std::uint32_t colour, const std::string& text,
                       const BasicRect<int>& box, int align, int fixedAdvance) {
  if (font == nullptr) return;
  const int w = font->MeasureText(text, fixedAdvance).x;
  BasicPoint<int> start;
  if (align == 0) start = {box.x, box.y};
  // The halves are rounded separately: a box of 20 and a text of 11 give 10 - 5 = 5, where halving
  // the difference would give 4.
  if (align == 1) start = {box.x + box.width / 2 - w / 2, box.y};
  if (align == 2) start = {box.x + box.width - w, box.y};
  DrawTextAt(font, colour, text, start, fixedAdvance);
}

}  // namespace Vosk::Application::Graphics
