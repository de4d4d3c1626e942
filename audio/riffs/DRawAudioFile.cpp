/*
 * Reads and writes bare interleaved floats, converting between separate left and right arrays and
 * the stream through one reusable block. The direction chosen at construction decides which half
 * works: a reader tracks its frame in mReadFrame, a writer counts what it has written.
 */
#include "audio/riffs/DRawAudioFile.h"

#include <algorithm>
#include <cmath>

#include "core/DException.h"

namespace quillfen {

namespace {
// The writer reserves a block of this many frames, and Write does not resize beyond it: 8192
// floats for two channels.
constexpr int64_t kChunkFrames = 4096;
}

DRawAudioFile::DRawAudioFile(DStream* stream, float sampleRate, int32_t channels,
                             Direction direction)
    : DAudioFile(stream, sampleRate, channels) {
    if (!stream) DTHROW("DRawAudioFile: no stream");
    if (channels != 1 && channels != 2)
        DTHROW("DRawAudioFile: unsupported channel count " + DString(long(channels)));
    mWriting = direction == kForWriting;
    if (!mWriting) mStream->Rewind();
    // Writes may come from a render thread that must not allocate.
    if (mWriting) mBlock.reserve(size_t(kChunkFrames * channels));
}

void DRawAudioFile::Seek(int64_t frame) {
    if (mWriting) return;
    // Frame 100 of a stereo file lies at byte 800.
    mReadFrame = std::clamp<int64_t>(frame, 0, Length());
    mStream->Seek(mReadFrame * 4 * mChannels, DStream::kFromStart);
}

int64_t DRawAudioFile::Position() { return mWriting ? int64_t(mFramesWritten) : mReadFrame; }

// The division drops an incomplete last frame: 1003 stereo bytes are 125 frames.
int64_t DRawAudioFile::Length() { return mStream->Size64() / (4 * int64_t(mChannels)); }

int64_t DRawAudioFile::Write(const float* left, const float* right, int64_t frames) {
    if (frames <= 0) return 0;
    if (!mWriting) DTHROW("DRawAudioFile: write to a file open for reading");
    for (int64_t done = 0; done < frames;) {
        int64_t n = std::min(kChunkFrames, frames - done);
        mBlock.resize(size_t(n * mChannels));
        for (int64_t i = 0; i < n; ++i) {
            if (mChannels == 2) {
                mBlock[size_t(2 * i)] = left[done + i];
                mBlock[size_t(2 * i + 1)] = right[done + i];
            } else {
                mBlock[size_t(i)] = left[done + i];
            }
        }
        const int64_t bytes = n * mChannels * 4;
        int64_t written = mStream->Write(mBlock.data(), bytes);
        // The frame count is raised only after the last chunk, so a raise here leaves Position as
        // it was although earlier chunks are in the stream.
        if (written != bytes) DTHROW("DRawAudioFile: short write to " + mStream->Name());
        done += n;
    }
    mFramesWritten += uint64_t(frames);
    return frames;
}

int64_t DRawAudioFile::Read(float* left, float* right, int64_t frames) {
    if (mWriting || frames <= 0 || !left) return 0;
    int64_t delivered = 0;
    while (delivered < frames) {
        int64_t n = std::min(kChunkFrames, frames - delivered);
        mBlock.resize(size_t(n * mChannels));
        // Bytes of an incomplete frame are not delivered. A short chunk ends the loop, and mono
        // input goes to both sides.
        int64_t got = mStream->Read(mBlock.data(), n * mChannels * 4) / (4 * mChannels);
        if (got <= 0) break;
        for (int64_t i = 0; i < got; ++i) {
            float l = mBlock[size_t(i * mChannels)];
            float r = mChannels == 2 ? mBlock[size_t(i * 2 + 1)] : l;
            left[delivered + i] = std::isfinite(l) ? l : 0.0f;
            if (right) right[delivered + i] = std::isfinite(r) ? r : 0.0f;
        }
        delivered += got;
        mReadFrame += got;
        if (got < n) break;
    }
    return delivered;
}

}  // namespace quillfen
