/*
 * Loads uncompressed TGA images, plain or gzipped, into 32-bit pixels and cuts bitmap fonts out of
 * them. Both load routes end in ReadTga: gzipped data first goes through GunzipTga, and in-memory
 * bytes are presented as a seekable stream by MemoryStreamBuf. ReadTga clears the bitmap before
 * parsing, so a refused image leaves it empty, while a truncated one keeps zero pixels for what is
 * absent. BitmapFont loads its image the same way, then Build reads the glyph cells from a marker
 * row before turning the pixels into a mask.
 */
#include "engine/editor/graphics/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/Gzip.h"

namespace Vosk::Application::Graphics {

namespace {

constexpr std::size_t kTgaHeader = 18;
// Nothing the editor draws comes near this; it bounds what a damaged file can make us allocate.
constexpr std::uint64_t kMaxCompressed = 256u << 20;

struct TgaHeader {
  std::uint8_t idLength = 0, colourMapType = 0, imageType = 0;
  std::uint16_t colourMapLength = 0;
  std::uint8_t colourMapEntryBits = 0;
  std::uint16_t width = 0, height = 0;
  std::uint8_t depth = 0, descriptor = 0;

  // The caller must supply all 18 header bytes. Two-byte fields are little-endian, so bytes 00 01
  // mean 256.
  static TgaHeader Parse(const unsigned char* b) {
    TgaHeader h;
    h.idLength = b[0];
    h.colourMapType = b[1];
    h.imageType = b[2];
    h.colourMapLength = static_cast<std::uint16_t>(b[5] | b[6] << 8);
    h.colourMapEntryBits = b[7];
    h.width = static_cast<std::uint16_t>(b[12] | b[13] << 8);
    h.height = static_cast<std::uint16_t>(b[14] | b[15] << 8);
    h.depth = b[16];
    h.descriptor = b[17];
    return h;
  }
  // Type 2 is uncompressed true colour. A colour map may still be present in such a file; it is
  // not used, only stepped over through Skipped.
  bool Accepted() const {
    return imageType == 2 && (depth == 24 || depth == 32) && colourMapType <= 1;
  }
  // Bytes between the header and the first pixel. Adding one before the shift makes 15-bit map
  // entries count as two bytes, while 16 and 24 bits still give two and three.
  std::uint64_t Skipped() const {
    return idLength + std::uint64_t{colourMapLength} * ((colourMapEntryBits + 1u) >> 3);
  }
  // 64-bit arithmetic is needed because this runs before the side limit is known to hold: 65535 *
  // 65535 * 4 does not fit in 32 bits.
  std::uint64_t TotalBytes() const {
    return kTgaHeader + Skipped() + std::uint64_t{width} * height * (depth == 32 ? 4 : 3);
  }
};

// What is left of a seekable stream, or -1 when it cannot tell.
std::int64_t Remaining(std::istream& stream) {
  const std::istream::pos_type here = stream.tellg();
  if (here == std::istream::pos_type(-1)) return -1;
  stream.seekg(0, std::ios::end);
  const std::istream::pos_type end = stream.tellg();
  // The read position is put back before the result is judged, because the caller goes on reading
  // pixels from here.
  stream.seekg(here);
  if (end == std::istream::pos_type(-1)) return -1;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(end - here));
}

std::string ReadUpTo(std::istream& stream, std::uint64_t length) {
  // In pieces: a length that promises more than the stream holds costs no more than it holds.
  const std::uint64_t limit = std::min(length, kMaxCompressed);
  std::string bytes;
  while (bytes.size() < limit && stream) {
    const std::size_t before = bytes.size();
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit - before, 1u << 20));
    bytes.resize(before + piece);
    stream.read(bytes.data() + before, static_cast<std::streamsize>(piece));
    // Cuts the piece down to what arrived. A short read also puts the stream in a failed state,
    // which ends the loop.
    bytes.resize(before + static_cast<std::size_t>(std::max<std::streamsize>(0, stream.gcount())));
  }
  return bytes;
}

}  // namespace

// Negative sides become zero before the multiplication; cast directly to size_t they would turn
// into huge counts. The count uses the parameters because pixels_ is declared, and so initialised,
// before width_ and height_.
Bitmap::Bitmap(int width, int height, std::uint32_t fill, bool hasAlpha)
    : pixels_(static_cast<std::size_t>(std::max(0, width)) *
                  static_cast<std::size_t>(std::max(0, height)),
              fill),
      width_(std::max(0, width)),
      height_(std::max(0, height)),
      hasAlpha_(hasAlpha) {}

