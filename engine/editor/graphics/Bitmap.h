// The editor's 32-bit images and bitmap fonts, read from TGA files (plain or gzip-compressed)
// or from resource streams of known length.
//
// Images come from resource archives and folders that anybody may have edited, so every reader
// treats them as untrusted: sizes are capped, short data reads as zero pixels, and decompressed
// output never exceeds what the image header implies.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "engine/editor/graphics/Geometry.h"

namespace Vosk::Application::Graphics {

class Bitmap {
 public:
  static constexpr int kMaxSide = 8192;

  Bitmap() = default;
  Bitmap(int width, int height, std::uint32_t fill = 0, bool hasAlpha = false);

  // Fills an empty bitmap; a path whose last character is 'z' is read through gzip.
  void LoadTga(const std::string& path);
  // Fills an empty bitmap from a stream holding length bytes of a TGA or gzip-compressed one
  // (recognised by the bytes 1F 8B 08 08).
  void LoadTgaStream(std::istream& stream, std::uint32_t length);
  // One uncompressed true-colour image; false when the header is refused.
  bool ReadTga(std::istream& stream);

  int Width() const { return width_; }
  int Height() const { return height_; }
  BasicPoint<int> Size() const { return {width_, height_}; }
  bool HasAlpha() const { return hasAlpha_; }
  bool Empty() const { return pixels_.empty(); }
  std::uint32_t* Pixels() { return pixels_.data(); }
  const std::uint32_t* Pixels() const { return pixels_.data(); }
  std::uint32_t Pixel(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
  }
  std::uint32_t* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }

 private:
  void Clear();

  std::vector<std::uint32_t> pixels_;
  int width_ = 0, height_ = 0;
  bool hasAlpha_ = false;
};

// Decompresses a gzip stream into at most a bound the TGA header inside implies; empty when the
// data is no gzip stream or is damaged before the header.
std::string GunzipTga(const std::string& compressed);

// A read-only stream buffer over memory it does not own.
class MemoryStreamBuf : public std::streambuf {
 public:
  MemoryStreamBuf(const char* begin, std::size_t length);

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override;
};

// 256 cells cut from a TGA image by its marker row, turned into a white coverage mask.
class BitmapFont {
 public:
  explicit BitmapFont(const std::string& path);
  BitmapFont(std::istream& stream, std::uint32_t length);
  BitmapFont(const BitmapFont&) = delete;
  BitmapFont& operator=(const BitmapFont&) = delete;
  ~BitmapFont();

  const Bitmap* GetGlyph(char character, BasicRect<int>& cell) const;
  BasicPoint<int> MeasureText(const std::string& text, int fixedAdvance) const;
  const Bitmap* GetBitmap() const { return bitmap_; }

 private:
  void Build();

  Bitmap* bitmap_;
  BasicRect<int> glyphs_[256];
};

}  // namespace Vosk::Application::Graphics
