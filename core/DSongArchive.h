#pragma once
// What the program reads of a song archive (".lms") or riff archive (".lmf") before anything of it
// is unpacked: whether it may replace the current song, and which entries belong to which riff.
// Archives come from others, so both look only at names and the song file's meta text, with the
// archive layer's limits.

#include <vector>

#include "core/DString.h"

namespace quillfen {

namespace DSongArchive {

constexpr const char* kSongFile = "song.sng";
constexpr const char* kSongLayersRiff = "TAPERIFF";
// A song or riff meta file is a few kilobytes; one far larger is no song.
constexpr int64_t kMaxMetaFileBytes = 16 << 20;

// True when the archive may replace the current song: a zip within the archive layer's limits
// whose entries may all be unpacked, whose compressed entries inflate to exactly their declared
// sizes, and whose "song.sng" is meta text of a sane size. Otherwise
// false and 'why' says what is wrong, in words for the user.
bool Inspect(const DString& path, DString& why);

// The entries of an archive by riff, in the archive's order: for a song archive (the name ends
// in ".lms") the entries "riffs/<riff>/<file>" ("/" or "\" between the pieces), one group per run
// of one riff folder; for a riff archive (".lmf") every entry in one group. 'songLayersGroup' is
// the group of the song-layers riff, -1 when there is none. Other names give no groups.
std::vector<DStringList> GroupRiffs(const DString& path, const DStringList& entries,
                                    int& songLayersGroup);

}  // namespace DSongArchive

}  // namespace quillfen
