// Loads arbitrary bytes as a song archive the way the program opens one: the inspection that
// decides whether it may replace the current song (zip, names, limits, the song file's meta
// text), the unpacking into a song folder, the reading of every riff file as meta text with its
// keys moved to the riff's node path, and the grouping of its entries by riff for an import. Any
// crash is a finding, and so is a file that appears outside the song folder.

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/DArchive.h"
#include "core/DException.h"
#include "core/DPath.h"
#include "core/DSongArchive.h"
#include "core/tests/fuzz/FuzzScratch.h"
#include "platform/PlatformZip.h"

using namespace quillfen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::FuzzScratch scratch("lm-song-fuzz", "in.lms");
    if (!scratch.Write(data, size)) return 0;
    const std::string& song = scratch.Input();
    const std::string folder = scratch.Box() + "/song/";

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
    scratch.CheckContained();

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
    scratch.EmptyBox();
    return 0;
}
