/*
 * Implements a stream over one file handle on top of the platform file calls. The four open
 * functions go through Open, which throws before any stream exists if the file cannot be opened.
 * Afterwards mHandle carries the state: it is valid until Close sets it to -1, and the other
 * methods test it first or soon after. Most failures pass through Raise, which builds the text
 * from a prefix, the file name and the error code.
 */
#include "core/DFileStream.h"

#include <cstring>
#include <memory>

#include "core/DException.h"
#include "core/DGlobals.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "platform/PlatformFiles.h"

namespace quillfen {

namespace pf = platform;

std::unique_ptr<DFileStream> DFileStream::Open(const DString& path, int32_t mode, int disposition,
                                               const char* prefix) {
    DString native = DPath::ToNative(path);
    int error = 0;
    int fd = pf::OpenFile(native, mode, static_cast<pf::Disposition>(disposition), error);
    if (fd < 0) {
        // Built here and not by Raise, which needs a stream and its name.
        DString text = DString(prefix) + native + kErrorCodeJoin + DString(error);
        DebugPrint("%s\n", text.CStr());
        DTHROW(text);
    }
    return std::unique_ptr<DFileStream>(new DFileStream(fd, mode, DPath::FromNative(path)));
}

std::unique_ptr<DFileStream> DFileStream::OpenExisting(const DString& path, int32_t mode) {
    return Open(path, mode, static_cast<int>(pf::Disposition::OpenExisting), kErrorOpeningFile);
}
std::unique_ptr<DFileStream> DFileStream::CreateNew(const DString& path, int32_t mode) {
    return Open(path, mode, static_cast<int>(pf::Disposition::CreateNew), kErrorCreatingFile);
}
std::unique_ptr<DFileStream> DFileStream::Create(const DString& path, int32_t mode) {
    return Open(path, mode, static_cast<int>(pf::Disposition::CreateAlways), kErrorCreatingFile);
}
std::unique_ptr<DFileStream> DFileStream::OpenOrCreate(const DString& path, int32_t mode) {
    return Open(path, mode, static_cast<int>(pf::Disposition::OpenAlways), kErrorCreatingFile);
}

// Only logs a failed close, because an exception leaving a destructor would end the program. After
// Close there is nothing left to do.
DFileStream::~DFileStream() {
    if (mHandle < 0) return;
    int error = 0;
    if (!pf::CloseFile(mHandle, error)) {
        Log("%s%s%s%d (%s)\n", kErrorClosingFile, mName.CStr(), kErrorCodeJoin, error,
            pf::LastErrorText().c_str());
    }
}

void DFileStream::Raise(const char* prefix, int error) {
    DString text = DString(prefix) + mName + kErrorCodeJoin + DString(error);
    DebugPrint("%s\n", text.CStr());
    DTHROW(text);
}

// Answers from the open mode alone, so the result stays the same after Close.
bool DFileStream::Supports(int32_t capability) {
    switch (capability) {
        case kSizeAndPosition:
        case kPositionEx:
            return true;
        case kReading:
        case kReadingEx:
            return mMode == kRead || mMode == kReadWrite;
        case kWriting:
        case kWritingEx:
            return mMode == kWrite || mMode == kReadWrite;
        default:
            return false;
    }
}

int64_t DFileStream::Size64() {
    if (mHandle < 0) Raise(kErrorReadingFile, pf::kErrorInvalidHandle);
    int error = 0;
    int64_t size = pf::FileSizeOf(mHandle, error);
    if (size < 0) DTHROW("GetFileSize returned an error");
    return size;
}

int64_t DFileStream::Read(void* buffer, int64_t count) {
    // Tested before the handle, so an empty read answers 0 even on a closed stream.
    if (count <= 0) return 0;
    if (mHandle < 0) Raise(kErrorReadingFile, pf::kErrorInvalidHandle);
    int error = 0;
    int64_t n = pf::ReadFile(mHandle, buffer, count, error);
    if (n < 0) Raise(kErrorReadingFile, error);
    return n;
}

int64_t DFileStream::Write(const void* buffer, int64_t count) {
    // An empty write, or one on a read-only stream, answers 0 before the handle is looked at, so
    // callers that need the data stored must compare the result with count.
    if (count <= 0 || mMode == kRead) return 0;
    if (mHandle < 0) Raise(kErrorWritingFile, pf::kErrorInvalidHandle);
    int error = 0;
    int64_t n = pf::WriteFile(mHandle, buffer, count, error);
    // A short write may come without an error code; it is then reported as a full disk, so that
    // the text never shows code 0.
    if (n != count) Raise(kErrorWritingFile, error ? error : pf::kErrorDiskFull);
    // Counts only while write-behind is on. With a threshold of 8 MB and writes of 3 MB, the sums
    // are 3, 6 and 9, so the third write starts the disk; the count then restarts at 0 and the
    // extra 1 MB is not carried over.
    if (mWriteBehind > 0 && (mUnstarted += n) >= mWriteBehind) {
        mUnstarted = 0;
        pf::StartWriteBack(mHandle);
    }
    return n;
}

int64_t DFileStream::Seek(int64_t offset, int32_t whence) {
    if (mHandle < 0) Raise(kErrorSeekingFile, pf::kErrorInvalidHandle);
    int error = 0;
    // Any value other than kFromStart and kFromCurrent counts from the end of the file.
    int32_t how = whence == kFromStart ? 0 : whence == kFromCurrent ? 1 : 2;
    int64_t r = pf::SeekFile(mHandle, offset, how, error);
    if (r < 0) Raise(kErrorSeekingFile, error);
    return r;
}

bool DFileStream::Truncate() {
    // Unlike Seek and Sync, this answers false for a closed stream and for a system failure, so
    // the caller has to check the result.
    if (mHandle < 0 || mMode == kRead) return false;
    int error = 0;
    return pf::TruncateFile(mHandle, error);
}

void DFileStream::Sync() {
    if (mHandle < 0) Raise(kErrorWritingFile, pf::kErrorInvalidHandle);
    int error = 0;
    if (!pf::SyncFile(mHandle, error)) Raise(kErrorWritingFile, error);
}

void DFileStream::Close() {
    if (mHandle < 0) return;
    int fd = mHandle;
    // Cleared before the close is tried, so that even when Raise throws, the destructor does not
    // close the same descriptor again, which by then may belong to another file. A second Close
    // returns at once.
    mHandle = -1;
    int error = 0;
    if (!pf::CloseFile(fd, error)) Raise(kErrorClosingFile, error);
}

void DFileStream::UnitTest() {
    DebugPrint("DFileStream::UnitTest START\n");
    DString path = DPath::ApplicationPath() + "filetest";
    try {
        DebugPrint("starting FileReadWriteStringTest\n");
        char text[256] = "This is the FileReadWriteTest";
        {
            std::unique_ptr<DFileStream> out(OpenOrCreate(path, kWrite));
            int64_t n = out->Write(text, sizeof text);
            if (n == sizeof text)
                DebugPrint("wrote %d bytes\n%s\n", static_cast<int>(n), text);
            else
                DebugPrint("Error writing test string\n");
        }
        char back[256];
        // Filled with a value the test text does not contain, so bytes that were not read would
        // show.
        std::memset(back, 7, sizeof back);
        {
            std::unique_ptr<DFileStream> in(OpenExisting(path, kRead));
            int64_t n = in->Read(back, sizeof back);
            if (n == sizeof back)
                DebugPrint("read %d bytes\n%s\n", static_cast<int>(n), back);
            else
                DebugPrint("Error reading out string\n");
        }
        DebugPrint("finished FileReadWriteStringTest\n");
        DebugPrint("starting FileReadWriteFloatTest\n");
        // 64 floats of 4 bytes are 256 bytes, as long as the text before them, so they replace the
        // whole file although OpenOrCreate does not empty it.
        float values[64];
        for (int i = 0; i < 64; ++i) values[i] = static_cast<float>(i) / 64.0f;
        {
            std::unique_ptr<DFileStream> out(OpenOrCreate(path, kWrite));
            DebugPrint("wrote %lld bytes\n",
                       static_cast<long long>(out->Write(values, sizeof values)));
        }
        float read[64] = {};
        {
            std::unique_ptr<DFileStream> in(OpenExisting(path, kRead));
            DebugPrint("read %lld bytes\n", static_cast<long long>(in->Read(read, sizeof read)));
        }
        for (float v : read) DebugPrint("%g\t", static_cast<double>(v));
        DebugPrint("finished FileReadWriteFloatTest\n");
    } catch (const DException& e) {
        e.Log();
    }
    int ignored;
    // Placed after the catch, so the test file is also removed when a step threw a DException.
    pf::RemoveFile(path, ignored);
    DebugPrint("DFileStream::UnitTest END\n\n");
}

}  // namespace quillfen
