/*
 * Backs a file-like stream with a byte vector, where reads, writes and truncation all work from
 * one shared position that seeking moves.
 */
#include "core/DMemoryStream.h"

#include <algorithm>
#include <cstring>

namespace quillfen {

DMemoryStream::DMemoryStream(const void* data, size_t size, DString name)
    : mBytes(static_cast<const char*>(data), static_cast<const char*>(data) + size), mName(std::move(name)) {}

int64_t DMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || mPosition >= Size64()) return 0;
    int64_t n = std::min(count, Size64() - mPosition);
    std::memcpy(buffer, mBytes.data() + mPosition, static_cast<size_t>(n));
    mPosition += n;
    return n;
}

int64_t DMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // The position may lie past the end, and resizing fills the gap with zeros: with 4 bytes held,
    // writing 2 at position 10 grows the vector to 12.
    if (mPosition + count > Size64()) mBytes.resize(static_cast<size_t>(mPosition + count));
    std::memcpy(mBytes.data() + mPosition, buffer, static_cast<size_t>(count));
    mPosition += count;
    return count;
}

int64_t DMemoryStream::Seek(int64_t offset, int32_t whence) {
    int64_t base = whence == kFromStart ? 0 : whence == kFromCurrent ? mPosition : Size64();
    int64_t target = base + offset;
    if (target < 0) return -1;
    mPosition = target;
    return mPosition;
}

bool DMemoryStream::Truncate() {
    // Cuts at the position but never lengthens: a position past the end keeps the size.
    mBytes.resize(static_cast<size_t>(std::min<int64_t>(mPosition, Size64())));
    return true;
}

}  // namespace quillfen
