// Any bytes as a resource archive: opening never reads outside the file or allocates beyond the
// caps, and every entry the index accepts can be read whole and parsed as a layout or an image.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <tinyxml.h>

#include "engine/document/resources/Provider.h"
#include "engine/editor/graphics/Bitmap.h"

using namespace Vosk::Application;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/edkit_archive_fuzz_" + std::to_string(::getpid()) + ".pak";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Res::Archive archive(path);
  for (const std::string& name : archive.Names()) {
    std::istream* stream = nullptr;
    unsigned length = 0;
    if (!archive.Seek(name, stream, length)) __builtin_trap();
    if (length > size) __builtin_trap();
    Graphics::Bitmap* image = Res::LoadImageStream(*stream, length);
    delete image;
    archive.Seek(name, stream, length);
    delete Res::ParseXmlFromStream(*stream, length);
  }
  return 0;
}
