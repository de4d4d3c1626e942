/*
 * Writes and reads RIFF WAVE audio through a DStream, converting samples a block at a time in
 * mBlock. A writer's constructor puts down a provisional header, the write methods reserve their
 * bytes with CheckRoom before handing them to WriteAll, and Close goes back to fill in the true
 * sizes. A reader's constructor walks the chunks to find the format and the samples, and Read then
 * continues from the frame where Seek or the previous Read stopped. The acidized variant takes
 * over closing, so that its extra chunk lands after the samples.
 */
#include "audio/riffs/DWaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/DException.h"
#include "core/DLog.h"

namespace quillfen {

namespace {

// Stores the low 16 bits, low byte first, whatever the byte order of the machine: 0x1234 becomes
// 34 12.
void Put16(char* p, uint32_t v) {
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}
void Put32(char* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}
uint32_t Get16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }

// Keeps NaN and infinities in a float file from reaching the caller of Read.
float Finite(float x) { return std::isfinite(x) ? x : 0.0f; }

// Frames converted per pass, so a long write needs no large block.
constexpr int64_t kWaveChunkFrames = 4096;

}  // namespace

int16_t FloatToInt16(float sample) {
    float x = sample * 32768.0f;
    // The negated test is also true for NaN, which becomes silence. A sample of 1.0 scales to
    // 32768, one more than the type holds, and ends as 32767, while -1.0 fits exactly as -32768.
    if (!(x < 32767.0f)) x = std::isnan(x) ? 0.0f : 32767.0f;
    if (x < -32768.0f) x = -32768.0f;
    return static_cast<int16_t>(x);  // truncation toward zero
}

// ---- Writer --------------------------------------------------------------------------------

DWaveFile::DWaveFile(DStream* stream, float sampleRate, int32_t bytesPerSample, int32_t channels)
    : DAudioFile(stream, sampleRate, channels), mBytesPerSample(bytesPerSample) {
    if (!stream) DTHROW("DWaveFile: no stream to write to");
    if (bytesPerSample != 2 && bytesPerSample != 4)
        DTHROW("DWaveFile: unsupported sample size of " + DString(long(bytesPerSample)) + " bytes");
    if (channels != 1 && channels != 2)
        DTHROW("DWaveFile: unsupported channel count " + DString(long(channels)));
    // Written as a negation so that NaN is refused too. The upper bound is 2^32, which keeps the
    // cast to uint32_t in WriteHeader within range.
    if (!(sampleRate >= 1.0f && sampleRate < 4294967296.0f))
        DTHROW("DWaveFile: unsupported sample rate");
    mBitsPerSample = bytesPerSample * 8;
    mFormat = bytesPerSample == 2 ? 1 : 3;
    mBlockAlign = bytesPerSample * channels;
    // An empty stream counts as if the header were already there: the size is 44, so the first
    // header declares 36 RIFF bytes and 0 data bytes.
    int64_t size = std::max<int64_t>(StreamSize(), kHeaderBytes);
    mStream->Rewind();
    // The sizes are capped before they are narrowed, since the cast alone would wrap a large value
    // to a small one.
    WriteHeader(uint32_t(std::min(size - 8, kMaxFileBytes)),
                uint32_t(std::min(size - kHeaderBytes, kMaxFileBytes)));
    // Writes may come from a render thread that must not allocate or ask the stream for its size.
    mBlock.reserve(size_t(kWaveChunkFrames * mBlockAlign));
    // From here on CheckRoom keeps this count itself, so a write needn't query the stream.
    mEnd = size;
}

// An exception that left a destructor would end the program, so failures are only logged. For an
// acidized file the derived destructor has already run and set mClosed, and nothing is done here.
DWaveFile::~DWaveFile() {
    if (!mWriting || mClosed) return;
    try {
        DWaveFile::Close();
    } catch (const DException& e) {
        e.Log();
    } catch (...) {
        Log("DWaveFile: closing failed\n");
    }
}

int64_t DWaveFile::StreamSize() const { return mStream->Size64(); }

