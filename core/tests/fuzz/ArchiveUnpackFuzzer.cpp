// Unpacks arbitrary bytes as a zip archive and reads every entry through the entry streams. Any
// crash is a finding, and so is a file that appears outside the target folder.

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/DArchive.h"
#include "core/DArchiveCache.h"
#include "core/DArchiveStream.h"
#include "core/DPath.h"
#include "platform/PlatformZip.h"

using namespace quillfen;

namespace {

std::string gScratch;

int RemoveOne(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

void RemoveTree(const std::string& path) { ::nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

// Names directly in a folder.
int CountEntries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int count = 0;
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (gScratch.empty()) {
        char pattern[] = "/tmp/lm-archive-fuzz-XXXXXX";
        gScratch = ::mkdtemp(pattern);
        std::atexit([] { RemoveTree(gScratch); });
    }
    const std::string zip = gScratch + "/in.zip";
    const std::string box = gScratch + "/box";
    const std::string out = box + "/out";
    FILE* f = std::fopen(zip.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ::mkdir(box.c_str(), 0700);

    UnpackArchiveToFolder(zip, out);
    // Only the target folder may appear beside it.
    if (CountEntries(box) > 1 || CountEntries(gScratch) != 2) std::abort();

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
    RemoveTree(box);
    return 0;
}
