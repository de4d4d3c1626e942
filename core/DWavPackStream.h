#pragma once
// A WavPack file seen as a stream of 16-bit stereo frames (4 bytes a frame, little-endian, left
// then right), whatever the file holds: mono files are doubled on reading, wider samples scaled
// to 16 bits, channels beyond two left out. A stream either reads a file or writes a new one
// (16-bit, 44,100 Hz, one or two channels; hybrid lossy at a given bit rate in fast mode, fast
// lossless without one), and a writing stream turns itself into a reader of what it wrote on its
// first read or seek, so a layer can be recorded and played from one object.

#include <memory>
#include <vector>

#include "core/DStream.h"

namespace quillfen {

class DFileStream;

class DWavPackStream : public DStream {
public:
    enum Mode : int32_t { kRead = 0, kWrite = 1 };

    // Mode 0 opens 'path'; mode 1 creates it (raising the file stream's error when it cannot).
    // 'bitRate' in kbit/s: 0 for lossless.
    DWavPackStream(const DString& path, int32_t mode, int32_t bitRate, bool mono);
    // Reads the WavPack data of another stream (owned), named 'name'.
    DWavPackStream(std::unique_ptr<DStream> source, const DString& name);
    ~DWavPackStream() override;

    bool IsOpen() override { return mContext != nullptr; }
    DString Name() override { return mPath; }
    bool Supports(int32_t) override { return true; }
    // The frames that can really be decoded (a cut file's header promises more), times 4.
    int64_t Size64() override;
    int64_t Read(void* buffer, int64_t count) override;
    // Answers the count given, or 0 when the encoder refused a piece.
    int64_t Write(const void* buffer, int64_t count) override;
    // The result is the frame offset (offset / 4) when the seek succeeded, else 0. A target at or
    // past the end leaves the stream at its end; a seek the decoder fails restarts it at the
    // first frame. Either way the stream stays open and can be read after the next seek.
    int64_t Seek(int64_t offset, int32_t whence) override;
    // Closes the file being written and opens it for reading.
    bool Truncate() override { return ReopenForRead(); }
    bool ReopenForRead();
    int64_t ReadEx(void*, int64_t, int32_t) override { return 0; }
    int64_t WriteEx(const void*, int64_t, int32_t) override { return 0; }
    int64_t SeekEx(int64_t, int32_t, int32_t) override { return 0; }

    bool IsMono() const { return mMono; }
    uint32_t FramesWritten() const { return mFramesWritten; }

    static constexpr uint32_t kBlockFrames = 1024;

    // Block writer of the encoder; public for the C callback only.
    bool WriteBlock(const void* data, int32_t count);

private:
    bool OpenInput(std::unique_ptr<DStream> source);
    // A fresh decoder at the first frame of the input (any old one is closed).
    bool OpenContext();
    // Whether the first 'frames' frames decode; leaves a fresh decoder (or none) behind.
    bool CanDeliver(int64_t frames);
    int64_t DeliverableFrames();
    void CloseContext();

    void* mContext = nullptr;          // WavpackContext
    std::unique_ptr<DStream> mOutput;  // the file while writing
    std::unique_ptr<DStream> mInput;   // the source while reading
    int mPushedBack = -1;
    int64_t mFrames = 0;  // frames that decode (reading)
    bool mAtEnd = false;  // a seek to or past the end stands here until the next seek
    std::vector<int32_t> mSamples;
    uint32_t mFramesWritten = 0;
    int32_t mMode = kRead;
    DString mPath;
    bool mMono = false;
    int32_t mBytesPerSample = 2;
    bool mFloat = false;
    int32_t mFileChannels = 2;

    friend struct WavPackReader;
};

// The stream when it opened, else null (after a trace).
std::unique_ptr<DWavPackStream> OpenWavPackStream(const DString& path, int32_t mode,
                                                  int32_t bitRate, bool mono);

}  // namespace quillfen