// Turns a partial write into an exception, so callers can take a normal return to mean that the
// whole block was accepted.
void DWaveFile::WriteAll(const void* data, int64_t count) {
    if (count <= 0) return;
    int64_t written = mStream->Write(data, count);
    if (written != count)
        DTHROW("DWaveFile: short write to " + mStream->Name() + " (" + DString(long(written)) +
               " of " + DString(long(count)) + " bytes)");
}

// Must run before the bytes are written, once per request. The trailer is reserved as well, so an
// acidized file is refused 32 bytes sooner and still has room for its closing chunk. A refusal
// leaves mEnd unchanged.
void DWaveFile::CheckRoom(int64_t count) {
    if (mEnd + count + TrailerBytes() > kMaxFileBytes)
        DTHROW("DWaveFile: " + mStream->Name() + " would exceed the 4 GiB limit of the format");
    mEnd += count;
}

// Writes at the current stream position, so callers rewind first. The 44 bytes are 12 for the RIFF
// start, 24 for the format chunk and 8 for the head of the data chunk.
void DWaveFile::WriteHeader(uint32_t riffSize, uint32_t dataSize) {
    char h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, riffSize);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    Put32(h + 16, 16);
    Put16(h + 20, uint32_t(mFormat));
    Put16(h + 22, uint32_t(mChannels));
    // The field holds whole hertz, so a fraction of the rate is dropped.
    uint32_t rate = uint32_t(mSampleRate);
    Put32(h + 24, rate);
    // Bytes per second: 16-bit stereo at 44100 gives 2 * 44100 * 2 = 176400, with a block size of
    // 4 below.
    Put32(h + 28, uint32_t(mBytesPerSample) * rate * uint32_t(mChannels));
    Put16(h + 32, uint32_t(mBytesPerSample * mChannels));
    Put16(h + 34, uint32_t(mBytesPerSample * 8));
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataSize);
    WriteAll(h, kHeaderBytes);
}

// Interleaves separate channel buffers into the file's layout and returns the full frame count or
// raises. For a mono file the right buffer is ignored; for stereo it must hold as many samples as
// the left.
int64_t DWaveFile::Write(const float* left, const float* right, int64_t frames) {
    if (frames <= 0) return 0;
    if (!mWriting || mClosed) DTHROW("DWaveFile: write to a file not open for writing");
    const int64_t frameBytes = int64_t(mBytesPerSample) * mChannels;
    // The whole request is checked up front, so one that is too large is refused before its first
    // block goes out.
    CheckRoom(frames * frameBytes);
    for (int64_t done = 0; done < frames;) {
        // A request of 10000 frames goes out as 4096, 4096 and 1808.
        int64_t n = std::min(kWaveChunkFrames, frames - done);
        // Stays within the capacity reserved by the constructor, so no allocation happens here.
        mBlock.resize(size_t(n * frameBytes));
        const float* l = left + done;
        const float* r = mChannels == 2 ? right + done : nullptr;
        if (mBytesPerSample == 2) {
            auto* out = reinterpret_cast<int16_t*>(mBlock.data());
            for (int64_t i = 0; i < n; ++i) {
                if (r) {
                    out[2 * i] = FloatToInt16(l[i]);
                    out[2 * i + 1] = FloatToInt16(r[i]);
                } else {
                    out[i] = FloatToInt16(l[i]);
                }
            }
        } else {
            // Floats are stored unchanged, so values beyond 1.0 survive here, while the 16-bit
            // branch clips them.
            auto* out = reinterpret_cast<float*>(mBlock.data());
            for (int64_t i = 0; i < n; ++i) {
                if (r) {
                    out[2 * i] = l[i];
                    out[2 * i + 1] = r[i];
                } else {
                    out[i] = l[i];
                }
            }
        }
        WriteAll(mBlock.data(), n * frameBytes);
        done += n;
    }
    // Reached only when every block was written; an exception leaves the count as it was.
    mFramesWritten += uint64_t(frames);
    return frames;
}

