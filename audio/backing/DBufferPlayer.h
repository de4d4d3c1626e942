#pragma once
// One rendered slice, stored as 16-bit samples, played into the graph's float buffers from any
// sample of a period. Copies share the samples and carry their own position, so every sounding
// slice of every player is a cheap copy of its master's slice player.
//
// Threads: made by the slice player's loader; copies are made, played and dropped on the audio
// thread. The sample array's count is atomic, so a copy may be dropped on one thread while the
// source lives on another; copying never allocates.

#include <cstdint>
#include <memory>

namespace TDSP {
class TBuffer;
}

namespace quillfen {

class DBufferPlayer {
public:
    DBufferPlayer() = default;
    DBufferPlayer(std::shared_ptr<const int16_t[]> samples, uint32_t length)
        : mSamples(std::move(samples)), mLength(length) {}
    // Shares the other's samples; starts at position 0 whatever the other's position.
    DBufferPlayer(const DBufferPlayer& other) : mSamples(other.mSamples), mLength(other.mLength) {}
    DBufferPlayer& operator=(const DBufferPlayer& other) {
        mSamples = other.mSamples;
        mLength = other.mLength;
        mPosition = 0;
        return *this;
    }
    virtual ~DBufferPlayer() = default;

    // Negative: samples of silence still to pass before the first sample.
    void SetPosition(int64_t position) { mPosition = position; }
    int64_t Position() const { return mPosition; }
    uint32_t Length() const { return mLength; }
    bool IsFinished() const { return mPosition >= int64_t(mLength); }
    bool SharesSamplesWith(const DBufferPlayer& other) const {
        return mSamples && mSamples == other.mSamples;
    }
    long ShareCount() const { return mSamples.use_count(); }

    // Mixes the next stretch into the buffer (its whole size) at sample / 32768 × gain.
    void Play(TDSP::TBuffer& buffer, float gain);

private:
    std::shared_ptr<const int16_t[]> mSamples;
    uint32_t mLength = 0;
    int64_t mPosition = 0;
};

}  // namespace quillfen
