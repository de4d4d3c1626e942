/*
 * Judges a song archive before it is unpacked and sorts archive entries by riff. Inspect goes from
 * the archive's structure to the song file and stops at the first failure, leaving the reason in
 * 'why'. GroupRiffs opens nothing; it works from the path's ending and the entry names its caller
 * passes.
 */
#include "core/DSongArchive.h"

#include "core/DArchive.h"
#include "core/DException.h"
#include "core/DPath.h"
#include "core/DStream.h"

namespace quillfen::DSongArchive {

bool Inspect(const DString& path, DString& why) {
    if (!InspectArchive(path, why) || !CheckCompressedEntries(path, why)) return false;
    const DString meta = path + "?" + kSongFile;
    if (!DPath::IsFile(meta)) {
        why = "it holds no song playlist";
        return false;
    }
    // Tested before the stream is opened, so an oversized file is never parsed; exactly 16777216
    // bytes still passes.
    if (DPath::FileSize(meta) > kMaxMetaFileBytes) {
        why = "its song playlist is not a song file";
        return false;
    }
    try {
        std::unique_ptr<DStream> stream = DPath::OpenStream(meta);
        if (!stream || !DPath::MessageFromStream(*stream)) {
            why = "its song playlist cannot be read";
            return false;
        }
    } catch (const DException&) {
        why = "its song playlist is not a song file";
        return false;
    }
    return true;
}

std::vector<DStringList> GroupRiffs(const DString& path, const DStringList& entries,
                                    int& songLayersGroup) {
    std::vector<DStringList> groups;
    songLayersGroup = -1;
    if (path.EndsWith(".lms")) {
        DString previous;
        for (const DString& entry : entries) {
            DStringList pieces;
            entry.Replace("\\", "/").Tokenize('/', pieces);
            // The folder entry "riffs/A/" gives only two pieces and is skipped.
            if (pieces.size() < 3 || pieces[0] != "riffs") continue;
            // Only neighbours are compared: entries of riffs A, B, A make three groups.
            if (groups.empty() || pieces[1] != previous) {
                previous = pieces[1];
                groups.emplace_back();
                if (previous == kSongLayersRiff) songLayersGroup = int(groups.size()) - 1;
            }
            groups.back().push_back(entry);
        }
    } else if (path.EndsWith(".lmf") && !entries.empty()) {
        groups.push_back(entries);
        for (const DString& entry : entries)
            if (entry == DString(kSongLayersRiff) + ".rif") songLayersGroup = 0;
    }
    return groups;
}

}  // namespace quillfen::DSongArchive
