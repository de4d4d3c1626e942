// TGA and gzip bytes made in memory for the editor's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Gzip.h"

namespace Vosk::Application::Graphics::Test {

struct TgaSpec {
  int width = 2, height = 2, depth = 24, imageType = 2, colourMapType = 0;
  bool topFirst = false;
  int idLength = 0, colourMapLength = 0, colourMapBits = 0;
};

// Pixels (0xAARRGGBB, top row first) stored as the header says.
inline std::string MakeTga(const TgaSpec& s, const std::vector<std::uint32_t>& pixels) {
  std::string b(18, '\0');
  b[0] = char(s.idLength);
  b[1] = char(s.colourMapType);
  b[2] = char(s.imageType);
  b[5] = char(s.colourMapLength & 0xFF);
  b[6] = char(s.colourMapLength >> 8);
  b[7] = char(s.colourMapBits);
  b[12] = char(s.width & 0xFF);
  b[13] = char(s.width >> 8);
  b[14] = char(s.height & 0xFF);
  b[15] = char(s.height >> 8);
  b[16] = char(s.depth);
  b[17] = char(s.topFirst ? 0x20 : 0);
  b.append(std::size_t(s.idLength), 'I');
  b.append(std::size_t(s.colourMapLength) * ((s.colourMapBits + 1) >> 3), 'C');
  const int bpp = s.depth == 32 ? 4 : s.depth == 16 ? 2 : 3;
  for (int stored = 0; stored < s.height; ++stored) {
    const int row = s.topFirst ? stored : s.height - 1 - stored;
    for (int x = 0; x < s.width; ++x) {
      const std::uint32_t p = pixels[std::size_t(row * s.width + x)];
      for (int k = 0; k < bpp; ++k) b.push_back(char(p >> (8 * k) & 0xFF));
    }
  }
  return b;
}

// A gzip member; withName sets the FNAME flag the way file compressors do.
inline std::string Gzip(const std::string& data, bool withName) {
  return quillfen::platform::GzipCompress(data, withName ? "image.tga" : nullptr);
}

}  // namespace Vosk::Application::Graphics::Test
