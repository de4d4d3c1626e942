#pragma once
// The program's one byte-stream abstraction, with 64-bit sizes and positions. Files, zip entries,
// downloads, buffered layer files and WavPack audio are all read and written through it.

#include <cstdint>

#include "core/DString.h"

namespace quillfen {

class DStream {
public:
    // Capability numbers answered by Supports.
    enum Capability : int32_t {
        kSizeAndPosition = 0,
        kReading = 1,
        kWriting = 2,
        kPositionEx = 3,
        kReadingEx = 4,
        kWritingEx = 5,
    };
    // Whence of Seek.
    enum Whence : int32_t { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

    virtual ~DStream() = default;
    virtual bool IsOpen() = 0;
    virtual DString Name() = 0;
    virtual bool Supports(int32_t capability) = 0;
    virtual int64_t Size64() = 0;
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // With kFromEnd the file stream adds the offset to the end; the entry, buffered and WavPack
    // streams take it back from the end (size minus offset).
    virtual int64_t Seek(int64_t offset, int32_t whence) = 0;
    virtual int64_t Rewind() { return Seek(0, kFromStart); }
    virtual int64_t SeekEnd() { return Seek(0, kFromEnd); }
    virtual bool Truncate() { return false; }
    virtual int64_t ReadEx(void* buffer, int64_t count, int32_t extra) = 0;
    virtual int64_t WriteEx(const void* buffer, int64_t count, int32_t extra) = 0;
    virtual int64_t SeekEx(int64_t offset, int32_t whence, int32_t extra) = 0;
};

}  // namespace quillfen