// Counts samples, not frames: 8192 stereo samples are 4096 frames.
int64_t DWaveFile::WriteInterleaved(const float* samples, int64_t count) {
    if (count <= 0) return 0;
    if (!mWriting || mClosed) DTHROW("DWaveFile: write to a file not open for writing");
    CheckRoom(count * mBytesPerSample);
    // The caller's buffer already has the file's layout, so it is written directly without passing
    // through mBlock.
    if (mBytesPerSample == 4) {
        WriteAll(samples, count * 4);
    } else {
        for (int64_t done = 0; done < count;) {
            int64_t n = std::min(kWaveChunkFrames * 2, count - done);
            mBlock.resize(size_t(n * 2));
            auto* out = reinterpret_cast<int16_t*>(mBlock.data());
            for (int64_t i = 0; i < n; ++i) out[i] = FloatToInt16(samples[done + i]);
            WriteAll(mBlock.data(), n * 2);
            done += n;
        }
    }
    mFramesWritten += uint64_t(count / mChannels);
    return count;
}

// Does no conversion. The bytes still use up room under the size limit, and they enter the final
// header because Close takes its sizes from the stream.
int64_t DWaveFile::WriteBytes(const void* data, int64_t count) {
    if (count <= 0) return 0;
    if (!mWriting || mClosed) DTHROW("DWaveFile: write to a file not open for writing");
    CheckRoom(count);
    WriteAll(data, count);
    return count;
}

void DWaveFile::Close() {
    if (!mWriting || mClosed) return;
    // Set before anything can raise, so that the destructor doesn't repeat a failed close and
    // later writes are refused.
    mClosed = true;
    if (!mHeaderOnClose) return;
    // The sizes follow from what the stream really holds: 1000 frames of 16-bit stereo make 4044
    // bytes, so the header gets 4036 and 4000.
    int64_t size = StreamSize();
    if (size + TrailerBytes() > kMaxFileBytes)
        DTHROW("DWaveFile: " + mStream->Name() + " exceeds 4 GiB");
    mStream->Rewind();
    WriteHeader(uint32_t(size - 8), uint32_t(size - kHeaderBytes));
    mStream->SeekEnd();
}

// ---- Reader --------------------------------------------------------------------------------

