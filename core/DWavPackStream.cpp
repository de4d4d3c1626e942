/*
 * Bridges the WavPack C library and DStream in both directions. When decoding, the library calls
 * back into WavPackReader, which takes bytes from mInput; when encoding, finished blocks go
 * through WriteBlockCallback to mOutput. Both kinds of context share mContext, and null there
 * means the stream is not open. Opening for reading runs OpenInput, OpenContext and then
 * DeliverableFrames, whose result in mFrames bounds Size64, Read and Seek. CanDeliver and a failed
 * Seek replace the decoder through OpenContext, so a context pointer must not be kept across those
 * calls.
 */
#include "core/DWavPackStream.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstring>

#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DLog.h"
#include "core/DPath.h"

namespace quillfen {

// The library reads through the stream the object holds, so any DStream can be decoded.
struct WavPackReader {
    static DWavPackStream* Self(void* id) { return static_cast<DWavPackStream*>(id); }

    static int32_t ReadBytes(void* id, void* data, int32_t count) {
        DWavPackStream* s = Self(id);
        if (count <= 0 || !s->mInput) return 0;
        char* out = static_cast<char*>(data);
        int32_t done = 0;
        // A byte the library pushed back comes out before anything from the input, and it counts
        // towards the total returned.
        if (s->mPushedBack >= 0) {
            out[done++] = static_cast<char>(s->mPushedBack);
            s->mPushedBack = -1;
        }
        // The caller is C code, so no exception may leave this callback: a failing input looks
        // like a short read, and the bytes already gathered still count.
        try {
            while (done < count) {
                int64_t n = s->mInput->Read(out + done, count - done);
                if (n <= 0) break;
                done += static_cast<int32_t>(n);
            }
        } catch (const DException&) {}
        return done;
    }
    static int32_t WriteBytes(void*, void*, int32_t) { return 0; }
    static int64_t GetPosition(void* id) {
        DWavPackStream* s = Self(id);
        try {
            int64_t p = s->mInput->Seek(0, DStream::kFromCurrent);
            // The input has already moved past a pushed-back byte that the library has yet to read
            // again, so with the input at 10 and a byte pending the position is 9.
            return s->mPushedBack >= 0 ? p - 1 : p;
        } catch (const DException&) {
            return -1;
        }
    }
    static int SetPositionAbsolute(void* id, int64_t position) {
        DWavPackStream* s = Self(id);
        s->mPushedBack = -1;
        try {
            // 0 means success to the library; an input that lands anywhere but the requested
            // position counts as a failure.
            return s->mInput->Seek(position, DStream::kFromStart) == position ? 0 : -1;
        } catch (const DException&) {
            return -1;
        }
    }
    static int SetPositionRelative(void* id, int64_t delta, int mode) {
        DWavPackStream* s = Self(id);
        try {
            int64_t target;
            if (mode == SEEK_SET)
                target = delta;
            else if (mode == SEEK_CUR)
                target = GetPosition(id) + delta;
            else
                target = s->mInput->Size64() + delta;
            if (target < 0) return -1;
            // Dropped only after the target is known, because GetPosition counts the pending byte:
            // with the input at 10, a byte pending and a delta of 4 the target is 13, and clearing
            // first would make it 14.
            s->mPushedBack = -1;
            return s->mInput->Seek(target, DStream::kFromStart) == target ? 0 : -1;
        } catch (const DException&) {
            return -1;
        }
    }
    static int PushBackByte(void* id, int c) {
        // Holds a single byte, so a second push replaces the first. The mask keeps it within 0 to
        // 255, which leaves -1 free to mean that nothing is pending.
        Self(id)->mPushedBack = c & 0xFF;
        return c;
    }
    static int64_t GetLength(void* id) {
        try {
            return Self(id)->mInput->Size64();
        } catch (const DException&) {
            return 0;
        }
    }
    static int CanSeek(void*) { return 1; }
    static int TruncateHere(void*) { return -1; }
    // Nothing is closed here: mInput owns the source, and OpenContext reads it again after closing
    // an old decoder.
    static int Close(void*) { return 0; }
};

namespace {

// One table serves all streams, since it holds no state; the id passed at opening tells the
// callbacks which stream they work for.
WavpackStreamReader64 gReader = {
    WavPackReader::ReadBytes,           WavPackReader::WriteBytes,
    WavPackReader::GetPosition,         WavPackReader::SetPositionAbsolute,
    WavPackReader::SetPositionRelative, WavPackReader::PushBackByte,
    WavPackReader::GetLength,           WavPackReader::CanSeek,
    WavPackReader::TruncateHere,        WavPackReader::Close,
};

int WriteBlockCallback(void* id, void* data, int32_t count) {
    return static_cast<DWavPackStream*>(id)->WriteBlock(data, count) ? 1 : 0;
}

WavpackContext* Context(void* c) { return static_cast<WavpackContext*>(c); }

// Turns one decoded sample into 16 bits. Integer samples arrive right-justified in 32 bits, so
// 24-bit 0x123456 becomes 0x1234 and 8-bit 127 becomes 32512.
int16_t ToSixteen(int32_t value, int32_t bytesPerSample, bool isFloat) {
    if (isFloat) {
        float f;
        // Float files deliver the bits of a float in the integer buffer, so they are copied over,
        // not converted. 0.5 gives 16384, 1.0 is clamped from 32768 to 32767, and NaN becomes
        // silence because converting it to an integer is undefined.
        std::memcpy(&f, &value, sizeof f);
        if (!(f == f)) return 0;
        f = std::clamp(f * 32768.0f, -32768.0f, 32767.0f);
        return static_cast<int16_t>(f);
    }
    switch (bytesPerSample) {
        case 1:
            return static_cast<int16_t>(std::clamp(value, -128, 127) * 256);
        case 3:
            return static_cast<int16_t>(value >> 8);
        case 4:
            return static_cast<int16_t>(value >> 16);
        default:
            return static_cast<int16_t>(value);  // the low 16 bits
    }
}

}  // namespace

DWavPackStream::DWavPackStream(const DString& path, int32_t mode, int32_t bitRate, bool mono)
    : mSamples(kBlockFrames * 2), mMode(mode), mPath(path), mMono(mono) {
    if (mode == kRead) {
        try {
            // A file that cannot be opened leaves mContext null for IsOpen to report; in write
            // mode an error from Create goes on to the caller instead.
            OpenInput(DFileStream::OpenExisting(path, DFileStream::kRead));
        } catch (const DException&) {}
        return;
    }
    if (mode != kWrite) return;
    mOutput = DFileStream::Create(path, DFileStream::kWrite);
    // The null third argument means no correction file is written, which is why hybrid output
    // stays lossy.
    WavpackContext* wpc = WavpackOpenFileOutput(WriteBlockCallback, this, nullptr);
    if (!wpc) return;
    WavpackConfig config;
    std::memset(&config, 0, sizeof config);
    config.bits_per_sample = 16;
    config.bytes_per_sample = 2;
    config.num_channels = mono ? 1 : 2;
    config.channel_mask = mono ? 4 : 3;
    config.sample_rate = 44100;
    config.block_samples = kBlockFrames;
    if (bitRate > 0) {
        config.flags = CONFIG_HYBRID_FLAG | CONFIG_FAST_FLAG | CONFIG_BITRATE_KBPS;
        config.bitrate = static_cast<float>(bitRate);
    } else {
        config.flags = CONFIG_FAST_FLAG;
    }
    // The length is given as -1, meaning unknown, because a recording's end is not known yet.
    if (!WavpackSetConfiguration64(wpc, &config, -1, nullptr) || !WavpackPackInit(wpc)) {
        WavpackCloseFile(wpc);
        return;
    }
    // Stored only once the encoder is fully set up, so IsOpen is never true for a half-configured
    // one.
    mContext = wpc;
    mFileChannels = config.num_channels;
}

DWavPackStream::DWavPackStream(std::unique_ptr<DStream> source, const DString& name)
    : mSamples(kBlockFrames * 2), mMode(kRead), mPath(name) {
    OpenInput(std::move(source));
}

// The context is closed in the body, while mInput and mOutput still exist for its callbacks; the
// members are destroyed afterwards.
DWavPackStream::~DWavPackStream() { CloseContext(); }

void DWavPackStream::CloseContext() {
    if (mContext) WavpackCloseFile(Context(mContext));
    mContext = nullptr;
}

bool DWavPackStream::OpenInput(std::unique_ptr<DStream> source) {
    // The source must be in place before OpenContext, whose library calls read through mInput at
    // once.
    mInput = std::move(source);
    mFrames = 0;
    mAtEnd = false;
    if (!mInput || !OpenContext()) {
        mInput.reset();
        return false;
    }
    mFrames = DeliverableFrames();
    // Measuring the length reopens the decoder, and that can fail even after the first opening
    // succeeded, so the context is checked again.
    if (!mContext) mInput.reset();
    return mContext != nullptr;
}

bool DWavPackStream::OpenContext() {
    CloseContext();
    mPushedBack = -1;
    try {
        if (mInput->Seek(0, kFromStart) != 0) return false;
    } catch (const DException&) {
        return false;
    }
    char error[128] = {};
    // OPEN_2CH_MAX: files with more channels are read as their first two.
    WavpackContext* wpc = WavpackOpenFileInputEx64(&gReader, this, nullptr, error, OPEN_2CH_MAX, 0);
    if (!wpc) return false;
    int channels = WavpackGetReducedChannels(wpc);
    int bytes = WavpackGetBytesPerSample(wpc);
    if (channels < 1 || channels > 2 || bytes < 1 || bytes > 4) {
        WavpackCloseFile(wpc);
        return false;
    }
    mContext = wpc;
    mFileChannels = channels;
    mMono = channels == 1;
    mBytesPerSample = bytes;
    mFloat = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;
    mAtEnd = false;
    return true;
}

bool DWavPackStream::CanDeliver(int64_t frames) {
    if (frames <= 0) return true;
    // Frame indexes start at 0: for 100 frames this seeks to frame 99 and decodes just that one.
    // The result is kept before OpenContext replaces the decoder.
    bool ok = WavpackSeekSample64(Context(mContext), frames - 1) &&
              WavpackUnpackSamples(Context(mContext), mSamples.data(), 1) == 1;
    // Whether it worked or not, the decoder is left mid-file (or unusable): start afresh.
    if (!OpenContext()) return false;
    return ok;
}

int64_t DWavPackStream::DeliverableFrames() {
    // The library takes the count from the last block header it finds, which a file cut inside
    // its last blocks still holds: the count is checked by decoding the last frame, and when that
    // fails the last frame that does decode is searched for.
    const int64_t total = WavpackGetNumSamples64(Context(mContext));
    if (total <= 0) return 0;
    if (CanDeliver(total)) return total;
    // Binary search in which 'good' frames are known to decode and 'bad' are known not to. With 10
    // promised and 6 decodable, the probes 5, 7 and 6 end at good 6, bad 7. Each probe reopens the
    // decoder; if that fails, mContext is null, the loop stops and the answer is 0.
    int64_t good = 0, bad = total;
    while (mContext && bad - good > 1) {
        const int64_t middle = good + (bad - good) / 2;
        if (CanDeliver(middle))
            good = middle;
        else
            bad = middle;
    }
    return mContext ? good : 0;
}

// Exceptions are logged and turned into false here because the caller is the C encoder. A short
// write counts as a failure too.
bool DWavPackStream::WriteBlock(const void* data, int32_t count) {
    if (!mOutput || count < 0) return false;
    try {
        return mOutput->Write(data, count) == count;
    } catch (const DException& e) {
        e.Log();
        return false;
    }
}

bool DWavPackStream::ReopenForRead() {
    // The encoder goes first, since it writes through mOutput. Nothing is flushed here: Write has
    // already flushed its samples by the time it returns.
    CloseContext();
    if (mOutput) {
        if (auto* file = dynamic_cast<DFileStream*>(mOutput.get())) {
            try {
                file->Close();
            } catch (const DException& e) {
                e.Log();
            }
        }
        mOutput.reset();
    }
    // Set before opening, so a failed opening is not tried again by each later Read or Seek. The
    // result is true either way; IsOpen tells whether a decoder exists.
    mMode = kRead;
    try {
        OpenInput(DFileStream::OpenExisting(mPath, DFileStream::kRead));
    } catch (const DException& e) {
        e.Log();
    }
    return true;
}

int64_t DWavPackStream::Size64() {
    if (!mContext) return 0;
    if (mMode == kRead) return mFrames * 4;
    const int64_t frames = WavpackGetNumSamples64(Context(mContext));
    // A negative count is the library's way of saying the length is unknown.
    return frames < 0 ? 0 : frames * 4;
}

int64_t DWavPackStream::Write(const void* buffer, int64_t count) {
    if (!mContext || mMode != kWrite) return 0;
    uint32_t frames = static_cast<uint32_t>(count) / 4;
    const int16_t* in = static_cast<const int16_t*>(buffer);
    bool failed = false;
    for (uint32_t done = 0; done < frames;) {
        uint32_t piece = std::min(kBlockFrames, frames - done);
        for (uint32_t i = 0; i < piece; ++i) {
            int16_t left, right;
            std::memcpy(&left, in + 2 * (done + i), sizeof left);
            std::memcpy(&right, in + 2 * (done + i) + 1, sizeof right);
            if (mMono) {
                // Mono is the mean of both sides, each halved first and rounded towards zero: 5
                // and 3 give 2 + 1 = 3.
                mSamples[i] = left / 2 + right / 2;
            } else {
                mSamples[2 * i] = left;
                mSamples[2 * i + 1] = right;
            }
        }
        if (!WavpackPackSamples(Context(mContext), mSamples.data(), piece)) failed = true;
        done += piece;
    }
    // Pushes out the last, partly filled block, so each call leaves its samples in the file.
    // mFramesWritten grows only when every piece and this flush succeeded.
    if (!WavpackFlushSamples(Context(mContext))) failed = true;
    if (failed) return 0;
    mFramesWritten += frames;
    return count;
}

int64_t DWavPackStream::Read(void* buffer, int64_t count) {
    if (mMode == kWrite) ReopenForRead();
    // After a seek to the end the decoder still stands at its old frame, so mAtEnd must stop the
    // read here.
    if (!mContext || mAtEnd) return 0;
    uint32_t frames = static_cast<uint32_t>(count) / 4;
    // Never past the frames the size promises, so reads and the size agree.
    const int64_t index = std::max<int64_t>(WavpackGetSampleIndex64(Context(mContext)), 0);
    // With 100 frames in all and the decoder at 90, a request for 80 bytes (20 frames) is cut to
    // 10 frames and answers 40.
    frames =
        static_cast<uint32_t>(std::min<int64_t>(frames, std::max<int64_t>(mFrames - index, 0)));
    if (frames == 0) return 0;
    int16_t* out = static_cast<int16_t*>(buffer);
    uint32_t done = 0;
    while (done < frames) {
        uint32_t piece = std::min(kBlockFrames, frames - done);
        uint32_t got = WavpackUnpackSamples(Context(mContext), mSamples.data(), piece);
        for (uint32_t i = 0; i < got; ++i) {
            int32_t left = mSamples[i * mFileChannels];
            int32_t right = mFileChannels == 1 ? left : mSamples[i * mFileChannels + 1];
            int16_t pair[2] = {ToSixteen(left, mBytesPerSample, mFloat),
                               ToSixteen(right, mBytesPerSample, mFloat)};
            std::memcpy(out + 2 * (done + i), pair, sizeof pair);
        }
        done += got;
        // Fewer frames than asked for means the decoder can give no more now; what was converted
        // so far is still returned.
        if (got < piece) break;
    }
    return static_cast<int64_t>(done) * 4;
}

int64_t DWavPackStream::Seek(int64_t offset, int32_t whence) {
    if (mMode == kWrite) ReopenForRead();
    if (!mContext) return 0;
    uint64_t f = static_cast<uint64_t>(offset) / 4;
    int64_t target;
    if (whence == kFromStart) {
        target = static_cast<int64_t>(std::min<uint64_t>(f, INT64_MAX));
    } else if (whence == kFromCurrent) {
        // At the end the decoder's own index is stale, so mFrames stands in for it. The limit on f
        // keeps the sum from overflowing.
        int64_t index = mAtEnd ? mFrames : WavpackGetSampleIndex64(Context(mContext));
        target = (index < 0 ? 0 : index) +
                 static_cast<int64_t>(std::min<uint64_t>(f, INT64_MAX - mFrames));
    } else {
        // Any other 'whence' counts backwards from the end: with 100 frames, an offset of 40 bytes
        // gives frame 90 and the answer 10, not 90.
        target = mFrames - static_cast<int64_t>(std::min<uint64_t>(f, INT64_MAX));
    }
    // A target before the start changes nothing: position and mAtEnd stay as they were.
    if (target < 0) return 0;
    // The library refuses the end itself and anything after it; the stream stands at its end
    // instead (reads give nothing, the next seek goes where it is told). The buffered stream
    // seeks a take shorter than its ring past the end when the recording finishes.
    if (target >= mFrames) {
        mAtEnd = true;
        return target == mFrames ? static_cast<int64_t>(f) : 0;
    }
    mAtEnd = false;
    if (WavpackSeekSample64(Context(mContext), target)) return static_cast<int64_t>(f);
    // A context whose seek failed is unusable (decoding on would read freed state): the decoder
    // starts afresh at the first frame; only when even that fails is the stream closed.
    if (!OpenContext()) mInput.reset();
    return 0;
}

std::unique_ptr<DWavPackStream> OpenWavPackStream(const DString& path, int32_t mode,
                                                  int32_t bitRate, bool mono) {
    auto stream = std::make_unique<DWavPackStream>(path, mode, bitRate, mono);
    // A stream that did not open is destroyed on return, together with any file it holds.
    if (stream->IsOpen()) return stream;
    DebugPrint("DWavPackStream failed to open %s\n", path.CStr());
    return nullptr;
}

}  // namespace quillfen
