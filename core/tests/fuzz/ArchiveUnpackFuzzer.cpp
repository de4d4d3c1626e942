// Unpacks arbitrary bytes as a zip archive and reads every entry through the entry streams. Any
// crash is a finding, and so is a file that appears outside the target folder, an unpack that
// leaves more bytes than the archive declares, or a stream that reads past its entry's size.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/DArchive.h"
#include "core/DArchiveCache.h"
#include "core/DArchiveStream.h"
#include "core/DPath.h"
#include "core/tests/fuzz/FuzzScratch.h"
#include "platform/PlatformZip.h"

using namespace quillfen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::FuzzScratch scratch("lm-archive-fuzz", "in.zip");
    if (!scratch.Write(data, size)) return 0;
    const std::string& zip = scratch.Input();
    uint64_t declared = 0;
    {
        platform::ZipArchive listing;
        if (listing.Open(zip, platform::ZipArchive::Mode::ReadOnly)) {
            for (int64_t i = 0; i < listing.EntryCount(); ++i) {
                platform::ZipArchive::EntryInfo info;
                if (listing.GetEntryInfo(i, info)) declared += info.size;
            }
        }
    }
    UnpackArchiveToFolder(zip, scratch.Box() + "/out");
    scratch.CheckContained();
    uint64_t written = 0;
    std::error_code error;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(scratch.Box() + "/out", error))
        if (e.is_regular_file(error)) written += e.file_size(error);
    if (written > declared) std::abort();

    if (auto* archive = DArchiveCache::Open(zip)) {
        int64_t count = std::min<int64_t>(archive->EntryCount(), 64);
        for (int64_t i = 0; i < count && i <= 0xFFFF; ++i) {
            DArchiveStream stream(archive, static_cast<uint16_t>(i));
            int64_t size64 = stream.Size64();
            char buffer[4096];
            int64_t total = 0;
            while (total < (1 << 20)) {
                int64_t n = stream.Read(buffer, sizeof buffer);
                if (n <= 0) break;
                total += n;
                if (total > size64) std::abort();
            }
            if (size64 > 16) {
                stream.Seek(8, DStream::kFromEnd);
                stream.Read(buffer, 16);
            }
        }
        DStringList listed;
        DPath::List(zip + "?*", listed);
        DArchiveCache::Close(archive);
    }
    scratch.EmptyBox();
    return 0;
}
