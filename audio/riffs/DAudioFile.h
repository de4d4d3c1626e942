#pragma once
// The common face of the audio files the program writes and reads over a DStream: WAV (16-bit
// PCM or 32-bit float, optionally with an "acid" loop chunk), headerless float and Ogg Vorbis.
// The stream belongs to the caller, who closes it after the file object is gone.
//
// Header-only; the mix-down driver in the audio graph writes through the DAudioFileWriter part
// and so depends on none of the formats.
//
// Failures (a stream that refuses bytes, a format the reader does not know, a file that would
// outgrow its 32-bit sizes) raise DException; nothing is reported as written that was not.

#include <cstdint>

#include "audio/graph/DAudioFileWriter.h"
#include "core/DStream.h"

namespace quillfen {

class DAudioFile : public DAudioFileWriter {
public:
    // A reader: channels and rate stay 0 until the format is known.
    explicit DAudioFile(DStream* stream) : mStream(stream) {}
    // A writer.
    DAudioFile(DStream* stream, float sampleRate, int32_t channels)
        : mWriting(true), mChannels(channels), mSampleRate(sampleRate), mStream(stream) {}
    DAudioFile(const DAudioFile&) = delete;
    DAudioFile& operator=(const DAudioFile&) = delete;
    ~DAudioFile() override = default;

    virtual void Seek(int64_t frame) = 0;
    virtual int64_t Position() = 0;
    virtual int64_t Length() = 0;
    // Delivers up to n frames (one channel: left only, right may be null); answers the frames
    // delivered, 0 at the end.
    virtual int64_t Read(float* left, float* right, int64_t frames) = 0;

    bool IsWriting() const { return mWriting; }
    int32_t Channels() const { return mChannels; }
    void SetChannels(int32_t channels) { mChannels = channels; }
    float SampleRate() const { return mSampleRate; }
    void SetSampleRate(float rate) { mSampleRate = rate; }
    DStream* Stream() const { return mStream; }

protected:
    bool mWriting = false;
    int32_t mChannels = 0;
    float mSampleRate = 0.0f;
    DStream* mStream = nullptr;
};

}  // namespace quillfen
