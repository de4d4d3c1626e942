/*
 * Maps each archive path to one archive object and a count of its users, all under a single lock.
 * Open raises the count and Close lowers it; the file itself is opened when the count leaves 0 and
 * let go when it returns there. Entries stay in the map until TearDown, so a later Open reuses the
 * same object.
 */
#include "core/DArchiveCache.h"

#include <map>
#include <memory>

#include "core/DLock.h"
#include "platform/PlatformZip.h"

namespace quillfen {

namespace {

struct CacheEntry {
    std::unique_ptr<platform::ZipArchive> archive;
    int32_t count = 0;
};

struct Cache {
    DLock lock{"archive cache"};
    std::map<DString, CacheEntry> archives;
};

Cache& TheCache() {
    static Cache* cache = new Cache;  // outlives every static that may still close an archive
    return *cache;
}

// "kits\a.zip" and "kits/a.zip" must give one key, or the same file would get two objects with
// separate counts.
DString Key(const DString& path) { return path.Replace("\\", "/"); }

}  // namespace

DArchiveCache::Guard::Guard() { TheCache().lock.Lock(); }
DArchiveCache::Guard::~Guard() { TheCache().lock.Unlock(); }

DArchiveCache::Archive* DArchiveCache::Open(const DString& path) {
    Cache& cache = TheCache();
    std::lock_guard<DLock> guard(cache.lock);
    DString key = Key(path);
    auto it = cache.archives.find(key);
    if (it == cache.archives.end()) {
        auto archive = std::make_unique<platform::ZipArchive>();
        // The map is touched only after the open succeeds, so a failed path leaves no entry
        // behind.
        if (!archive->Open(key, platform::ZipArchive::Mode::ReadOnly)) return nullptr;
        CacheEntry& entry = cache.archives[key];
        entry.archive = std::move(archive);
        entry.count = 1;
        return entry.archive.get();
    }
    CacheEntry& entry = it->second;
    // A kept object at count 0 needs its file opened again; if that fails the count stays 0 and
    // the caller owes no Close.
    if (entry.count == 0 && !entry.archive->Open(key, platform::ZipArchive::Mode::ReadOnly)) return nullptr;
    ++entry.count;
    return entry.archive.get();
}

void DArchiveCache::Close(Archive* archive) {
    if (!archive) return;
    Cache& cache = TheCache();
    std::lock_guard<DLock> guard(cache.lock);
    auto it = cache.archives.find(Key(archive->Path()));
    // Ignores an object the cache does not hold and a Close too many, so the count never drops
    // below 0.
    if (it == cache.archives.end() || it->second.archive.get() != archive || it->second.count <= 0) return;
    if (--it->second.count == 0) it->second.archive->Discard();
}

int DArchiveCache::References(const DString& path) {
    Cache& cache = TheCache();
    std::lock_guard<DLock> guard(cache.lock);
    auto it = cache.archives.find(Key(path));
    return it == cache.archives.end() ? 0 : it->second.count;
}

void DArchiveCache::TearDown() {
    Cache& cache = TheCache();
    std::lock_guard<DLock> guard(cache.lock);
    // Counts are not consulted: pointers from Open dangle after this, so every user must be done
    // first.
    cache.archives.clear();
}

int64_t DArchiveCache::FindEntry(Archive* archive, const DString& name) {
    if (!archive || name.empty()) return -1;
    Guard guard;
    int64_t index = archive->FindEntry(name, false);
    if (index < 0) index = archive->FindEntry(name, true);
    return index;
}

}  // namespace quillfen
