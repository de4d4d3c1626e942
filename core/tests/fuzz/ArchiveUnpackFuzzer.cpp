// Unpacks arbitrary bytes as a zip archive and reads every entry through the entry streams. Any
// crash is a finding, and so is a file that appears outside the target folder.

#include <algorithm>
#include <cstdint>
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
    UnpackArchiveToFolder(zip, scratch.Box() + "/out");
    scratch.CheckContained();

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
