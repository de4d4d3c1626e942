#pragma once
// Ogg Vorbis through the Xiph libraries, with every byte going through the caller's DStream.
//
// Writer: variable bit rate at a base quality (the mix-down uses 1.0 "high" or 0.3 "low"). The
// three header packets are produced by the first Write, so that tags added with AddComment
// after construction are in the file. Writing 0 frames ends the stream (the rest of the audio
// and the last page); the destructor does that too when the caller did not.
//
// Reader: decodes on demand and keeps what a call did not ask for in two queues. A stream that
// is not Ogg Vorbis raises at construction.

#include <cstdint>
#include <deque>
#include <memory>

#include "audio/riffs/DAudioFile.h"

namespace quillfen {

class DOggFile : public DAudioFile {
public:
    // A reader.
    explicit DOggFile(DStream* stream);
    // A writer; channels 1 or 2; raises when the encoder refuses the settings.
    DOggFile(DStream* stream, float sampleRate, int32_t channels, float quality);
    ~DOggFile() override;

    // False once the headers are written (the tag could no longer reach the file).
    bool AddComment(const DString& tag, const DString& value);
    float Quality() const { return mQuality; }
    // The Ogg stream's serial number (writer).
    int32_t Serial() const;
    // The serial number a writer created at this microsecond takes.
    static int32_t SerialFor(int64_t microseconds);

    // Queued samples are dropped.
    void Seek(int64_t frame) override;
    // The frame the next Read delivers.
    int64_t Position() override;
    int64_t Length() override;
    int64_t Write(const float* left, const float* right, int64_t frames) override;
    // At the end of the stream the frames still queued are delivered (fewer than asked).
    int64_t Read(float* left, float* right, int64_t frames) override;

    size_t Queued() const { return mLeftQueue.size(); }

private:
    struct Encoder;
    struct Decoder;

    void WriteHeaders();
    // Moves every finished block into pages and the pages into the stream.
    void Drain();
    void WritePage(const void* header, long headerBytes, const void* body, long bodyBytes);

    float mQuality = 0.5f;
    std::deque<float> mLeftQueue;
    std::deque<float> mRightQueue;
    std::unique_ptr<Encoder> mEncoder;
    std::unique_ptr<Decoder> mDecoder;
};

}  // namespace quillfen
