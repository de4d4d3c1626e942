/*
 * Serves one archive entry as a stream, from an archive pointer, an entry index and its own read
 * position. Calls into the archive take the cache lock, but the position is outside it, so a
 * single stream object must not be shared between threads without other locking. OpenEntry takes a
 * cache reference that the destructor gives back.
 */
#include "core/DArchiveStream.h"

#include "core/DArchiveCache.h"
#include "platform/PlatformZip.h"

namespace quillfen {

DArchiveStream::DArchiveStream(platform::ZipArchive* archive, uint16_t entryIndex)
    : DArchiveStream(archive, entryIndex, DString(), false) {}

// With ownsReference true the stream takes over a reference the caller already holds; none is
// added here.
DArchiveStream::DArchiveStream(platform::ZipArchive* archive, uint16_t entryIndex,
                               const DString& name, bool ownsReference)
    : mOwnsReference(ownsReference), mArchive(archive), mName(name), mEntryIndex(entryIndex) {}

DArchiveStream::~DArchiveStream() {
    if (mOwnsReference && mArchive) DArchiveCache::Close(mArchive);
}

std::unique_ptr<DArchiveStream> DArchiveStream::OpenEntry(const DString& path) {
    DStringList pieces;
    path.Tokenize('?', pieces);
    if (pieces.size() != 2) return nullptr;
    DArchiveCache::Guard guard;
    platform::ZipArchive* archive = DArchiveCache::Open(pieces[0]);
    if (!archive) return nullptr;
    int64_t index = DArchiveCache::FindEntry(archive, pieces[1]);
    // Entry indices are 16-bit in the stream, as in the archives the program makes.
    if (index < 0 || index > 0xFFFF) {
        // No stream exists yet to release the reference, so it is returned here. Index 65535 still
        // passes; 65536 would be cut to 0 by the cast below and read the wrong entry.
        DArchiveCache::Close(archive);
        return nullptr;
    }
    return std::make_unique<DArchiveStream>(archive, static_cast<uint16_t>(index), path, true);
}

DString DArchiveStream::Name() {
    if (!mArchive) return mName;
    DArchiveCache::Guard guard;
    platform::ZipArchive::EntryInfo info;
    if (!mArchive->GetEntryInfo(mEntryIndex, info)) return mName;
    return info.name;
}

int64_t DArchiveStream::Size64() {
    if (!mArchive) return 0;
    DArchiveCache::Guard guard;
    platform::ZipArchive::EntryInfo info;
    if (!mArchive->GetEntryInfo(mEntryIndex, info)) return 0;
    return static_cast<int64_t>(info.size);
}

int64_t DArchiveStream::Read(void* buffer, int64_t count) {
    if (!mArchive || count <= 0) return 0;
    DArchiveCache::Guard guard;
    int64_t n = mArchive->ReadEntry(mEntryIndex, mPosition, buffer, count);
    if (n <= 0) return 0;
    // Only delivered bytes count: at 1000, asking for 4096 and getting 500 moves to 1500.
    mPosition += static_cast<uint64_t>(n);
    return n;
}

int64_t DArchiveStream::Seek(int64_t offset, int32_t whence) {
    switch (whence) {
        case kFromStart:
            mPosition = static_cast<uint64_t>(offset);
            break;
        case kFromCurrent:
            // Unsigned wrap-around lets a negative offset step back: 100 with -30 gives 70.
            mPosition += static_cast<uint64_t>(offset);
            break;
        case kFromEnd:
            // For an entry of 1000 bytes, offset 100 lands at 900.
            mPosition = static_cast<uint64_t>(Size64() - offset);
            break;
        default:
            break;
    }
    return static_cast<int64_t>(mPosition);
}

}  // namespace quillfen
