#pragma once
// A stream over bytes held in memory: readable, writable and seekable. Used where a stream is
// needed for data that never touches a file (decoders fed from a buffer, tests, fuzzing).

#include <vector>

#include "core/DStream.h"

namespace quillfen {

class DMemoryStream : public DStream {
public:
    DMemoryStream() = default;
    DMemoryStream(const void* data, size_t size, DString name = "memory");

    bool IsOpen() override { return true; }
    DString Name() override { return mName; }
    bool Supports(int32_t capability) override { return capability >= 0 && capability <= 5; }
    int64_t Size64() override { return static_cast<int64_t>(mBytes.size()); }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Like a file: kFromEnd adds the offset to the end. Positions below 0 are refused (-1).
    int64_t Seek(int64_t offset, int32_t whence) override;
    bool Truncate() override;
    int64_t ReadEx(void* buffer, int64_t count, int32_t) override { return Read(buffer, count); }
    int64_t WriteEx(const void* buffer, int64_t count, int32_t) override { return Write(buffer, count); }
    int64_t SeekEx(int64_t offset, int32_t whence, int32_t) override { return Seek(offset, whence); }

    const std::vector<char>& Bytes() const { return mBytes; }

private:
    std::vector<char> mBytes;
    int64_t mPosition = 0;
    DString mName = "memory";
};

}  // namespace quillfen
