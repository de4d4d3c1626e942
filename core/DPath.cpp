/*
 * Works on plain paths, archive paths ("archive?entry") and URLs, told apart by their text alone.
 * Tests, listings and OpenStream split a path at "?" and choose the file system or the archive
 * cache by the number of pieces. Files and links are deleted only after IsSafeToDelete has
 * accepted their location. A plain file is written to a partial beside its target, synced and then
 * renamed over it, while an archive entry goes through a temporary file first. The writers report
 * a refused path as false and a failed write of a plain file as an exception.
 */
#include "core/DPath.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/DArchiveCache.h"
#include "core/DArchiveStream.h"
#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DHttpStream.h"
#include "core/DLog.h"
#include "core/DMemoryStream.h"
#include "core/DUUID.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformZip.h"

namespace quillfen::DPath {

namespace pf = platform;

const char* const kNoSuchPath = "error.NotSuchPath";

namespace {

// The path split at every "?", empty pieces dropped: one piece a plain path, two an archive path.
DStringList ArchivePieces(const DString& path) {
    DStringList pieces;
    path.Tokenize('?', pieces);
    return pieces;
}

// A lone "/" is kept, since stripping it would leave an empty path.
DString WithoutTrailingSlash(DString path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Canonical pieces of a path whose last component is kept as it stands (never followed).
bool CanonicalPieces(const DString& path, DStringList& pieces) {
    std::string canonical = pf::CanonicalParentPath(ToNative(path));
    if (canonical.empty()) return false;
    DString(canonical).Tokenize('/', pieces);
    return true;
}

}  // namespace

// ---- Path text ----------------------------------------------------------------------------

DString ToNative(const DString& path) { return path; }
DString FromNative(const DString& path) { return path; }

// For "/a/x.zip?c.txt" the last slash piece is "x.zip?c.txt" and the answer "c.txt". With nothing
// after the "?", as in "/a/x.zip?", the piece comes back whole, "?" included. A path ending in a
// slash has no leaf.
DString LeafName(const DString& path) {
    if (path.empty() || path.back() == '/') return DString();
    DStringList pieces;
    path.Tokenize('/', pieces);
    if (pieces.empty()) return DString();
    const DString& last = pieces.back();
    size_t q = last.rfind('?');
    if (q != std::string::npos && q > 0 && q + 1 < last.size()) return last.substr(q + 1);
    return last;
}

// Drops only the last dot piece: "a.b.txt" gives "a.b". A name with a single piece, such as
// ".profile", is returned whole, leading dot included.
DString BaseName(const DString& path) {
    DString leaf = LeafName(path);
    DStringList pieces;
    leaf.Tokenize('.', pieces);
    if (pieces.size() > 1) {
        pieces.pop_back();
        DString joined;
        return joined.Join(pieces, '.');
    }
    return leaf;
}

// The extension comes without its dot, "gz" for "a.tar.gz", and is empty for ".profile", which has
// only one piece.
DString Extension(const DString& path) {
    DStringList pieces;
    LeafName(path).Tokenize('.', pieces);
    return pieces.size() > 1 ? pieces.back() : DString();
}

// The result keeps its closing "/" or "?", so a leaf can be appended directly: "/a/b.txt" gives
// "/a/", "/a/x.zip?c.txt" gives "/a/x.zip?", and a bare "b.txt" gives an empty string. A path
// already ending in either character is its own parent folder, so repeated calls do not climb.
DString ParentFolder(const DString& path) {
    if (path.empty() || path.back() == '/' || path.back() == '?') return path;
    size_t slash = path.rfind('/');
    DString prefix = slash == std::string::npos ? DString() : DString(path.substr(0, slash + 1));
    DString last = slash == std::string::npos ? path : DString(path.substr(slash + 1));
    size_t q = last.rfind('?');
    if (q != std::string::npos) prefix += last.substr(0, q + 1);
    return prefix;
}

DString WithTrailingSlash(const DString& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + "/";
}

// A relative path is taken from the application's folder, not from the current directory.
DString Absolute(const DString& path) {
    if (!path.empty() && path.front() == '/') return path;
    return ApplicationPath() + path;
}

bool IsURL(const DString& path) {
    return path.StartsWith("http://") || path.StartsWith("http:") || path.StartsWith(".net.path.");
}

// ---- Tests and properties -----------------------------------------------------------------

namespace {

// Whether the archive of an archive path holds the entry.
bool ArchiveHolds(const DString& archivePath, const DString& entry) {
    // The guard spans opening, searching and closing, so the archive pointer is used only while
    // the guard is held.
    DArchiveCache::Guard guard;
    pf::ZipArchive* zip = DArchiveCache::Open(archivePath);
    if (!zip) return false;
    bool found = DArchiveCache::FindEntry(zip, entry) >= 0;
    DArchiveCache::Close(zip);
    return found;
}

}  // namespace

bool Exists(const DString& path) {
    if (path.empty()) return false;
    if (IsURL(path)) return DHTTPStream::Exists(path);
    DStringList pieces = ArchivePieces(path);
    if (pieces.size() == 1) return pf::StatPath(ToNative(pieces[0])).exists;
    if (pieces.size() == 2) {
        // The archive file is tested first, so a missing one is never passed to the cache.
        if (!pf::StatPath(ToNative(pieces[0])).exists) return false;
        return ArchiveHolds(pieces[0], pieces[1]);
    }
    return false;
}

bool IsFile(const DString& path) {
    if (path.empty() || IsURL(path)) return false;
    DStringList pieces = ArchivePieces(path);
    if (pieces.size() == 1) {
        pf::PathInfo info = pf::StatPath(ToNative(pieces[0]));
        return info.exists && !info.isFolder;
    }
    if (pieces.size() == 2) {
        // An entry name ending in a slash denotes a folder inside the archive.
        if (pieces[1].back() == '/') return false;
        return ArchiveHolds(pieces[0], pieces[1]);
    }
    return false;
}

bool IsArchiveRoot(const DString& path) {
    if (path.empty() || path.back() != '?' || IsURL(path)) return false;
    // "x.zip?" splits into the single piece "x.zip", because the empty piece after the "?" is
    // dropped; the closing "?" is what tells it from the plain file.
    DStringList pieces = ArchivePieces(path);
    return pieces.size() == 1 && pf::StatPath(ToNative(pieces[0])).exists;
}

bool IsFolder(const DString& path) {
    if (path.empty() || IsURL(path)) return false;
    DStringList pieces = ArchivePieces(path);
    if (pieces.empty() || pieces.size() > 2) return false;
    if (!pf::StatPath(ToNative(pieces[0])).exists) return false;
    // IsFile sees "x.zip?" as the plain file "x.zip", so the archive root needs its own test to
    // count as a folder.
    return !IsFile(path) || IsArchiveRoot(path);
}

// Names the folder a path denotes or, for a file, the folder that holds it: both "/a/b/" and
// "/a/b/c.txt" give "b". Inside an archive "/a/x.zip?d/" gives "d", and the root "/a/x.zip?" gives
// "x.zip".
DString ItemName(const DString& path) {
    if (path.empty()) return DString();
    DString folder = (path.back() == '/' || IsFolder(path)) ? path : ParentFolder(path);
    if (folder.empty()) return DString();
    DStringList pieces;
    folder.Tokenize('/', pieces);
    if (pieces.empty()) return DString();
    DString last = pieces.back();
    size_t q = last.rfind('?');
    if (q != std::string::npos) {
        DString after = last.substr(q + 1);
        return after.empty() ? DString(last.substr(0, q)) : after;
    }
    return last;
}

int64_t FileSize(const DString& path) {
    // A missing path and a folder both give 0, the same as an empty file.
    if (!Exists(path) || IsFolder(path)) return 0;
    std::unique_ptr<DStream> stream(OpenStream(path));
    return stream ? stream->Size64() : 0;
}

int64_t LastAccessTime(const DString& path) { return pf::StatPath(ToNative(path)).accessTime; }

uint64_t FreeDiskSpace(const DString& path) {
    uint64_t bytes = 0;
    if (!pf::FreeDiskSpace(ToNative(path), bytes)) DTHROW("GetDiskFreeSpaceEx failed!");
    return bytes;
}

// Tests by really creating a file. The fresh UUID name and exclusive creation keep the probe off
// existing files, and it is removed directly because Delete would refuse it in folders that
// IsSafeToDelete does not accept.
bool IsWritableFolder(const DString& path) {
    DString probe = WithTrailingSlash(path) + CreateUUIDString();
    int error = 0;
    int fd = pf::CreateExclusiveFile(ToNative(probe), error);
    if (fd < 0) return false;
    pf::CloseFile(fd, error);
    pf::RemoveFile(ToNative(probe), error);
    return true;
}

// ---- Changes ------------------------------------------------------------------------------

bool CreateFolder(const DString& path) {
    int error = 0;
    return pf::MakeFolder(ToNative(path), error);
}

bool CreateEmptyFile(const DString& path) {
    int error = 0;
    int fd = pf::OpenFile(ToNative(path), 1, pf::Disposition::CreateAlways, error);
    if (fd < 0) return false;
    pf::CloseFile(fd, error);
    return true;
}

bool Copy(const DString& from, const DString& to) {
    int error = 0;
    return pf::CopyFile(ToNative(from), ToNative(to), error);
}

// The source goes through Delete and its location check. If that refuses, the answer is false
// although the copy already stands at 'to'.
bool Move(const DString& from, const DString& to) {
    if (!Copy(from, to)) return false;
    return Delete(from);
}

// Accepts a path with one of the two cache folder names as a whole component, or one strictly
// below the temporary folder. The parents are resolved first, so ".." or a linked folder cannot
// disguise the location. If a needed path cannot be resolved, the answer stays false.
bool IsSafeToDelete(const DString& path) {
    DStringList pieces;
    bool safe = false;
    if (CanonicalPieces(path, pieces)) {
        for (const DString& piece : pieces) {
            if (piece == "com.lutemill.caches.rcs" || piece == "com.lutemill.caches.lnk")
                safe = true;
        }
        if (!safe) {
            DStringList temporary;
            std::string canonicalTemporary = pf::CanonicalPath(ToNative(TemporaryItemsPath()));
            if (!canonicalTemporary.empty()) {
                DString(canonicalTemporary).Tokenize('/', temporary);
                // With "/tmp" as the temporary folder, "/tmp/x" passes (two pieces against one),
                // while "/tmp" itself and "/tmpx/y" do not. The size test comes first and also
                // keeps std::equal from reading past the end of 'pieces'.
                safe = pieces.size() > temporary.size() &&
                       std::equal(temporary.begin(), temporary.end(), pieces.begin());
            }
        }
    }
    if (!safe) Log("WARNING!!! - unsafe delete attempted at path: %s\n", path.CStr());
    return safe;
}

bool Delete(const DString& path) {
    if (path.empty()) return true;
    // On POSIX a trailing slash makes a link resolve to its target, so it must go before the stat
    // that does not follow links.
    DString native = ToNative(WithoutTrailingSlash(path));
    pf::PathInfo info = pf::StatPath(native, false);
    if (!info.exists) return true;
    int error = 0;
    if (info.isFolder) {
        DStringList entries;
        List(WithTrailingSlash(FromNative(native)) + "*", entries);
        // Answers for single entries are not collected; the result is that of removing the folder
        // itself. Each file below passes the location check on its own.
        for (const DString& entry : entries) Delete(entry);
        return pf::RemoveFolder(native, error);
    }
    // A file, or a link (removed itself; what it points to is never touched).
    if (!IsSafeToDelete(FromNative(native))) return false;
    return pf::RemoveFile(native, error);
}

bool CreateShortcut(const DString& target, const DString& folder, const DString& name) {
    DString link = folder;
    // With an empty name, 'folder' is itself the path of the link.
    if (!name.empty() && (link.empty() || link.back() != '/')) link += "/";
    link += name;
    int error = 0;
    return pf::MakeSymlink(ToNative(WithoutTrailingSlash(target)),
                           ToNative(WithoutTrailingSlash(link)), error);
}

// ---- Listing ------------------------------------------------------------------------------

namespace {

void ListArchive(const DString& pattern, const DString& archive, const DString& entryPattern,
                 DStringList& list) {
    DArchiveCache::Guard guard;
    pf::ZipArchive* zip = DArchiveCache::Open(archive);
    if (!zip) return;
    std::vector<int64_t> indices;
    zip->FindMatching(entryPattern, indices);
    DString parent = ParentFolder(pattern);
    DString prefix = archive + "?";
    for (int64_t index : indices) {
        pf::ZipArchive::EntryInfo info;
        if (!zip->GetEntryInfo(index, info)) continue;
        DString item = prefix + FromNative(info.name);
        if (item != parent) list.push_back(item);
    }
    // Sorts the whole list, including items the caller had already put in it.
    std::sort(list.begin(), list.end());
    DArchiveCache::Close(zip);
}

}  // namespace

void List(const DString& pattern, DStringList& list) {
    if (IsURL(pattern)) return;
    DStringList pieces = ArchivePieces(pattern);
    if (pieces.size() == 2) {
        ListArchive(pattern, pieces[0], pieces[1], list);
        return;
    }
    if (pieces.size() != 1) return;
    DString plain = WithoutTrailingSlash(pattern);
    DString parent = ParentFolder(plain);
    DString leaf = plain.substr(parent.size());
    // Nothing is left after the parent for "/" or for an archive root such as "x.zip?", so these
    // list nothing.
    if (leaf.empty()) return;
    if (!pf::HasWildcard(leaf)) {
        if (pf::StatPath(ToNative(plain), false).exists) list.push_back(plain);
        return;
    }
    std::vector<std::string> names;
    // A bare pattern such as "*.txt" searches the current directory, but its results keep the
    // empty parent and carry no "./".
    pf::ListFolder(ToNative(parent.empty() ? DString(".") : parent), leaf, names);
    for (const std::string& name : names) list.push_back(FromNative(parent + DString(name)));
}

void ListRecursive(const DString& pattern, DStringList& list) {
    DStringList pieces = ArchivePieces(pattern);
    if (pieces.size() == 2) {
        ListArchive(pattern, pieces[0], pieces[1], list);
        return;
    }
    if (pieces.size() != 1 || IsURL(pattern)) return;
    DString leafPattern = LeafName(pattern);
    DString folder = ParentFolder(pattern);
    if (leafPattern.empty()) return;
    DStringList entries;
    List(folder + "*", entries);
    DStringList matches;
    List(pattern, matches);
    for (const DString& m : matches) {
        if (IsFile(m)) list.push_back(m);
    }
    for (const DString& entry : entries) {
        // Links to folders are not descended into: they could loop or lead out of the tree.
        pf::PathInfo info = pf::StatPath(ToNative(entry), false);
        if (info.exists && info.isFolder)
            ListRecursive(WithTrailingSlash(entry) + leafPattern, list);
    }
}

// ---- Whole contents -----------------------------------------------------------------------

std::unique_ptr<DStream> OpenStream(const DString& path) {
    if (path.empty()) return nullptr;
    if (IsURL(path)) return std::make_unique<DHTTPStream>(path, false, false, false);
    DStringList pieces = ArchivePieces(path);
    if (pieces.size() == 1) return DFileStream::OpenExisting(path, DFileStream::kRead);
    if (pieces.size() == 2) return DArchiveStream::OpenEntry(path);
    return nullptr;
}

void ReadText(const DString& path, DString& text) {
    std::unique_ptr<DStream> stream(OpenStream(path));
    // When no stream is returned, 'text' keeps its old content, which is why ReadTextFile starts
    // from an empty string.
    if (!stream) return;
    stream->Rewind();
    int64_t size = stream->Size64();
    std::vector<char> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    int64_t got = 0;
    // A read may return less than asked, so it is repeated until the size is reached or nothing
    // more comes.
    while (got < size) {
        int64_t n = stream->Read(bytes.data() + got, size - got);
        if (n <= 0) break;
        got += n;
    }
    // The text ends at the first zero byte, even if the file goes on.
    size_t end = 0;
    while (end < static_cast<size_t>(got) && bytes[end] != '\0') ++end;
    text.assign(bytes.data(), end);
}

DString ReadTextFile(const DString& path) {
    DString text;
    ReadText(path, text);
    return text;
}

namespace {

constexpr int64_t kCopyChunk = 2000000;

// Copies the rest of 'stream' into 'out'.
void CopyStream(DStream& stream, DFileStream& out) {
    // The size only shrinks the buffer: 500 bytes need a 500-byte chunk, an empty stream still
    // gets 1, and larger or unsized streams use the full chunk. The loop runs until a read returns
    // nothing, starting from the stream's current position.
    int64_t chunk = kCopyChunk;
    if (stream.Supports(DStream::kSizeAndPosition)) {
        int64_t size = stream.Size64();
        if (size >= 0 && size < chunk) chunk = std::max<int64_t>(size, 1);
    }
    std::vector<char> buffer(static_cast<size_t>(chunk));
    for (;;) {
        int64_t n = stream.Read(buffer.data(), chunk);
        if (n <= 0) break;
        out.Write(buffer.data(), n);
    }
}

}  // namespace

// "/a/x.txt" gives "/a/.x.txt.partial-" plus a UUID. Staying in the target's folder lets the later
// rename replace the target in one step, which a rename across file systems cannot do.
DString PartialPathBeside(const DString& path) {
    return ParentFolder(path) + "." + LeafName(path) + ".partial-" + CreateUUIDString();
}

void PlacePartialFile(const DString& partial, const DString& path) {
    int error = 0;
    if (!pf::RenameFile(ToNative(partial), ToNative(path), error)) {
        // A separate variable takes the removal's error, so the message below still reports the
        // one from the rename.
        int ignored = 0;
        pf::RemoveFile(ToNative(partial), ignored);
        DTHROW(DString("Error creating file: ") + ToNative(path) +
               " - error code: " + DString(error));
    }
}

void DiscardPartialFile(const DString& partial) {
    // This removal bypasses IsSafeToDelete, so only names of the form PartialPathBeside builds are
    // accepted.
    const DString leaf = LeafName(partial);
    if (leaf.empty() || leaf[0] != '.' || leaf.find(".partial-") == std::string::npos) return;
    int ignored = 0;
    pf::RemoveFile(ToNative(partial), ignored);
}

bool WriteStreamToPath(const DString& path, DStream& stream) {
    DStringList pieces = ArchivePieces(path);
    if (path.empty() || IsURL(path) || pieces.empty() || pieces.size() > 2) return false;
    if (pieces.size() == 1) {
        // Written beside the target and renamed over it: a failure leaves the old file intact.
        const DString partial = PartialPathBeside(path);
        std::unique_ptr<DFileStream> out(DFileStream::CreateNew(partial, DFileStream::kWrite));
        try {
            CopyStream(stream, *out);
            // The data is synced before the rename, so the target's name does not come to point at
            // content still unwritten after a crash.
            out->Sync();
            out->Close();
        } catch (...) {
            // The stream is destroyed first, so the partial is no longer open when it is removed.
            out.reset();
            int ignored;
            pf::RemoveFile(ToNative(partial), ignored);
            throw;
        }
        PlacePartialFile(partial, path);
        return true;
    }
    DString temporary = NewTemporaryFile();
    bool ok = false;
    try {
        {
            // The inner block ends the output stream before the archive reads the temporary file.
            std::unique_ptr<DFileStream> out(DFileStream::Create(temporary, DFileStream::kWrite));
            CopyStream(stream, *out);
            out->Close();
        }
        pf::ZipArchive zip;
        if (zip.Open(ToNative(pieces[0]), pf::ZipArchive::Mode::ReadWrite) &&
            zip.AddFile(ToNative(temporary), pieces[1], 1)) {
            // The entry counts as written only if closing the archive succeeds; a failed open or
            // add leaves the answer false without an exception.
            ok = zip.Close();
        }
    } catch (...) {
        Delete(temporary);
        throw;
    }
    Delete(temporary);
    return ok;
}

bool WriteTextsToPaths(const std::vector<std::pair<DString, DString>>& files) {
    std::vector<DString> partials;
    auto discardAll = [&partials] {
        for (const DString& partial : partials) DiscardPartialFile(partial);
    };
    try {
        for (const auto& [path, text] : files) {
            if (path.empty() || IsURL(path) || ArchivePieces(path).size() != 1) {
                discardAll();
                return false;
            }
            // Recorded before the file is created, so a failure in creating or filling it is
            // cleaned up along with the earlier partials.
            partials.push_back(PartialPathBeside(path));
            std::unique_ptr<DFileStream> out(
                DFileStream::CreateNew(partials.back(), DFileStream::kWrite));
            DMemoryStream stream(text.data(), text.size(), path);
            CopyStream(stream, *out);
            out->Close();
        }
    } catch (...) {
        discardAll();
        throw;
    }
    // Durable before any is renamed into place, so that a crash leaves each target old or new
    // and whole: the files are synced together, rather than one disk round trip for each.
    std::vector<std::string> natives;
    // These are the partials' names, but each lies beside its target, so the same list also yields
    // the targets' folders for the last sync.
    for (const DString& partial : partials) natives.push_back(ToNative(partial));
    if (!pf::SyncPaths(natives)) {
        discardAll();
        DTHROW("Error writing file: " + ToNative(files.front().first) + " cannot be synced");
    }
    // Up to here no target has changed. Renames go one by one and are not undone: if the second of
    // three fails, the first file is new and the other two stay old. PlacePartialFile has then
    // removed the second partial itself, leaving only the later ones to discard.
    for (size_t i = 0; i < partials.size(); ++i) {
        try {
            PlacePartialFile(partials[i], files[i].first);
        } catch (...) {
            for (size_t j = i + 1; j < partials.size(); ++j) DiscardPartialFile(partials[j]);
            throw;
        }
    }
    // The new names last once their folders are on the disk.
    if (!pf::SyncPaths(pf::FoldersOf(natives)))
        DTHROW("Error writing file: " + ToNative(files.front().first) + " cannot be synced");
    return true;
}

// Unlike WriteTextsToPaths, this also accepts an archive entry as its path.
bool WriteTextToPath(const DString& path, const DString& text) {
    DMemoryStream stream(text.data(), text.size(), path);
    return WriteStreamToPath(path, stream);
}

}  // namespace quillfen::DPath
