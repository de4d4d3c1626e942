// Any bytes as a gzip stream: decompression ends at the bound the TGA header inside implies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/editor/graphics/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string out = Vosk::Application::Graphics::GunzipTga(bytes);
  // Header, image ID, the largest colour map and the largest accepted pixel block.
  constexpr std::size_t kBound = 18 + 255 + 65535u * 4 + std::size_t{8192} * 8192 * 4;
  if (out.size() > kBound) __builtin_trap();
  return 0;
}