void Bitmap::Clear() {
  pixels_.clear();
  pixels_.shrink_to_fit();
  width_ = height_ = 0;
  hasAlpha_ = false;
}

bool Bitmap::ReadTga(std::istream& stream) {
  Clear();
  unsigned char raw[kTgaHeader];
  if (!stream.read(reinterpret_cast<char*>(raw), kTgaHeader)) return false;
  const TgaHeader header = TgaHeader::Parse(raw);
  if (!header.Accepted()) return false;
  stream.ignore(static_cast<std::streamsize>(header.Skipped()));
  const int bytesPerPixel = header.depth == 32 ? 4 : 3;
  const int width = header.width, height = header.height;
  if (width > kMaxSide || height > kMaxSide) return false;
  // A header may promise far more pixels than the file holds; never allocate beyond what the
  // data could fill.
  const std::int64_t present = Remaining(stream);
  const std::uint64_t pixelCount = std::uint64_t(width) * std::uint64_t(height);
  // Pixels are compared with bytes, so a truncated file with at least one byte per pixel still
  // loads, with the rest left zero.
  if (present >= 0 && pixelCount > static_cast<std::uint64_t>(present)) return false;

  pixels_.assign(static_cast<std::size_t>(pixelCount), 0u);
  width_ = width;
  height_ = height;
  hasAlpha_ = bytesPerPixel == 4;
  // Descriptor bit 0x20 means the top row is stored first. Otherwise the rows are flipped: with
  // height 10, stored row 0 goes to row 9.
  const bool topFirst = (header.descriptor & 0x20) != 0;
  std::vector<unsigned char> scratch(static_cast<std::size_t>(width) * 3);
  for (int stored = 0; stored < height && stream; ++stored) {
    std::uint32_t* row = Row(topFirst ? stored : height - 1 - stored);
    // Stored order is blue, green, red, alpha, which on a little-endian machine is already the
    // 0xAARRGGBB layout, so the row is read in place.
    if (bytesPerPixel == 4) {
      // Short data stays zero.
      stream.read(reinterpret_cast<char*>(row), static_cast<std::streamsize>(width) * 4);
      continue;
    }
    std::fill(scratch.begin(), scratch.end(), 0);
    stream.read(reinterpret_cast<char*>(scratch.data()),
                static_cast<std::streamsize>(scratch.size()));
    const std::size_t got = static_cast<std::size_t>(std::max<std::streamsize>(0, stream.gcount()));
    // Only whole pixels are converted: 7 bytes received give two pixels and the odd byte is
    // dropped.
    for (int x = 0; x < width && static_cast<std::size_t>(x) * 3 + 3 <= got; ++x) {
      const unsigned char* p = &scratch[static_cast<std::size_t>(x) * 3];
      // Bytes 10 20 30 become 0xFF302010; 24-bit images are made fully opaque.
      row[x] = 0xFF000000u | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
  }
  return true;
}

// Inflates in two steps so that the header limits the output: first 18 bytes, then no more than
// the size they imply.
std::string GunzipTga(const std::string& compressed) {
  quillfen::platform::GzipInflater inflater(
      compressed.data(), std::min<std::size_t>(compressed.size(), kMaxCompressed));
  std::string out;
  inflater.ReadUpTo(out, kTgaHeader);
  if (out.size() < kTgaHeader) return out;
  const TgaHeader header = TgaHeader::Parse(reinterpret_cast<const unsigned char*>(out.data()));
  // Returns only what has been inflated so far; ReadTga refuses the same header, so inflating more
  // would be wasted work.
  if (header.width > Bitmap::kMaxSide || header.height > Bitmap::kMaxSide) return out;
  inflater.ReadUpTo(out, static_cast<std::size_t>(header.TotalBytes()));
  return out;
}

void Bitmap::LoadTga(const std::string& path) {
  Clear();
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  if (!path.empty() && path.back() == 'z') {
    const std::string compressed = ReadUpTo(file, kMaxCompressed);
    const std::string plain = GunzipTga(compressed);
    // The buffer only points into plain, so plain has to outlive the stream reading from it.
    MemoryStreamBuf buffer(plain.data(), plain.size());
    std::istream in(&buffer);
    ReadTga(in);
    return;
  }
  ReadTga(file);
}

void Bitmap::LoadTgaStream(std::istream& stream, std::uint32_t length) {
  Clear();
  const std::istream::pos_type start = stream.tellg();
  unsigned char magic[4] = {};
  stream.read(reinterpret_cast<char*>(magic), 4);
  // Reading fewer than four bytes sets the fail state, in which seekg would not move; it has to be
  // cleared first.
  stream.clear();
  stream.seekg(start);
  const std::string entry = ReadUpTo(stream, length);
  // The length test matters because the four bytes read above may belong partly to the next entry
  // when this one is shorter.
  const bool gzip =
      length >= 4 && magic[0] == 0x1F && magic[1] == 0x8B && magic[2] == 0x08 && magic[3] == 0x08;
  // Read from the entry's own bytes, so an image never runs into the next entry of an archive.
  const std::string plain = gzip ? GunzipTga(entry) : entry;
  MemoryStreamBuf buffer(plain.data(), plain.size());
  std::istream in(&buffer);
  ReadTga(in);
}

// setg takes non-const pointers, hence the cast. No put area is set up, so nothing is written
// through it.
MemoryStreamBuf::MemoryStreamBuf(const char* begin, std::size_t length) {
  char* b = const_cast<char*>(begin);
  setg(b, b, b + length);
}

// The base class's version just reports failure; without this override tellg would return -1 and
// ReadTga could not compare the header's promise with the data present.
MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode) {
  off_type base = dir == std::ios_base::beg   ? 0
                  : dir == std::ios_base::cur ? gptr() - eback()
                                              : egptr() - eback();
  const off_type target = base + off;
  // The position just past the last byte is allowed, as Remaining seeks there to measure the
  // length. A refused seek leaves the position unchanged.
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type pos, std::ios_base::openmode mode) {
  return seekoff(off_type(pos), std::ios_base::beg, mode);
}

