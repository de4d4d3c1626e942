/*
 * Tests for painting, TGA loading and bitmap fonts, run on small images built in memory. Bitmaps
 * are read from a string stream through FromBytes or from a temporary file, and painting goes to a
 * Canvas whose pixels are then compared. Expected values are worked out by hand or, for the
 * blends, by a separate reference function.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/editor/graphics/Bitmap.h"
#include "engine/editor/graphics/Painter.h"
#include "engine/editor/graphics/tests/TgaTestKit.h"

namespace Vosk::Application::Graphics {
namespace {

using Test::Gzip;
using Test::MakeTga;
using Test::TgaSpec;

// A refused image comes back as an empty bitmap, which is what the refusal checks look for.
Bitmap FromBytes(const std::string& bytes) {
  std::istringstream in(bytes);
  Bitmap b;
  b.LoadTgaStream(in, std::uint32_t(bytes.size()));
  return b;
}

// The process id keeps test processes running side by side apart; within one process the same
// suffix means the same file, so each test removes its own.
std::string TempFile(const std::string& suffix, const std::string& bytes) {
  std::string path = ::testing::TempDir() + "edkit_" + std::to_string(::getpid()) + suffix;
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// pixels is declared before p because the painter takes its address during construction. A copied
// Canvas would still paint into the first one's pixels.
struct Canvas {
  explicit Canvas(int w, int h, std::uint32_t fill = 0)
      : pixels(std::size_t(w * h), fill), p(pixels.data(), w, h, w), width(w) {}
  std::uint32_t At(int x, int y) const { return pixels[std::size_t(y * width + x)]; }
  std::vector<std::uint32_t> pixels;
  Painter p;
  int width;
};

TEST(Painter, ClipOriginTextAndIntersection) {
  // A bitmap drawn left of the canvas shows its columns from 3 on at column 0.
  Bitmap b(8, 1, 0, false);
  // Column x holds x + 1, so a pixel's value tells which source column it came from.
  for (int x = 0; x < 8; ++x) b.Pixels()[x] = 0xFF000000u | std::uint32_t(x + 1);
  Canvas c(8, 1);
  c.p.DrawBitmap(&b, {-3, 0}, {0, 0, 8, 1});
  for (int x = 0; x < 5; ++x) EXPECT_EQ(c.At(x, 0), 0xFF000000u | std::uint32_t(x + 4)) << x;
  EXPECT_EQ(c.At(5, 0), 0u);

  // SetClip after SetOrigin is relative to the origin; SetOrigin alone moves no clip.
  Canvas d(30, 30);
  const std::uint32_t white = 0xFFFFFFFFu;
  d.p.SetOrigin({10, 10});
  d.p.SetClip({0, 0, 5, 5});
  // The clip was fixed as (10, 10, 5, 5) in canvas coordinates and must stay there although the
  // origin goes back to (0, 0).
  d.p.SetOrigin({0, 0});
  d.p.BlendRect(&white, {0, 0, 30, 30});
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      EXPECT_EQ(d.At(x, y) != 0, x >= 10 && x < 15 && y >= 10 && y < 15) << x << "," << y;

  // Edges that only touch share no pixel: left and right are both 10, which gives the all-zero
  // rectangle.
  EXPECT_EQ(BasicRect<int>(0, 0, 10, 10).Intersect({10, 0, 5, 5}), BasicRect<int>(0, 0, 0, 0));
  EXPECT_EQ(BasicRect<int>(0, 0, 10, 10).Intersect({5, -2, 10, 5}), BasicRect<int>(5, 0, 5, 3));

  // Blending keeps the shift's rounding: white at 255 over black gives 254, alpha byte 0.
  EXPECT_EQ(BlendPixel(0xFFFFFFFFu, 0xFF000000u, 255), 0x00FEFEFEu);
  // With weight 0 the colour bytes stay as they are, yet the destination's alpha byte is still
  // cleared.
  EXPECT_EQ(BlendPixel(0xFFFFFFFFu, 0xFF102030u, 0), 0x00102030u);

  // The canvas starts with alpha byte 0x11, which a blend would clear, so even a blend that kept
  // the colours would be noticed.
  Bitmap any(4, 4, 0xFFFFFFFFu, true);
  Canvas e(4, 4, 0x11223344u);
  e.p.DrawBitmapColoured(&any, 2, 0xFFFFFFFFu, {0, 0}, {0, 0, 4, 4});
  for (auto px : e.pixels) EXPECT_EQ(px, 0x11223344u);
}

// A font whose cell for 'A' is 5 wide and for 'B' 6 wide (the rest empty), 7 rows high.
std::string FontTga() {
  const int w = 16, h = 7;
  std::vector<std::uint32_t> px(std::size_t(w * h), 0xFF000000u);
  for (int x = 0; x < w; ++x) px[std::size_t((h - 2) * w + x)] = 0xFF000000u;
  // Cells 0..'A'-1 must come first: mark 65 + 2 runs would need a wide image, so the test
  // font maps the first runs to characters 0 and 1 and the test draws those.
  for (int x = 1; x <= 5; ++x) px[std::size_t((h - 2) * w + x)] = 0xFFFFFFFFu;
  // Column 6 stays black: it is the gap that separates the two runs.
  for (int x = 7; x <= 12; ++x) px[std::size_t((h - 2) * w + x)] = 0xFFFFFFFFu;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < w; ++x) px[std::size_t(y * w + x)] = 0xFFFFFFFFu;
  return MakeTga({w, h, 24, 2, 0, true}, px);
}

TEST(Painter, CentredTextStartsAtHalfTheSpareRoom) {
  // Cells 5 and 6 wide: "\x00\x01" is 11 wide, centred in 20 it starts at 10 - 5 = 5.
  const std::string path = TempFile(".tga", FontTga());
  BitmapFont font(path);
  // The length is given because the literal starts with a zero byte and would otherwise make an
  // empty string.
  const std::string text("\x00\x01", 2);
  EXPECT_EQ(font.MeasureText(text, 0).x, 11);
  Canvas c(20, 2);
  c.p.DrawText(&font, 0xFFFF0000u, text, {0, 0, 20, 2}, 1, 0);
  // Blending leaves the alpha byte 0, so a drawn pixel is recognised by its red byte.
  int first = -1;
  for (int x = 0; x < 20 && first < 0; ++x)
    if (c.At(x, 0) != 0) first = x;
  EXPECT_EQ(first, 5);
  std::remove(path.c_str());
}

// Reference blends written the plain way, one pixel at a time.
std::uint32_t RefBlend(std::uint32_t s, std::uint32_t d, int a) {
  // The sum equals sc * a + dc * (256 - a), which for a up to 255 is neither negative nor above
  // 255 * 256, so the shifted result fits a byte.
  auto lane = [&](int sh) {
    const int sc = int(s >> sh & 255), dc = int(d >> sh & 255);
    return std::uint32_t((((sc - dc) * a) + dc * 256) >> 8 & 255) << sh;
  };
  return lane(0) | lane(8) | lane(16);
}

TEST(Painter, EachPixelKindMatchesItsReference) {
  // A fixed seed makes the same pixels on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const int w = 13, h = 9;
  Bitmap src(w, h, 0, true);
  for (int i = 0; i < w * h; ++i) src.Pixels()[i] = rng();
  std::vector<std::uint32_t> base(std::size_t(w * h));
  for (auto& p : base) p = rng();
  // The colour's alpha, 0xC0, counts only when modulating; the tint case must ignore it.
  const std::uint32_t colour = 0xC0A05010u;
  for (int kind = 0; kind < 4; ++kind) {
    Canvas c(w, h);
    // Same size as before, so the vector keeps its storage and the painter's pointer stays valid.
    c.pixels = base;
    Bitmap opaque(w, h, 0, false);
    // The same pixels, random alpha bytes included, but flagged as having no alpha: they must
    // arrive unchanged instead of being blended.
    std::copy(src.Pixels(), src.Pixels() + w * h, opaque.Pixels());
    if (kind == 0) c.p.DrawBitmap(&src, {0, 0}, {0, 0, w, h});
    if (kind == 1) c.p.DrawBitmap(&opaque, {0, 0}, {0, 0, w, h});
    if (kind == 2) c.p.DrawBitmapColoured(&src, 0, colour, {0, 0}, {0, 0, w, h});
    if (kind == 3) c.p.DrawBitmapColoured(&src, 1, colour, {0, 0}, {0, 0, w, h});
    for (int i = 0; i < w * h; ++i) {
      const std::uint32_t s = src.Pixels()[i], d = base[std::size_t(i)];
      std::uint32_t want = 0;
      if (kind == 0) want = RefBlend(s, d, int(s >> 24));
      if (kind == 1) want = s;
      if (kind == 2) want = RefBlend(colour, d, int(s >> 24));
      // A source alpha of 128 gives the weight 128 * 192 >> 8 = 96, and a red byte of 255 becomes
      // 255 * 160 >> 8 = 159.
      if (kind == 3) {
        std::uint32_t m = 0;
        for (int sh = 0; sh <= 16; sh += 8)
          m |= std::uint32_t(((s >> sh & 255) * (colour >> sh & 255)) >> 8) << sh;
        want = RefBlend(m, d, int(((s >> 24) * (colour >> 24)) >> 8));
      }
      ASSERT_EQ(c.pixels[std::size_t(i)], want) << "kind " << kind << " pixel " << i;
    }
  }
}

TEST(Tga, ReadsTheAcceptedKindsAndRefusesTheOthers) {
  const std::vector<std::uint32_t> px = {0x80112233u, 0x40445566u, 0x20778899u, 0x10AABBCCu};
  // Without an alpha channel in the file each pixel must read as opaque, whatever alpha px holds.
  // Both row orders have to come back in the order of px.
  Bitmap bottomUp = FromBytes(MakeTga({2, 2, 24, 2, 0, false}, px));
  ASSERT_EQ(bottomUp.Size(), BasicPoint<int>(2, 2));
  EXPECT_FALSE(bottomUp.HasAlpha());
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(bottomUp.Pixels()[i], (px[std::size_t(i)] & 0xFFFFFFu) | 0xFF000000u);

  Bitmap topDown = FromBytes(MakeTga({2, 2, 32, 2, 0, true}, px));
  EXPECT_TRUE(topDown.HasAlpha());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(topDown.Pixels()[i], px[std::size_t(i)]);

  // Run-length coded data (type 10) and 16-bit pixels are refused.
  EXPECT_TRUE(FromBytes(MakeTga({2, 2, 24, 10}, px)).Empty());
  EXPECT_TRUE(FromBytes(MakeTga({2, 2, 16, 2}, px)).Empty());

  TgaSpec skipped{2, 2, 24, 2, 1, false, 20, 256, 24};
  // The last pixel comes out right only if the reader finds the exact start of the pixel data.
  EXPECT_EQ(FromBytes(MakeTga(skipped, px)).Pixels()[3], 0xFFAABBCCu);

  // A header promising more pixels than the data could hold is refused before allocating.
  std::string huge = MakeTga({2, 2, 32, 2}, px);
  // Bytes 12 to 15 are the width and height, low byte first: 0x2000 each, so 8192 by 8192 pixels
  // are promised while the data holds four.
  huge[12] = char(0x00), huge[13] = char(0x20), huge[14] = char(0x00), huge[15] = char(0x20);
  EXPECT_TRUE(FromBytes(huge).Empty());
  // Short data reads as zero pixels.
  std::string shortData = MakeTga({2, 2, 32, 2, 0, true}, px);
  // Of the 16 pixel bytes 10 remain: pixels 0 and 1 are whole, pixel 2 is cut in half and pixel 3
  // is gone.
  shortData.resize(shortData.size() - 6);
  Bitmap cut = FromBytes(shortData);
  ASSERT_EQ(cut.Size(), BasicPoint<int>(2, 2));
  EXPECT_EQ(cut.Pixels()[0], px[0]);
  EXPECT_EQ(cut.Pixels()[3], 0u);
}

TEST(Tga, GzipIsRecognisedByPathAndByMagic) {
  const std::vector<std::uint32_t> px = {0xFF010203u, 0xFF040506u, 0xFF070809u, 0xFF0A0B0Cu};
  const std::string tga = MakeTga({2, 2, 24, 2, 0, true}, px);
  const std::string named = Gzip(tga, true);
  // The fourth byte holds the gzip flags; 0x08 says that a file name follows. A stream is taken as
  // gzip only with this flag, so the same data packed without a name is refused below.
  ASSERT_EQ(std::string(named, 0, 4), std::string("\x1F\x8B\x08\x08", 4));
  EXPECT_EQ(FromBytes(named).Size(), BasicPoint<int>(2, 2));
  const std::string plain = Gzip(tga, false);
  ASSERT_EQ(std::string(plain, 0, 4), std::string("\x1F\x8B\x08\x00", 4));
  EXPECT_TRUE(FromBytes(plain).Empty());

  struct Case {
    const char* suffix;
    bool compressed;
    bool readable;
  };
  // For a path the suffix decides, and its case counts: the same gzip bytes load as .tgz but not
  // as .TGZ.
  for (const Case& c :
       {Case{".tgz", true, true}, Case{".TGZ", true, false}, Case{".tga", false, true}}) {
    const std::string path = TempFile(c.suffix, c.compressed ? named : tga);
    Bitmap b;
    b.LoadTga(path);
    EXPECT_EQ(!b.Empty(), c.readable) << c.suffix;
    std::remove(path.c_str());
  }
  // Output stays within what the header implies, however much the stream would inflate to.
  std::string padded = tga + std::string(1 << 20, '\0');
  EXPECT_EQ(GunzipTga(Gzip(padded, true)).size(), tga.size());
}

TEST(Font, CellsFromTheMarkerRowAndMeasuring) {
  const std::uint32_t B = 0xFF000000u, o = 0xFFFFFFFFu;
  // White runs mark the cells: columns 1-2, column 5 and column 9, the last one ended by the
  // image's edge.
  const std::vector<std::uint32_t> marker = {B, o, o, B, B, o, B, B, B, o};
  std::vector<std::uint32_t> px(10 * 8, 0xFF808080u);
  // The marker row is the second from the bottom, row 6 of 8.
  std::copy(marker.begin(), marker.end(), px.begin() + 10 * 6);
  const std::string path = TempFile(".tga", MakeTga({10, 8, 24, 2, 0, true}, px));
  BitmapFont font(path);
  BasicRect<int> cell;
  struct Want {
    int code, x, width;
  };
  // Character 3 has no run and gets a cell of width 0 at the right edge; 255 gets the cell of
  // character 0.
  for (const Want& w :
       {Want{0, 1, 2}, Want{1, 5, 1}, Want{2, 9, 1}, Want{3, 10, 0}, Want{255, 1, 2}}) {
    font.GetGlyph(char(w.code), cell);
    EXPECT_EQ(cell, BasicRect<int>(w.x, 0, w.width, 3)) << w.code;
  }
  EXPECT_EQ(font.MeasureText(std::string("\x00\x01", 2), 0), BasicPoint<int>(3, 3));
  // With a fixed advance the cells' own widths do not count: 2 * 7 = 14.
  EXPECT_EQ(font.MeasureText("AB", 7).x, 14);
  EXPECT_EQ(font.MeasureText("\xE9", 0), font.MeasureText(std::string("\x00", 1), 0));
  // The image becomes a white coverage mask from its red bytes.
  EXPECT_EQ(font.GetBitmap()->Pixel(0, 0), 0x80FFFFFFu);
  std::remove(path.c_str());

  // An image only five rows high leaves no room for glyphs, so text measures (0, 0) even though
  // the whole image is white.
  std::vector<std::uint32_t> low(10 * 5, o);
  const std::string lowPath = TempFile("low.tga", MakeTga({10, 5, 24, 2, 0, true}, low));
  BitmapFont empty(lowPath);
  EXPECT_EQ(empty.MeasureText("AB", 0), BasicPoint<int>(0, 0));
  std::remove(lowPath.c_str());
}

}  // namespace
}  // namespace Vosk::Application::Graphics
