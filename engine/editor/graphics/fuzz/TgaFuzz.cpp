// Any bytes as a TGA resource (plain or gzip): the reader never reads outside them and never
// holds more pixels than its caps allow.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "engine/editor/graphics/Bitmap.h"

using namespace Vosk::Application::Graphics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  Bitmap bitmap;
  bitmap.LoadTgaStream(in, static_cast<std::uint32_t>(size));
  if (bitmap.Width() > Bitmap::kMaxSide || bitmap.Height() > Bitmap::kMaxSide) __builtin_trap();
  std::istringstream again(bytes);
  BitmapFont font(again, static_cast<std::uint32_t>(size));
  font.MeasureText(bytes.substr(0, 64), 0);
  return 0;
}
