#pragma once
// The process-wide cache of open zip archives: one kit archive object per archive file, with a
// reference count. At count 0 the file is closed but its object stays for the next user, so
// replacing an archive file on disk is possible as soon as nobody reads it.
//
// The kit's objects are not thread-safe: every call on a cached archive is made while holding
// the cache lock (DArchiveCache::Guard); it is recursive, so a holder may open and close.

#include "core/DString.h"

namespace quillfen {

namespace platform {
class ZipArchive;
}

class DArchiveCache {
public:
    using Archive = platform::ZipArchive;

    // The archive object of 'path' (either separator form), opened read-only, with one more
    // reference; null when the file is missing or is no zip archive.
    static Archive* Open(const DString& path);
    // Drops one reference; the file is closed when the last goes.
    static void Close(Archive* archive);
    // References held on the archive of 'path' (0 when none or never opened).
    static int References(const DString& path);
    // Closes and destroys every archive object (at exit).
    static void TearDown();

    // Holds the cache lock for a scope.
    class Guard {
    public:
        Guard();
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };

    // Finds an entry by name: the exact name first, then ignoring case; -1 when absent.
    static int64_t FindEntry(Archive* archive, const DString& name);
};

}  // namespace quillfen
