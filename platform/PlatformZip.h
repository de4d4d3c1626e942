#pragma once
// The zip kit: one archive object over libzip with the operations the framework's archive code
// relies on. An object is not thread-safe; the framework's archive cache serialises its use.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillfen::platform {

class ZipArchive {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // ReadWrite makes a missing archive; Create replaces any existing file when the archive is
    // closed, with a new archive that is on the disk before it takes the file's place (a crash
    // leaves the old file or the new one, whole). 'error' gets the kit's text.
    bool Open(const std::string& path, Mode mode, std::string* error = nullptr);
    // Writes pending changes (written to a temporary file and renamed into place by the kit).
    // False when writing failed; the object is closed either way.
    bool Close();
    // Closes without writing pending changes.
    void Discard();
    bool IsOpen() const;
    const std::string& Path() const { return mPath; }

    int64_t EntryCount() const;
    // Exact name match (case-sensitive unless asked); -1 when absent.
    int64_t FindEntry(const std::string& name, bool ignoreCase = false) const;
    struct EntryInfo {
        std::string name;
        // What the central directory declares; nothing read from the entry ever goes past it.
        uint64_t size = 0;
        // The stored (compressed) bytes the directory declares, and whether they are stored as
        // they are (no compression).
        uint64_t compressedSize = 0;
        bool stored = false;
        bool isFolder = false;
        bool isLink = false;
    };
    bool GetEntryInfo(int64_t index, EntryInfo& info) const;
    // Indices of the entries whose whole name matches a case-insensitive wildcard ("*" spans "/").
    void FindMatching(const std::string& pattern, std::vector<int64_t>& indices) const;

    // Reads up to 'count' bytes of an entry's uncompressed data from 'position'. One entry is open
    // at a time; reading on from where the last read stopped does not decompress again.
    // Nothing past the entry's declared size is ever handed out or inflated beyond one byte: the
    // read that reaches the declared end checks that the data ends there too.
    // -1 when the entry cannot be read (bad data, checksum, kit error, more data than declared);
    // LastError then says why.
    int64_t ReadEntry(int64_t index, uint64_t position, void* buffer, int64_t count);
    const std::string& LastError() const;

    // Adds (or replaces) an entry from a file on disk; level 0 stores, -1 is the kit's default.
    // The file is read when the archive is closed.
    bool AddFile(const std::string& sourcePath, const std::string& entryName, int level);
    // Adds an entry from bytes held in memory (copied).
    bool AddBytes(const std::string& entryName, const void* data, size_t size, int level);

    // Extracts one entry below 'folder' with its stored path, backslashes read as "/". Writes at
    // most the entry's declared size: an entry whose data runs on is refused and its file
    // removed, so a small declared entry can never fill the disk. Refuses
    // names that are absolute or hold ".." or ".", and entries that are links or devices; never follows a link
    // on the way down and never leaves a half-written file behind (written aside and renamed).
    // 'sync' false leaves the file and the folder names it made to the caller's one sync of all
    // that was extracted (TakeUnsynced; the file's write-back is started at once, so that sync
    // has little left to wait for).
    bool ExtractEntry(int64_t index, const std::string& folder, std::string* why = nullptr,
                      bool sync = true);
    // What extractions without their own sync wrote since the last call (files first, then the
    // folders whose names changed), for SyncPaths.
    std::vector<std::string> TakeUnsynced();

private:
    void CloseOpenEntry();

    struct DurableTarget;
    struct Impl;
    std::unique_ptr<Impl> mImpl;
    std::string mPath;
};

// Whether a stored entry name may be unpacked: relative, no "." or ".." piece, no backslash, no
// empty piece except a folder's trailing "/".
bool IsSafeEntryName(const std::string& name);

}  // namespace quillfen::platform