BitmapFont::BitmapFont(const std::string& path) : bitmap_(new Bitmap) {
  bitmap_->LoadTga(path);
  Build();
}

BitmapFont::BitmapFont(std::istream& stream, std::uint32_t length) : bitmap_(new Bitmap) {
  bitmap_->LoadTgaStream(stream, length);
  Build();
}

BitmapFont::~BitmapFont() { delete bitmap_; }

// Runs once after loading. If the load failed the height is 0, and every cell stays reset.
void BitmapFont::Build() {
  for (auto& g : glyphs_) g = {};
  const int width = bitmap_->Width(), height = bitmap_->Height();
  // Glyphs are five rows shorter than the image; anything lower has no room for one.
  if (height < 6) return;
  constexpr std::uint32_t kMarker = 0xFF000000u;
  // Opaque black pixels in this row separate the cells, and each run of other pixels gives one
  // cell's x and width. With M for a marker, M..MM... yields x 1 width 2, then x 5 width 3. Once
  // the row is used up, the remaining cells get width 0.
  const std::uint32_t* markers = bitmap_->Row(height - 2);
  int i = 0;
  for (auto& cell : glyphs_) {
    while (i < width && markers[i] == kMarker) ++i;
    const int x = i;
    while (i < width && markers[i] != kMarker) ++i;
    cell = {x, 0, i - x, height - 5};
  }
  // Must follow the marker scan, since it overwrites those pixels too. Red becomes alpha and the
  // colour becomes white: 0xFF804020 turns into 0x80FFFFFF.
  std::uint32_t* p = bitmap_->Pixels();
  for (std::size_t n = 0; n < static_cast<std::size_t>(width) * height; ++n)
    p[n] = (p[n] >> 16 & 0xFFu) << 24 | 0x00FFFFFFu;
}

const Bitmap* BitmapFont::GetGlyph(char character, BasicRect<int>& cell) const {
  // char may be signed, so a code such as 0xE9 would otherwise be a negative index. Codes from 128
  // up use cell 0. The returned bitmap still belongs to the font.
  const auto code = static_cast<unsigned char>(character);
  cell = glyphs_[(code & 0x80) ? 0 : code];
  return bitmap_;
}

// Widths add up and the tallest cell sets the height. A positive fixedAdvance replaces the cell
// widths, so three characters at 8 measure 24. Line breaks get no special treatment and count as
// ordinary characters.
BasicPoint<int> BitmapFont::MeasureText(const std::string& text, int fixedAdvance) const {
  BasicPoint<int> size;
  BasicRect<int> cell;
  for (char c : text) {
    GetGlyph(c, cell);
    size.x += fixedAdvance > 0 ? fixedAdvance : cell.width;
    size.y = std::max(size.y, cell.height);
  }
  return size;
}

}  // namespace Vosk::Application::Graphics
