#pragma once
// RIFF WAVE files: 16-bit integer PCM or 32-bit IEEE float, one or two channels.
//
// A writer puts a 44-byte header with placeholder sizes at the start of an empty stream, appends
// the samples as they come and writes the real sizes when it is closed (Close, or the
// destructor). RIFF sizes are 32-bit: a write that would take the file past 4 GiB - 1 bytes is
// refused with a DException, never wrapped.
//
// A reader walks the chunks of an existing file and delivers its samples as floats (16- and
// 24-bit PCM scaled by 2^-(bits-1), 8-bit PCM, 32-bit float). `DAcidizedWaveFile` adds the
// "acid" loop chunk that loop-aware programs read the tempo and length from.

#include <cstdint>
#include <vector>

#include "audio/riffs/DAudioFile.h"

namespace quillfen {

// x * 32768, clipped to the 16-bit range, truncated toward zero.
int16_t FloatToInt16(float sample);

class DWaveFile : public DAudioFile {
public:
    static constexpr int64_t kHeaderBytes = 44;
    static constexpr int64_t kMaxFileBytes = 0xFFFFFFFFll;

    // A writer; bytes per sample 2 (integer) or 4 (float), channels 1 or 2.
    DWaveFile(DStream* stream, float sampleRate, int32_t bytesPerSample, int32_t channels);
    // A reader of the stream from its start; raises when it is no WAV file of a kind we read.
    explicit DWaveFile(DStream* stream);
    // Closes a writer that was not closed yet, logging (not raising) a failure.
    ~DWaveFile() override;

    void Seek(int64_t frame) override;
    int64_t Position() override;
    // Frames in the file.
    int64_t Length() override;
    int64_t Write(const float* left, const float* right, int64_t frames) override;
    int64_t Read(float* left, float* right, int64_t frames) override;
    // Interleaved samples (count = frames x channels), converted like Write.
    virtual int64_t WriteInterleaved(const float* samples, int64_t count);
    // Bytes already in the file's sample layout.
    virtual int64_t WriteBytes(const void* data, int64_t count);
    // Writes the final sizes (and whatever trails the data); raises when the stream refuses.
    virtual void Close();

    int32_t BytesPerSample() const { return mBytesPerSample; }
    int32_t BitsPerSample() const { return mBitsPerSample; }
    bool IsFloat() const { return mFormat == 3; }
    uint64_t FramesWritten() const { return mFramesWritten; }

protected:
    // Bytes that closing will append after the samples.
    virtual int64_t TrailerBytes() const { return 0; }
    void WriteHeader(uint32_t riffSize, uint32_t dataSize);
    void WriteAll(const void* data, int64_t count);
    // Raises when 'count' more bytes would take the file past its 32-bit limit.
    void CheckRoom(int64_t count);
    int64_t StreamSize() const;

    uint64_t mFramesWritten = 0;
    int32_t mBytesPerSample = 2;
    int32_t mBitsPerSample = 16;
    int32_t mFormat = 1;
    bool mHeaderOnClose = true;
    bool mClosed = false;
    std::vector<char> mBlock;
    // Bytes the stream holds once what was handed to it is written: the header and the frames.
    int64_t mEnd = 0;

    // Reader state.
    int64_t mDataOffset = 0;
    int64_t mDataFrames = 0;
    int64_t mReadFrame = 0;
    int32_t mBlockAlign = 0;
};

class DAcidizedWaveFile : public DWaveFile {
public:
    static constexpr int64_t kAcidChunkBytes = 32;

    DAcidizedWaveFile(DStream* stream, float sampleRate, int32_t bytesPerSample, int32_t channels,
                      float tempo, bool rootNoteValid, int16_t rootNote, int32_t beats,
                      const DString& kind);
    ~DAcidizedWaveFile() override;

    void Close() override;

    // The flags word of the chunk for a kind ("LOOP", "DISK") and root-note flag.
    static uint32_t AcidFlags(const DString& kind, bool rootNoteValid);

protected:
    int64_t TrailerBytes() const override { return kAcidChunkBytes; }

private:
    float mTempo;
    bool mRootNoteValid;
    int16_t mRootNote;
    int32_t mBeats;
    DString mKind;
};

}  // namespace quillfen
