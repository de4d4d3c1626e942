/*
 * Checks that the embedded bitmaps load at their expected sizes and that malformed packs yield
 * null instead of a bitmap. Both go through loadBitmap, which takes either an id alone, for the
 * embedded set, or a pointer, a size and an id, for a pack built here. packOf assembles most of
 * those packs in memory.
 */
#include "plugins/tubeamp/Resources.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Emberamp;

TEST(Resources, EveryBitmapIsEmbeddedAtItsSize) {
  struct Case {
    int id, width, height;
  };
  const Case cases[] = {{128, 614, 111}, {129, 50, 3800}, {130, 50, 3800}, {131, 50, 3800},
                        {132, 50, 3800}, {133, 50, 3800}, {134, 50, 3800}, {135, 614, 111}};
  for (const auto& c : cases) {
    auto bitmap = loadBitmap(c.id);
    ASSERT_NE(bitmap, nullptr) << c.id;
    EXPECT_EQ(bitmap->width(), c.width) << c.id;
    EXPECT_EQ(bitmap->height(), c.height) << c.id;
    EXPECT_EQ(bitmap->pixel(0, 0) >> 24, 0xFFu);  // opaque
  }
  EXPECT_EQ(loadBitmap(127), nullptr);
  EXPECT_EQ(loadBitmap(136), nullptr);
  // Film strips change from frame to frame: the pointer turns.
  auto strip = loadBitmap(129);
  int changed = 0;
  // At 50 rows a frame, the 3800-row strip holds 76 frames; row 75 * 50 starts the last, compared
  // here with the first.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) changed += strip->pixel(x, y) != strip->pixel(x, 75 * 50 + y);
  EXPECT_GT(changed, 50);
}

// Writes the magic, then four little-endian 32-bit fields, then the payload. bytes is not derived
// from the payload, so a case can claim 1000 bytes and supply 3.
std::vector<std::uint8_t> packOf(std::uint32_t id, std::uint32_t w, std::uint32_t h, std::uint32_t bytes,
                                 std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> p = {'E', 'M', 'B', 'M'};
  for (std::uint32_t v : {id, w, h, bytes})
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

TEST(Resources, DamagedPacksGiveNoBitmap) {
  const std::vector<std::uint8_t> garbage(40, 0x5A);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> pack;
  };
  const Case cases[] = {
      {"empty", {}},
      {"wrong magic", garbage},
      {"count past the end", packOf(128, 2, 2, 1000, {1, 2, 3})},
      {"not zlib", packOf(128, 2, 2, 3, {1, 2, 3})},
      {"huge size", packOf(128, 100000, 100000, 3, {1, 2, 3})},
      {"zero size", packOf(128, 0, 5, 3, {1, 2, 3})},
      {"truncated header", std::vector<std::uint8_t>{'E', 'M', 'B', 'M', 128, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(loadBitmap(c.pack.data(), c.pack.size(), 128), nullptr) << c.what;
}

}  // namespace