DWaveFile::DWaveFile(DStream* stream) : DAudioFile(stream) {
    if (!stream) DTHROW("DWaveFile: no stream to read");
    mHeaderOnClose = false;
    mStream->Rewind();
    unsigned char riff[12];
    if (mStream->Read(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        DTHROW("DWaveFile: " + mStream->Name() + " is not a WAV file");
    // The walk is bounded by the real stream size; the size declared in the RIFF start is not
    // consulted.
    const int64_t size = StreamSize();
    int64_t at = 12;
    bool haveFormat = false, haveData = false;
    int64_t dataBytes = 0;
    // A chunk list longer than this is not a file we wrote or would play.
    for (int chunks = 0; chunks < 4096 && at + 8 <= size && !(haveFormat && haveData); ++chunks) {
        unsigned char head[8];
        // Seeks to each chunk head, because the previous pass may have read only part of a chunk
        // body or none of it.
        if (mStream->Seek(at, DStream::kFromStart) < 0 || mStream->Read(head, 8) != 8) break;
        const int64_t chunkSize = Get32(head + 4);
        const int64_t body = at + 8;
        if (std::memcmp(head, "fmt ", 4) == 0 && !haveFormat) {
            unsigned char f[40] = {};
            if (chunkSize < 16)
                DTHROW("DWaveFile: " + mStream->Name() + " has a short format chunk");
            int64_t want = std::min<int64_t>(chunkSize, 40);
            if (mStream->Read(f, want) != want)
                DTHROW("DWaveFile: " + mStream->Name() + " is truncated");
            mFormat = int32_t(Get16(f));
            // The sub-format begins at byte 24, so 26 bytes are needed to read its first two. A
            // shorter chunk keeps 0xFFFE and is refused below.
            if (mFormat == 0xFFFE && want >= 26)
                mFormat = int32_t(Get16(f + 24));  // extensible: the sub-format
            mChannels = int32_t(Get16(f + 2));
            mSampleRate = float(Get32(f + 4));
            mBlockAlign = int32_t(Get16(f + 12));
            mBitsPerSample = int32_t(Get16(f + 14));
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0 && !haveData) {
            mDataOffset = body;
            // A declared size larger than the rest of the file is cut to what is there: 4000
            // declared with 1000 present gives 1000.
            dataBytes = std::min(chunkSize, std::max<int64_t>(size - body, 0));
            haveData = true;
        }
        // Chunks start on even offsets, so an odd size is followed by one pad byte: a 5-byte body
        // at 20 puts the next head at 26.
        at = body + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat || !haveData)
        DTHROW("DWaveFile: " + mStream->Name() + " has no format or no data chunk");
    const bool pcm =
        mFormat == 1 && (mBitsPerSample == 8 || mBitsPerSample == 16 || mBitsPerSample == 24);
    const bool ieee = mFormat == 3 && mBitsPerSample == 32;
    if (!pcm && !ieee)
        DTHROW("DWaveFile: " + mStream->Name() + " holds an unsupported sample format (" +
               DString(long(mFormat)) + ", " + DString(long(mBitsPerSample)) + " bits)");
    if (mChannels < 1 || mChannels > 2)
        DTHROW("DWaveFile: " + mStream->Name() + " has an unsupported channel count");
    if (mSampleRate < 1.0f) DTHROW("DWaveFile: " + mStream->Name() + " has no sample rate");
    mBytesPerSample = mBitsPerSample / 8;
    // Read steps through its buffer by mBlockAlign, so the value must match the sample layout. The
    // match also makes it nonzero for the division below.
    if (mBlockAlign != mBytesPerSample * mChannels)
        DTHROW("DWaveFile: " + mStream->Name() + " has a bad block size");
    // A partial frame at the end is dropped: 4002 bytes of 4-byte frames give 1000.
    mDataFrames = dataBytes / mBlockAlign;
    mStream->Seek(mDataOffset, DStream::kFromStart);
}

// Moves mReadFrame and the stream together, as Read relies on the two agreeing. A target outside
// the file is clamped, so seeking past the end makes the next Read return 0.
void DWaveFile::Seek(int64_t frame) {
    if (mWriting) return;  // a writer only appends
    mReadFrame = std::clamp<int64_t>(frame, 0, mDataFrames);
    mStream->Seek(mDataOffset + mReadFrame * mBlockAlign, DStream::kFromStart);
}

int64_t DWaveFile::Position() { return mWriting ? int64_t(mFramesWritten) : mReadFrame; }

int64_t DWaveFile::Length() {
    if (!mWriting) return mDataFrames;
    // A writer's length is derived from the stream, and a stream shorter than the header counts as
    // empty.
    return std::max<int64_t>(StreamSize() - kHeaderBytes, 0) /
           (int64_t(mBytesPerSample) * mChannels);
}

// Returns the frames delivered, which are fewer than asked at the end of the data. The right
// buffer may be null; when given, a mono file fills it with a copy of the left.
int64_t DWaveFile::Read(float* left, float* right, int64_t frames) {
    if (mWriting || frames <= 0 || !left) return 0;
    int64_t delivered = 0;
    while (delivered < frames && mReadFrame < mDataFrames) {
        int64_t n = std::min({kWaveChunkFrames, frames - delivered, mDataFrames - mReadFrame});
        mBlock.resize(size_t(n * mBlockAlign));
        // The division keeps whole frames only, so trailing bytes of a cut frame are not decoded.
        int64_t got = mStream->Read(mBlock.data(), n * mBlockAlign) / mBlockAlign;
        if (got <= 0) break;
        const auto* b = reinterpret_cast<const unsigned char*>(mBlock.data());
        for (int64_t i = 0; i < got; ++i) {
            float s[2] = {0.0f, 0.0f};
            for (int c = 0; c < mChannels; ++c) {
                const unsigned char* p = b + i * mBlockAlign + c * mBytesPerSample;
                switch (mBitsPerSample) {
                    case 8:
                        // 8-bit samples are unsigned around 128: 0 becomes -1.0, 128 becomes 0 and
                        // 255 becomes about 0.992.
                        s[c] = (float(p[0]) - 128.0f) / 128.0f;
                        break;
                    case 16:
                        s[c] = float(int16_t(Get16(p))) / 32768.0f;
                        break;
                    case 24:
                        // The three bytes go into the top of a 32-bit word so that their sign bit
                        // becomes the word's, and dividing by 256 scales back. Bytes 00 00 80 give
                        // -8388608, hence -1.0.
                        s[c] = float(int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                                             (uint32_t(p[2]) << 24)) /
                                     256) /
                               8388608.0f;
                        break;
                    default: {
                        float f;
                        // Copied bytewise because p need not be aligned for a float.
                        std::memcpy(&f, p, 4);
                        s[c] = Finite(f);
                    }
                }
            }
            left[delivered + i] = s[0];
            if (right) right[delivered + i] = mChannels == 2 ? s[1] : s[0];
        }
        delivered += got;
        mReadFrame += got;
        if (got < n) break;  // the file ends early
    }
    return delivered;
}

// ---- Acidized ------------------------------------------------------------------------------

DAcidizedWaveFile::DAcidizedWaveFile(DStream* stream, float sampleRate, int32_t bytesPerSample,
                                     int32_t channels, float tempo, bool rootNoteValid,
                                     int16_t rootNote, int32_t beats, const DString& kind)
    : DWaveFile(stream, sampleRate, bytesPerSample, channels),
      mTempo(tempo),
      mRootNoteValid(rootNoteValid),
      mRootNote(rootNote),
      mBeats(beats),
      mKind(kind) {
    // The base Close must not write its header, whose RIFF size would leave out the trailing
    // chunk.
    mHeaderOnClose = false;
    int64_t size = std::max<int64_t>(StreamSize(), kHeaderBytes);
    mStream->Rewind();
    // Replaces the header the base constructor wrote. The RIFF size is the file size minus 8 plus
    // the 32 trailer bytes, hence + 24: an empty file declares 68.
    WriteHeader(uint32_t(std::min(size + 24, kMaxFileBytes)),
                uint32_t(std::min(size - kHeaderBytes, kMaxFileBytes)));
}

// Closing has to happen here, because the base destructor can no longer reach this override and
// would leave the chunk out.
DAcidizedWaveFile::~DAcidizedWaveFile() {
    if (mClosed) return;
    try {
        DAcidizedWaveFile::Close();
    } catch (const DException& e) {
        e.Log();
    } catch (...) {
        Log("DAcidizedWaveFile: closing failed\n");
    }
}

// The root note matters only for "LOOP"; any kind other than the two named gives 0.
uint32_t DAcidizedWaveFile::AcidFlags(const DString& kind, bool rootNoteValid) {
    if (kind == "LOOP") return rootNoteValid ? 2u : 0u;
    if (kind == "DISK") return 12u;
    return 0u;
}

void DAcidizedWaveFile::Close() {
    if (!mWriting || mClosed) return;
    mClosed = true;
    // Measured before the chunk is appended, so the data size excludes it. For 1000 frames of
    // 16-bit stereo, 4044 bytes give a RIFF size of 4068 and a data size of 4000, and the finished
    // file has 4076 bytes.
    int64_t size = StreamSize();
    if (size + kAcidChunkBytes > kMaxFileBytes)
        DTHROW("DAcidizedWaveFile: " + mStream->Name() + " exceeds 4 GiB");
    mStream->Rewind();
    WriteHeader(uint32_t(size + 24), uint32_t(size - kHeaderBytes));
    mStream->SeekEnd();
    char c[kAcidChunkBytes] = {};
    std::memcpy(c, "acid", 4);
    // The chunk's own size leaves out its 8-byte head: 32 - 8.
    Put32(c + 4, 24);
    Put32(c + 8, AcidFlags(mKind, mRootNoteValid));
    // Stored even when the note is not valid; only the flags word differs then.
    Put16(c + 12, uint16_t(mRootNote));
    Put16(c + 14, 0x8000);
    Put32(c + 16, 0);
    Put32(c + 20, uint32_t(mBeats));
    Put16(c + 24, 4);
    Put16(c + 26, 4);
    uint32_t tempoBits;
    // Takes the float's bit pattern, not its rounded value, so that Put32 can store it low byte
    // first.
    std::memcpy(&tempoBits, &mTempo, 4);
    Put32(c + 28, tempoBits);
    WriteAll(c, kAcidChunkBytes);
}

}  // namespace quillfen
