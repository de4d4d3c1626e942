#pragma once
// Creating, packing and unpacking zip archives. Packing and unpacking hold one process-wide lock,
// so only one runs at a time.
//
// Unpacking never writes outside its target folder: entries whose names are absolute, hold ".."
// or are links are refused, folders are entered without following links, and every file is
// written aside and renamed into place. It answers true only when every entry was unpacked.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/DString.h"

namespace quillfen {

// A zip archive with no entries at 'path' (an existing file is replaced).
bool CreateArchive(const DString& path);
// Every file below 'folder' (which ends with "/"), named by its path relative to it; empty files
// included, links that lead out of the folder left out (never followed there). The archive
// replaces 'archivePath' only when complete. False when nothing was packed.
bool PackFolderToArchive(const DString& folder, const DString& archivePath, bool compress);
// The given files, named relative to 'rootFolder'; each must be a file below that folder, links
// resolved (false otherwise, and nothing is written).
bool PackFilesToArchive(const DStringList& files, const DString& rootFolder,
                        const DString& archivePath, bool compress = true);
// Refuses (writing nothing) an archive of more than kMaxArchiveEntries entries or whose entries
// declare more than kMaxArchiveBytes together; entries with unsafe names are left out.
// 'syncEachFile' false suits a working copy unpacked in one go: the files are synced together
// once all are written, not one by one (which costs a disk round trip each).
bool UnpackArchiveToFolder(const DString& archivePath, const DString& folder,
                           bool syncEachFile = true);
// As UnpackArchiveToFolder with 'syncEachFile' false, but the one sync is left to the caller,
// who may overlap it with reading the files: 'unsynced' gets what to pass to SyncUnpacked (from
// any thread) before the copy counts as durable.
// 'select', when given, picks the entries to unpack by their stored name (the rest are left for
// a later call): a song's small meta files can come out first and be read while its layer audio
// is still being unpacked.
bool UnpackArchiveLeavingSync(const DString& archivePath, const DString& folder,
                              std::vector<std::string>& unsynced,
                              const std::function<bool(const std::string&)>& select = nullptr);
bool SyncUnpacked(const std::vector<std::string>& unsynced);

// Archives from others are looked at before anything of them is unpacked.
constexpr int64_t kMaxArchiveEntries = 10000;
constexpr uint64_t kMaxArchiveBytes = uint64_t(4) << 30;
// True when the archive opens, holds at least one entry, stays within the limits above and every
// entry may be unpacked (names relative, no "." or ".." piece, with either separator; no links;
// no two entries under one name once unpacked; no entry storing more bytes than its declared size
// can need). An entry whose data still runs past its declared size is refused as it is unpacked
// or read, with no more than that size written.
// Otherwise false and 'why' says what is wrong. 'totalBytes' gets the declared size.
bool InspectArchive(const DString& archivePath, DString& why, uint64_t* totalBytes = nullptr);
// Inflates every compressed entry once through a small buffer, writing nothing, and checks that
// its data ends at its declared size with the right checksum; stored entries need no reading (the
// inspection compared their sizes). For an archive about to replace what the user has open: a
// lie found only while unpacking would come after the open song was closed. False, with 'why',
// at the first entry that fails.
bool CheckCompressedEntries(const DString& archivePath, DString& why);

}  // namespace quillfen
