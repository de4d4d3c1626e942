/*
 * Decides from the first bytes of a WAV file whether its samples can be located yet, walking the
 * chunks from offset 12. Nothing is kept between calls: after kNeedMore the caller passes a longer
 * prefix and the walk starts again. The header argument works both ways, giving the wanted layout
 * and receiving either the data position or the reason for a refusal.
 */
#include "audio/riffs/DWaveHeader.h"

#include <cstring>

namespace quillfen {

namespace {

uint32_t WaveHeaderGet32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t WaveHeaderGet16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

DWaveHeader::Status WaveHeaderRefuse(DWaveHeader& header, const char* why) {
    header.why = why;
    return DWaveHeader::kRefused;
}

}  // namespace

DWaveHeader::Status ParseWaveHeader(const uint8_t* bytes, size_t size, DWaveHeader& header) {
    // Clears a reason left by an earlier call; the data fields are written only when the result is
    // kFound.
    header.why.Clear();
    if (size < 12) {
        // A wrong start is told as soon as its bytes are there.
        if (size >= 4 && std::memcmp(bytes, "RIFF", 4) != 0)
            return WaveHeaderRefuse(header, "not a RIFF file");
        return DWaveHeader::kNeedMore;
    }
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return WaveHeaderRefuse(header, "not a RIFF WAVE file");
    // Chunks must lie inside what the RIFF size declares.
    const uint64_t riffEnd = uint64_t(WaveHeaderGet32(bytes + 4)) + 8;
    bool haveFormat = false;
    uint64_t at = 12;
    for (;;) {
        // The two refusals come before kNeedMore, so a head that could never be accepted is
        // refused at once and the caller doesn't wait for more bytes.
        if (at + 8 > riffEnd) return WaveHeaderRefuse(header, "no data chunk");
        if (at + 8 > kWaveHeaderLimit) return WaveHeaderRefuse(header, "the head is too long");
        if (at + 8 > size) return DWaveHeader::kNeedMore;
        const uint8_t* chunk = bytes + at;
        const uint64_t chunkSize = WaveHeaderGet32(chunk + 4);
        const uint64_t body = at + 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return WaveHeaderRefuse(header, "data before the format chunk");
            if (body + chunkSize > riffEnd)
                return WaveHeaderRefuse(header, "the data chunk overruns the file");
            const uint64_t frameBytes = uint64_t(header.channels) * (header.bitsPerSample / 8);
            // The zero test must come first, as it guards the remainder. With 16-bit stereo a
            // frame has 4 bytes, so 4002 data bytes are refused.
            if (frameBytes == 0 || chunkSize % frameBytes != 0)
                return WaveHeaderRefuse(header, "the data is no whole number of frames");
            header.dataOffset = int64_t(body);
            header.dataBytes = uint32_t(chunkSize);
            return DWaveHeader::kFound;
        }
        // Odd-sized chunks are followed by a pad byte.
        const uint64_t next = body + chunkSize + (chunkSize & 1);
        if (next > riffEnd) return WaveHeaderRefuse(header, "a chunk overruns the file");
        if (next > kWaveHeaderLimit) return WaveHeaderRefuse(header, "the head is too long");
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (haveFormat) return WaveHeaderRefuse(header, "two format chunks");
            if (chunkSize < 16) return WaveHeaderRefuse(header, "a short format chunk");
            // Only the first 16 bytes are needed; a longer format chunk is accepted and its rest
            // skipped.
            if (body + 16 > size) return DWaveHeader::kNeedMore;
            const uint8_t* format = bytes + body;
            const int tag = WaveHeaderGet16(format);
            const int channels = WaveHeaderGet16(format + 2);
            const uint32_t rate = WaveHeaderGet32(format + 4);
            const int blockAlign = WaveHeaderGet16(format + 12);
            const int bits = WaveHeaderGet16(format + 14);
            if (tag != 1) return WaveHeaderRefuse(header, "not integer PCM");
            // All three must agree: for 16-bit stereo the block size has to be 2 * 16 / 8 = 4.
            if (channels != header.channels || bits != header.bitsPerSample ||
                blockAlign != header.channels * header.bitsPerSample / 8)
                return WaveHeaderRefuse(header, "another channel count or sample size");
            if (rate != uint32_t(header.sampleRate))
                return WaveHeaderRefuse(header, "another sample rate");
            haveFormat = true;
        }
        // This may point past the bytes at hand, in which case the next pass returns kNeedMore.
        at = next;
    }
}

}  // namespace quillfen
