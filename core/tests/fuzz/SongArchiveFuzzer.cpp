// Loads arbitrary bytes as a song archive the way the program opens one: the inspection that
// decides whether it may replace the current song (zip, names, limits, the song file's meta
// text), the unpacking into a song folder, the reading of every riff file as meta text with its
// keys moved to the riff's node path, and the grouping of its entries by riff for an import. Any
// crash is a finding, and so is a file that appears outside the song folder.

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/DArchive.h"
#include "core/DException.h"
#include "core/DPath.h"
#include "core/DSongArchive.h"
#include "platform/PlatformZip.h"

using namespace quillfen;

namespace {

std::string gScratch;

int RemoveOne(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

void RemoveTree(const std::string& path) {
    ::nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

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
        char pattern[] = "/tmp/lm-song-fuzz-XXXXXX";
        gScratch = ::mkdtemp(pattern);
        std::atexit([] { RemoveTree(gScratch); });
    }
    const std::string song = gScratch + "/in.lms";
    const std::string box = gScratch + "/box";
    const std::string folder = box + "/song/";
    FILE* f = std::fopen(song.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ::mkdir(box.c_str(), 0700);

    DString why;
    if (DSongArchive::Inspect(song, why) && UnpackArchiveToFolder(song, folder)) {
        DStringList riffFolders;
        DPath::List(DString(folder) + "riffs/*", riffFolders);
        for (const DString& riff : riffFolders) {
            DStringList files;
            DPath::List(DPath::WithTrailingSlash(riff) + "*.rif", files);
            for (const DString& file : files) {
                try {
                    DMessagePtr meta = DPath::MessageFromPath(file);
                    const DString base = DPath::BaseName(file);
                    if (meta) meta->RebaseKeys("." + base, ".app.lb." + base);
                } catch (const DException&) {}
            }
        }
        try {
            DPath::MessageFromPath(DString(folder) + DSongArchive::kSongFile);
        } catch (const DException&) {}
    }
    // Only the song folder may appear in the box, and nothing beside the box and the archive.
    if (CountEntries(box) > 1 || CountEntries(gScratch) != 2) std::abort();

    platform::ZipArchive zip;
    if (zip.Open(song, platform::ZipArchive::Mode::ReadOnly)) {
        DStringList entries;
        const int64_t count = std::min<int64_t>(zip.EntryCount(), kMaxArchiveEntries);
        for (int64_t i = 0; i < count; ++i) {
            platform::ZipArchive::EntryInfo info;
            if (zip.GetEntryInfo(i, info)) entries.push_back(info.name);
        }
        int songLayers = -1;
        for (const char* kind : {"x.lms", "x.lmf"}) {
            const auto groups = DSongArchive::GroupRiffs(kind, entries, songLayers);
            if (songLayers >= int(groups.size())) std::abort();
        }
    }
    RemoveTree(box);
    return 0;
}
