#pragma once
// A read-only stream over one entry of a cached zip archive. Reads are made under the archive
// cache lock, so entry streams of one archive may be read from several threads; reading on from
// where the last read stopped costs nothing extra, a jump back decompresses from the start.

#include <memory>

#include "core/DStream.h"

namespace quillfen {

namespace platform {
class ZipArchive;
}

class DArchiveStream : public DStream {
public:
    // Over an entry of an archive the creator holds open; no reference is taken or released.
    DArchiveStream(platform::ZipArchive* archive, uint16_t entryIndex);
    DArchiveStream(platform::ZipArchive* archive, uint16_t entryIndex, const DString& name,
                   bool ownsReference);
    ~DArchiveStream() override;

    // A stream over the entry an archive path names ("a.zip?dir/b.png"), or null when the archive
    // or the entry is missing. The stream holds its own cache reference and releases it when
    // destroyed, so the archive file can be replaced afterwards.
    static std::unique_ptr<DArchiveStream> OpenEntry(const DString& path);

    bool IsOpen() override { return mArchive != nullptr; }
    // The entry's stored name.
    DString Name() override;
    bool Supports(int32_t capability) override {
        return capability == kSizeAndPosition || capability == kReading;
    }
    // The uncompressed size; 0 when it cannot be had.
    int64_t Size64() override;
    // 0 on any kit failure (the position stays).
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    // kFromEnd takes the offset back from the end.
    int64_t Seek(int64_t offset, int32_t whence) override;
    int64_t ReadEx(void* buffer, int64_t count, int32_t) override { return Read(buffer, count); }
    int64_t WriteEx(const void* buffer, int64_t count, int32_t) override {
        return Write(buffer, count);
    }
    int64_t SeekEx(int64_t offset, int32_t whence, int32_t) override {
        return Seek(offset, whence);
    }

private:
    bool mOwnsReference;
    platform::ZipArchive* mArchive;
    DString mName;
    uint16_t mEntryIndex;
    uint64_t mPosition = 0;
};

}  // namespace quillfen
