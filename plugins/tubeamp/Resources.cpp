/*
 * Finds a bitmap by its ident in a pack of records and decodes it. A record is a 20-byte header
 * (the tag EMBM, then ident, width, height and byte count, little-endian) followed by
 * zlib-compressed RGB pixels. The one-argument loadBitmap hands the embedded byte range to the
 * other overload, which works on a pack anywhere in memory.
 */
#include "plugins/tubeamp/Resources.h"

#include <zlib.h>

#include <cstring>
#include <vector>

// The pack goes into the shared object's read-only data as it is; the symbols stay hidden.
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl emberamp_bitmaps_begin\n"
    ".hidden emberamp_bitmaps_begin\n"
    ".type emberamp_bitmaps_begin, @object\n"
    "emberamp_bitmaps_begin:\n"
    ".incbin \"" EMBERAMP_BITMAPS "\"\n"
    ".globl emberamp_bitmaps_end\n"
    ".hidden emberamp_bitmaps_end\n"
    "emberamp_bitmaps_end:\n"
    ".previous\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const std::uint8_t emberamp_bitmaps_begin[];
__attribute__((visibility("hidden"))) extern const std::uint8_t emberamp_bitmaps_end[];
}

namespace Emberamp {

namespace {
// Built byte by byte, so neither alignment nor host byte order matters: 01 02 00 00 reads as 513.
std::uint32_t readU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
constexpr std::size_t kHeader = 20;
constexpr std::uint32_t kMaxSide = 8192;
}  // namespace

std::shared_ptr<const XcbView::Bitmap> loadBitmap(const std::uint8_t* pack, std::size_t size, int id) {
  std::size_t at = 0;
  // The byte count is checked against what remains before at advances, so at never passes size and
  // this unsigned difference cannot wrap.
  while (size - at >= kHeader) {
    const std::uint8_t* h = pack + at;
    if (std::memcmp(h, "EMBM", 4) != 0) return nullptr;
    const std::uint32_t ident = readU32(h + 4), width = readU32(h + 8), height = readU32(h + 12),
                        bytes = readU32(h + 16);
    if (bytes > size - at - kHeader) return nullptr;
    if (static_cast<int>(ident) == id) {
      if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
      std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
      uLongf length = static_cast<uLongf>(rgb.size());
      // length goes in as the capacity and comes back as the bytes written; a stream that fills
      // less than the whole image is refused.
      if (uncompress(rgb.data(), &length, h + kHeader, bytes) != Z_OK || length != rgb.size()) return nullptr;
      return std::make_shared<const XcbView::Bitmap>(
          XcbView::Bitmap::fromRgb(static_cast<int>(width), static_cast<int>(height), rgb.data()));
    }
    at += kHeader + bytes;
  }
  return nullptr;
}

std::shared_ptr<const XcbView::Bitmap> loadBitmap(int id) {
  return loadBitmap(emberamp_bitmaps_begin, static_cast<std::size_t>(emberamp_bitmaps_end - emberamp_bitmaps_begin),
                    id);
}

}  // namespace Emberamp
