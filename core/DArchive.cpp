#include "core/DArchive.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/DException.h"
#include "core/DLock.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformZip.h"

namespace quillfen {

namespace {

// One pack or unpack at a time in the process.
DLock& ArchiveLock() {
    static DLock* lock = new DLock("archive");
    return *lock;
}

// Zip levels of the kit: -1 its default, 0 stored.
constexpr int kDefaultLevel = -1;

// Whether 'file' really lies below the folder whose canonical form is 'canonicalRoot', once every
// link on its way is resolved: a link that leads out of the folder is never packed, or an archive
// shared with others could carry any file the user may read.
bool LiesInside(const DString& file, const std::string& canonicalRoot) {
    const std::string real = platform::CanonicalPath(DPath::ToNative(file));
    return !canonicalRoot.empty() && real.size() > canonicalRoot.size() + 1 &&
           real.compare(0, canonicalRoot.size(), canonicalRoot) == 0 &&
           real[canonicalRoot.size()] == '/';
}

// Packs 'files' (paths below 'root') into a new archive that replaces 'archivePath' when done:
// until then, and whenever packing fails, the file there stays as it was.
bool PackList(const DStringList& files, const DString& root, const DString& archivePath,
              int level) {
    try {
        platform::ZipArchive zip;
        if (!zip.Open(DPath::ToNative(archivePath), platform::ZipArchive::Mode::Create))
            return false;
        for (const DString& file : files) {
            if (!file.StartsWith(root) || file.size() <= root.size()) return false;
            const DString entry = file.substr(root.size());
            if (!platform::IsSafeEntryName(entry)) return false;
            if (!zip.AddFile(DPath::ToNative(file), entry, level)) return false;
        }
        return !files.empty() && zip.Close();
    } catch (const DException& e) {
        e.Log();
        return false;
    }
}

}  // namespace

bool CreateArchive(const DString& path) {
    // The kit writes nothing for an archive without entries, so the empty archive is the 22-byte
    // end-of-central-directory record alone.
    static const unsigned char kEmptyZip[22] = {0x50, 0x4b, 0x05, 0x06};
    DString temporary = path + ".partial";
    int error = 0;
    int fd = platform::OpenFile(DPath::ToNative(temporary), 1, platform::Disposition::CreateAlways,
                                error);
    if (fd < 0) return false;
    bool ok = platform::WriteFile(fd, kEmptyZip, sizeof kEmptyZip, error) == sizeof kEmptyZip;
    ok = platform::CloseFile(fd, error) && ok;
    if (ok) ok = platform::RenameFile(DPath::ToNative(temporary), DPath::ToNative(path), error);
    if (!ok) platform::RemoveFile(DPath::ToNative(temporary), error);
    return ok;
}

bool PackFolderToArchive(const DString& folder, const DString& archivePath, bool compress) {
    std::lock_guard<DLock> guard(ArchiveLock());
    DString root = DPath::WithTrailingSlash(folder);
    DStringList files;
    DPath::ListRecursive(root + "*", files);
    const std::string canonicalRoot = platform::CanonicalPath(DPath::ToNative(root));
    DStringList existing;
    for (const DString& f : files) {
        if (!DPath::IsFile(f)) continue;
        if (LiesInside(f, canonicalRoot))
            existing.push_back(f);
        else
            Log("Packing %s: %s leads out of the folder and is left out\n", archivePath.CStr(),
                f.CStr());
    }
    return PackList(existing, root, archivePath, compress ? kDefaultLevel : 0);
}

bool PackFilesToArchive(const DStringList& files, const DString& rootFolder,
                        const DString& archivePath, bool compress) {
    std::lock_guard<DLock> guard(ArchiveLock());
    DString root = DPath::WithTrailingSlash(rootFolder);
    const std::string canonicalRoot = platform::CanonicalPath(DPath::ToNative(root));
    for (const DString& f : files) {
        if (!DPath::IsFile(f) || !LiesInside(f, canonicalRoot)) return false;
    }
    return PackList(files, root, archivePath, compress ? kDefaultLevel : 0);
}

namespace {

// The most stored bytes an entry of 'size' bytes can need: deflate at its worst stores its data
// in blocks with a few bytes of header each, the other methods stay well within the same margin.
// More than that and the directory lies about the size, which is what a bomb does.
uint64_t MaxStoredBytes(uint64_t size) { return size + (size >> 3) + (size >> 6) + 1024; }

// The name an entry is unpacked under: either separator, a folder's trailing "/" dropped.
std::string UnpackedName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

// The limits and the names of an open archive; 'strictNames' also fails on an unsafe name.
bool CheckEntries(const platform::ZipArchive& zip, bool strictNames, DString& why,
                  uint64_t& total) {
    const int64_t count = zip.EntryCount();
    total = 0;
    if (count <= 0) {
        why = "the archive holds nothing";
        return false;
    }
    if (count > kMaxArchiveEntries) {
        why = "the archive holds too many entries (" + DString(long(count)) + ")";
        return false;
    }
    // Two entries under one name would let a check read the first while the unpack keeps the
    // last.
    std::unordered_set<std::string> names;
    names.reserve(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
        platform::ZipArchive::EntryInfo info;
        if (!zip.GetEntryInfo(i, info)) {
            why = "an entry cannot be read";
            return false;
        }
        total += info.size;
        if (total > kMaxArchiveBytes) {
            why = "the archive declares more than it may hold";
            return false;
        }
        if (info.stored ? info.compressedSize != info.size
                        : info.compressedSize > MaxStoredBytes(info.size)) {
            why = "the entry " + DString(info.name) + " holds more than its declared size";
            return false;
        }
        if (!names.insert(UnpackedName(info.name)).second) {
            why = "the archive holds the entry " + DString(info.name) + " twice";
            return false;
        }
        if (!strictNames) continue;
        std::string name = info.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (info.isLink || !platform::IsSafeEntryName(name)) {
            why = "the entry " + DString(info.name) + " points outside its folder";
            return false;
        }
    }
    return true;
}

}  // namespace

bool InspectArchive(const DString& archivePath, DString& why, uint64_t* totalBytes) {
    std::lock_guard<DLock> guard(ArchiveLock());
    platform::ZipArchive zip;
    if (!zip.Open(DPath::ToNative(archivePath), platform::ZipArchive::Mode::ReadOnly)) {
        why = "the file is no readable zip archive";
        return false;
    }
    uint64_t total = 0;
    const bool ok = CheckEntries(zip, true, why, total);
    if (totalBytes) *totalBytes = total;
    return ok;
}

bool CheckCompressedEntries(const DString& archivePath, DString& why) {
    std::lock_guard<DLock> guard(ArchiveLock());
    platform::ZipArchive zip;
    if (!zip.Open(DPath::ToNative(archivePath), platform::ZipArchive::Mode::ReadOnly)) {
        why = "the file is no readable zip archive";
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    const int64_t count = zip.EntryCount();
    for (int64_t i = 0; i < count; ++i) {
        platform::ZipArchive::EntryInfo info;
        if (!zip.GetEntryInfo(i, info)) {
            why = "an entry cannot be read";
            return false;
        }
        if (info.stored || info.isFolder) continue;
        uint64_t position = 0;
        for (;;) {
            const int64_t n = zip.ReadEntry(i, position, buffer.data(), int64_t(buffer.size()));
            if (n < 0) {
                why = zip.LastError();
                return false;
            }
            if (n == 0) break;
            position += uint64_t(n);
        }
        if (position != info.size) {
            why = "the entry " + DString(info.name) + " ends before its declared size";
            return false;
        }
    }
    return true;
}

namespace {

bool Unpack(const DString& archivePath, const DString& folder, bool syncEachFile,
            std::vector<std::string>& unsynced,
            const std::function<bool(const std::string&)>& select) {
    std::lock_guard<DLock> guard(ArchiveLock());
    // An archive object of its own: extracting a song takes a while, and the cached objects
    // serve the skin and drum readers meanwhile.
    platform::ZipArchive zip;
    if (!zip.Open(DPath::ToNative(archivePath), platform::ZipArchive::Mode::ReadOnly)) return false;
    int64_t count = zip.EntryCount();
    DString why;
    uint64_t total = 0;
    if (!CheckEntries(zip, false, why, total)) {
        Log("Unpacking %s: %s\n", archivePath.CStr(), why.CStr());
        return false;
    }
    bool ok = count > 0;
    for (int64_t i = 0; i < count; ++i) {
        if (select) {
            platform::ZipArchive::EntryInfo info;
            if (zip.GetEntryInfo(i, info) && !select(info.name)) continue;
        }
        std::string why;
        if (!zip.ExtractEntry(i, DPath::ToNative(folder), &why, syncEachFile)) {
            Log("Unpacking %s: %s\n", archivePath.CStr(), why.c_str());
            ok = false;
            // An entry that lies about its size is hostile: nothing more of the archive is
            // written.
            if (why.find("more than its declared") != std::string::npos) break;
        }
    }
    unsynced = zip.TakeUnsynced();
    return ok;
}

}  // namespace

bool UnpackArchiveToFolder(const DString& archivePath, const DString& folder, bool syncEachFile) {
    std::vector<std::string> unsynced;
    if (!Unpack(archivePath, folder, syncEachFile, unsynced, nullptr)) return false;
    if (!SyncUnpacked(unsynced)) {
        Log("Unpacking %s: the files cannot be synced\n", archivePath.CStr());
        return false;
    }
    return true;
}

bool UnpackArchiveLeavingSync(const DString& archivePath, const DString& folder,
                              std::vector<std::string>& unsynced,
                              const std::function<bool(const std::string&)>& select) {
    return Unpack(archivePath, folder, false, unsynced, select);
}

bool SyncUnpacked(const std::vector<std::string>& unsynced) {
    return platform::SyncPaths(unsynced);
}

}  // namespace quillfen
