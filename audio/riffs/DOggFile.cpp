/*
 * Decodes Ogg Vorbis into left and right floats, or encodes such floats into an Ogg Vorbis stream,
 * over a DStream. The constructor decides which: a reader has a decoder and a writer an encoder,
 * and the methods test for the one they need. Read passes decoded samples through two queues.
 * Write sends the headers before the first audio, feeds the encoder and lets Drain carry finished
 * packets into pages. A Write of zero frames ends the stream, and the destructor does this if the
 * caller has not.
 */
#include "audio/riffs/DOggFile.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "core/DException.h"
#include "core/DLog.h"
#include "core/DTime.h"

namespace quillfen {

// The library states refer to one another (the block to dsp, dsp to info), so they stay at one
// address on the heap. Each Ready flag is raised once its part is set up and tells the destructor
// what to clear.
struct DOggFile::Encoder {
    ogg_stream_state stream{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    bool infoReady = false, commentReady = false, dspReady = false, blockReady = false, streamReady = false;
    // Once set, AddComment refuses further tags, as the comments are part of the headers.
    bool headersWritten = false;
    // Set by the page that carries the end-of-stream mark or by the end of the closing Write; no
    // audio is accepted afterwards.
    bool ended = false;
    int32_t serial = 0;
};

struct DOggFile::Decoder {
    OggVorbis_File file{};
    // True while 'file' still needs ov_clear; the destructor goes by it.
    bool open = false;
};

namespace {

// Callbacks of the decoder over a DStream; nothing may escape into the C library.
size_t ReadCallback(void* buffer, size_t size, size_t count, void* source) {
    // Guards the division below. The result counts items as fread does, not bytes.
    if (size == 0) return 0;
    try {
        int64_t got = static_cast<DStream*>(source)->Read(buffer, int64_t(size * count));
        return got > 0 ? size_t(got) / size : 0;
    } catch (...) {
        return 0;
    }
}

int SeekCallback(void* source, ogg_int64_t offset, int whence) {
    // Follows fseek: 0 for success and -1 for failure, whereas the stream's own Seek answers a
    // position.
    int32_t how;
    switch (whence) {
    case SEEK_SET: how = DStream::kFromStart; break;
    case SEEK_CUR: how = DStream::kFromCurrent; break;
    case SEEK_END: how = DStream::kFromEnd; break;
    default: return -1;
    }
    try {
        return static_cast<DStream*>(source)->Seek(offset, how) < 0 ? -1 : 0;
    } catch (...) {
        return -1;
    }
}

// The owner closes the stream.
int CloseCallback(void*) { return 0; }

long TellCallback(void* source) {
    try {
        // A move by zero from the current place yields the position without changing it.
        return long(static_cast<DStream*>(source)->Seek(0, DStream::kFromCurrent));
    } catch (...) {
        return -1;
    }
}

}  // namespace

int32_t DOggFile::SerialFor(int64_t microseconds) {
    // The low 32 bits of the time seed the generator, so equal times give equal serials: 1 gives
    // 48271. The generator never yields 0, which Serial answers for a reader.
    std::minstd_rand generator(static_cast<uint32_t>(microseconds));
    return int32_t(generator() & 0x7FFFFFFF);
}

// ---- Reader --------------------------------------------------------------------------------

DOggFile::DOggFile(DStream* stream) : DAudioFile(stream), mDecoder(std::make_unique<Decoder>()) {
    if (!stream) DTHROW("DOggFile: no stream to read");
    // Decoding begins at the stream's first byte wherever the caller left it.
    stream->Rewind();
    ov_callbacks callbacks{ReadCallback, SeekCallback, CloseCallback, TellCallback};
    if (ov_open_callbacks(stream, &mDecoder->file, nullptr, 0, callbacks) < 0) {
        // Some failures leave pieces behind; clearing a cleared state is harmless.
        ov_clear(&mDecoder->file);
        DTHROW("DOggFile: " + stream->Name() + " is not an Ogg Vorbis stream");
    }
    mDecoder->open = true;
    vorbis_info* info = ov_info(&mDecoder->file, -1);
    if (!info || info->channels < 1 || info->rate < 1) {
        // A constructor that throws gets no destructor call, so the decoder has to be cleared
        // here.
        ov_clear(&mDecoder->file);
        mDecoder->open = false;
        DTHROW("DOggFile: " + stream->Name() + " has no usable Vorbis stream");
    }
    // Channels after the second are ignored, and Read takes just the first two.
    mChannels = std::min(info->channels, 2);
    mSampleRate = float(info->rate);
}

void DOggFile::Seek(int64_t frame) {
    if (!mDecoder) return;
    // Queued samples belong to the old position and would otherwise be played before the new one.
    mLeftQueue.clear();
    mRightQueue.clear();
    if (ov_pcm_seek(&mDecoder->file, std::max<int64_t>(frame, 0)) != 0) Log("DOggFile: seek failed\n");
}

int64_t DOggFile::Position() {
    if (!mDecoder) return 0;
    int64_t at = ov_pcm_tell(&mDecoder->file);
    // The decoder stands behind the samples still queued, so these are subtracted: at 5000 with
    // 200 queued the caller is at 4800.
    return at < 0 ? 0 : at - int64_t(mLeftQueue.size());
}

int64_t DOggFile::Length() {
    if (!mDecoder) return 0;
    // -1 asks for the total over the whole file, chained streams included. A failure, as on a
    // stream that cannot seek, is reported as length 0.
    int64_t total = ov_pcm_total(&mDecoder->file, -1);
    return total < 0 ? 0 : total;
}

// Answers fewer frames than asked at the end of the data or on a decoding error, and 0 when
// nothing is left. 'right' may be null; 'left' may not.
int64_t DOggFile::Read(float* left, float* right, int64_t frames) {
    if (!mDecoder || frames <= 0 || !left) return 0;
    int holes = 0;
    while (int64_t(mLeftQueue.size()) < frames) {
        float** pcm = nullptr;
        int link = 0;
        // The cap of 65536 frames keeps the request within an int however large 'frames' is.
        int want = int(std::min<int64_t>(frames - int64_t(mLeftQueue.size()), 1 << 16));
        long got = ov_read_float(&mDecoder->file, &pcm, want, &link);
        // Up to 63 gaps are skipped in one call; at the 64th the negative code reaches the test
        // below and ends the loop, so badly damaged data cannot hold the caller here for long.
        if (got == OV_HOLE && ++holes < 64) continue;  // a gap in the data; decoding goes on
        if (got <= 0) break;
        // Chained streams may differ in channel count, so it is asked for the link these samples
        // came from.
        vorbis_info* info = ov_info(&mDecoder->file, link);
        const int channels = info ? info->channels : 1;
        for (long i = 0; i < got; ++i) {
            float l = pcm[0][i];
            float r = channels > 1 ? pcm[1][i] : l;
            // NaN and infinity become silence, so that they do not spread through later mixing.
            mLeftQueue.push_back(std::isfinite(l) ? l : 0.0f);
            mRightQueue.push_back(std::isfinite(r) ? r : 0.0f);
        }
    }
    int64_t n = std::min<int64_t>(frames, int64_t(mLeftQueue.size()));
    for (int64_t i = 0; i < n; ++i) {
        left[i] = mLeftQueue.front();
        mLeftQueue.pop_front();
        if (right) right[i] = mChannels > 1 ? mRightQueue.front() : left[i];
        // Popped even when 'right' is null, to keep both queues at the same length.
        mRightQueue.pop_front();
    }
    return n;
}

// ---- Writer --------------------------------------------------------------------------------

DOggFile::DOggFile(DStream* stream, float sampleRate, int32_t channels, float quality)
    : DAudioFile(stream, sampleRate, channels), mQuality(quality), mEncoder(std::make_unique<Encoder>()) {
    if (!stream) DTHROW("DOggFile: no stream to write to");
    if (channels != 1 && channels != 2) DTHROW("DOggFile: unsupported channel count " + DString(long(channels)));
    stream->Rewind();
    Encoder& e = *mEncoder;
    vorbis_info_init(&e.info);
    e.infoReady = true;
    if (vorbis_encode_init_vbr(&e.info, channels, long(sampleRate), quality) != 0) {
        // The destructor will not run after this throw, so the info is released here.
        vorbis_info_clear(&e.info);
        e.infoReady = false;
        DTHROW("DOggFile: the encoder refuses " + DString(long(channels)) + " channels at " +
               DString(long(sampleRate)) + " Hz, quality " + DString(double(quality)));
    }
    vorbis_comment_init(&e.comment);
    e.commentReady = true;
    vorbis_analysis_init(&e.dsp, &e.info);
    e.dspReady = true;
    vorbis_block_init(&e.dsp, &e.block);
    e.blockReady = true;
    e.serial = SerialFor(MicrosecondClock());
    ogg_stream_init(&e.stream, e.serial);
    e.streamReady = true;
}

DOggFile::~DOggFile() {
    if (mEncoder) {
        // Finishing writes to the stream, so the stream must still be usable when the object is
        // destroyed. Exceptions are caught and logged, as one leaving a destructor would end the
        // program.
        if (!mEncoder->ended) {
            try {
                Write(nullptr, nullptr, 0);
            } catch (const DException& e) {
                e.Log();
            } catch (...) {
                Log("DOggFile: finishing the stream failed\n");
            }
        }
        Encoder& e = *mEncoder;
        // Cleared in the reverse order of setting up, so no part outlives one it refers to.
        if (e.streamReady) ogg_stream_clear(&e.stream);
        if (e.blockReady) vorbis_block_clear(&e.block);
        if (e.dspReady) vorbis_dsp_clear(&e.dsp);
        if (e.commentReady) vorbis_comment_clear(&e.comment);
        if (e.infoReady) vorbis_info_clear(&e.info);
    }
    if (mDecoder && mDecoder->open) ov_clear(&mDecoder->file);
}

int32_t DOggFile::Serial() const { return mEncoder ? mEncoder->serial : 0; }

bool DOggFile::AddComment(const DString& tag, const DString& value) {
    if (!mEncoder || mEncoder->headersWritten) return false;
    vorbis_comment_add_tag(&mEncoder->comment, tag.CStr(), value.CStr());
    return true;
}

void DOggFile::WritePage(const void* header, long headerBytes, const void* body, long bodyBytes) {
    // Header and body must follow each other in the stream. A short write throws, so no caller has
    // to check a count.
    if (mStream->Write(header, headerBytes) != headerBytes || mStream->Write(body, bodyBytes) != bodyBytes)
        DTHROW("DOggFile: short write to " + mStream->Name());
}

void DOggFile::WriteHeaders() {
    Encoder& e = *mEncoder;
    // Marked before writing, so that a failure midway does not lead a later Write to send the
    // headers twice.
    e.headersWritten = true;
    ogg_packet identification, comment, codebooks;
    vorbis_analysis_headerout(&e.dsp, &e.comment, &identification, &comment, &codebooks);
    ogg_stream_packetin(&e.stream, &identification);
    ogg_stream_packetin(&e.stream, &comment);
    ogg_stream_packetin(&e.stream, &codebooks);
    // Flushing forces out pages that are not full. The Vorbis format needs this, as audio has to
    // begin on a fresh page after the headers.
    ogg_page page;
    while (ogg_stream_flush(&e.stream, &page) != 0) WritePage(page.header, page.header_len, page.body, page.body_len);
}

void DOggFile::Drain() {
    Encoder& e = *mEncoder;
    // A block comes out only when enough samples have gathered, so a call may well write nothing
    // and leave the samples for a later one.
    while (vorbis_analysis_blockout(&e.dsp, &e.block) == 1) {
        vorbis_analysis(&e.block, nullptr);
        vorbis_bitrate_addblock(&e.block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&e.dsp, &packet) == 1) {
            ogg_stream_packetin(&e.stream, &packet);
            ogg_page page;
            // Takes full pages only; packets that do not fill one wait in e.stream for later calls
            // or for the closing flush.
            while (!e.ended && ogg_stream_pageout(&e.stream, &page) != 0) {
                WritePage(page.header, page.header_len, page.body, page.body_len);
                if (ogg_page_eos(&page)) e.ended = true;
            }
        }
    }
}

int64_t DOggFile::Write(const float* left, const float* right, int64_t frames) {
    if (!mEncoder) DTHROW("DOggFile: write to a file open for reading");
    Encoder& e = *mEncoder;
    if (e.ended) {
        // Ending twice does no harm, which lets the destructor and a caller both do it.
        if (frames <= 0) return 0;
        DTHROW("DOggFile: write after the end of the stream");
    }
    if (!e.headersWritten) WriteHeaders();
    if (frames <= 0) {
        // Zero samples tell the encoder that the input is over, so Drain gets the remaining
        // blocks, the last one marked as the end.
        vorbis_analysis_wrote(&e.dsp, 0);
        Drain();
        // The end-of-stream packet may still wait in the stream: flush it out.
        ogg_page page;
        while (!e.ended && ogg_stream_flush(&e.stream, &page) != 0) {
            WritePage(page.header, page.header_len, page.body, page.body_len);
            if (ogg_page_eos(&page)) e.ended = true;
        }
        e.ended = true;
        return 0;
    }
    // Small chunks keep the encoder's buffer from growing to the size of the whole input: 20000
    // frames go in as 8192, 8192 and 3616.
    constexpr int64_t kChunk = 8192;
    for (int64_t done = 0; done < frames;) {
        int n = int(std::min(kChunk, frames - done));
        float** buffer = vorbis_analysis_buffer(&e.dsp, n);
        std::copy(left + done, left + done + n, buffer[0]);
        // A mono file never reads 'right', so it may be null there.
        if (mChannels == 2) std::copy(right + done, right + done + n, buffer[1]);
        vorbis_analysis_wrote(&e.dsp, n);
        Drain();
        done += n;
    }
    return frames;
}

}  // namespace quillfen
