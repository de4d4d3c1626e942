#pragma once
// The stream over one file of the file system, made by four open functions that differ in what
// they do with a missing or an existing file. Failures raise DException with the framework's texts
// ("Error opening file: <path> - error code: <code>", codes as Win32 numbers them).
//
// Unlike the reads, which answer 0 at the end of the file, a write that the system does not take
// in full raises "Error writing file: ..." (a full disk gives code 112): a short write is never
// reported as success.

#include <memory>

#include "core/DStream.h"

namespace quillfen {

class DFileStream : public DStream {
public:
    enum Mode : int32_t { kRead = 0, kWrite = 1, kReadWrite = 2 };

    // The file must exist.
    static std::unique_ptr<DFileStream> OpenExisting(const DString& path, int32_t mode);
    // The file must not exist (error code 80 when it does).
    static std::unique_ptr<DFileStream> CreateNew(const DString& path, int32_t mode);
    // An existing file is emptied.
    static std::unique_ptr<DFileStream> Create(const DString& path, int32_t mode);
    // An existing file is kept as it is, a missing one created.
    static std::unique_ptr<DFileStream> OpenOrCreate(const DString& path, int32_t mode);

    // Closes quietly: a failed close is logged. Writers that must know call Close first.
    ~DFileStream() override;

    bool IsOpen() override { return mHandle >= 0; }
    DString Name() override { return mName; }
    bool Supports(int32_t capability) override;
    int64_t Size64() override;
    int64_t Read(void* buffer, int64_t count) override;
    // Mode 0: answers 0 and raises nothing.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int32_t whence) override;
    bool Truncate() override;
    int64_t ReadEx(void* buffer, int64_t count, int32_t) override { return Read(buffer, count); }
    int64_t WriteEx(const void* buffer, int64_t count, int32_t) override {
        return Write(buffer, count);
    }
    int64_t SeekEx(int64_t offset, int32_t whence, int32_t) override {
        return Seek(offset, whence);
    }

    // Forces written data to the disk; raises on failure.
    void Sync();
    // From now on, each time another 'bytes' have been written the disk is started on them
    // without waiting (0, the default: never). A long file written at speed and synced at its end
    // then waits at the sync for its last part only, not for all of it.
    void SetWriteBehind(int64_t bytes) {
        mWriteBehind = bytes;
        mUnstarted = 0;
    }
    // Closes the file; raises "Error closing file: ..." when the system reports a failure (data
    // may not have reached the disk). Further use of the stream raises.
    void Close();

    int32_t Mode() const { return mMode; }

    // Write-and-read-back self-test through "filetest" in the application folder; traces only.
    static void UnitTest();

private:
    DFileStream(int handle, int32_t mode, const DString& name)
        : mHandle(handle), mMode(mode), mName(name) {}
    static std::unique_ptr<DFileStream> Open(const DString& path, int32_t mode, int disposition,
                                             const char* prefix);
    [[noreturn]] void Raise(const char* prefix, int error);

    int mHandle;
    int32_t mMode;
    DString mName;
    int64_t mWriteBehind = 0;
    int64_t mUnstarted = 0;
};

}  // namespace quillfen
