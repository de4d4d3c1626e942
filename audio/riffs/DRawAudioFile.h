#pragma once
// Headerless audio: interleaved little-endian 32-bit floats, one or two channels, with the rate
// and channel count known from elsewhere.

#include <vector>

#include "audio/riffs/DAudioFile.h"

namespace quillfen {

class DRawAudioFile : public DAudioFile {
public:
    enum Direction { kForWriting = 0, kForReading = 1 };

    // Channels 1 or 2; raises otherwise.
    DRawAudioFile(DStream* stream, float sampleRate, int32_t channels, Direction direction = kForWriting);

    void Seek(int64_t frame) override;
    int64_t Position() override;
    int64_t Length() override;
    int64_t Write(const float* left, const float* right, int64_t frames) override;
    // Non-finite samples in the file are delivered as 0.
    int64_t Read(float* left, float* right, int64_t frames) override;

private:
    uint64_t mFramesWritten = 0;
    int64_t mReadFrame = 0;
    std::vector<float> mBlock;
};

}  // namespace quillfen
