/*
 * Test helpers that gather archive entries in memory, write them to a temporary zip on request,
 * and make or read back small pictures.
 */
#include "ui/controls/tests/ControlsTestSupport.h"

#include <unistd.h>

#include "platform/PlatformZip.h"

namespace quillfen::testing {

ZipWriter::ZipWriter(std::string name) {
    // The process id keeps test programs running at once from overwriting each other's archives.
    const auto folder =
        std::filesystem::temp_directory_path() / ("lm_panels_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    mPath = (folder / name).string();
}

// The archive goes with its writer; a path never written is no error here.
ZipWriter::~ZipWriter() { std::filesystem::remove(mPath); }

ZipWriter& ZipWriter::Add(const std::string& entry, const std::string& bytes) {
    mEntries.emplace_back(entry, bytes);
    return *this;
}

// A failed open or close fails the test, yet the path is still returned.
std::string ZipWriter::Close() {
    platform::ZipArchive zip;
    EXPECT_TRUE(zip.Open(mPath, platform::ZipArchive::Mode::Create));
    for (const auto& [entry, bytes] : mEntries) zip.AddBytes(entry, bytes.data(), bytes.size(), 0);
    EXPECT_TRUE(zip.Close());
    return mPath;
}

std::string Picture(int width, int height, DColor color) {
    const auto bytes = MakeBmp(width, height, std::vector<DColor>(size_t(width * height), color));
    return std::string(bytes.begin(), bytes.end());
}

int FrameStamp(const DBitmap& frame) { return PixelOf(frame, 0, 0).red; }

}  // namespace quillfen::testing
