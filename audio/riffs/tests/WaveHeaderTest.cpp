// The streamed WAV head reader: where the samples start and how many bytes they hold, whatever
// chunks come first (odd sizes padded), found from the bytes that have arrived so far; every
// layout but the one asked for, and every size that does not add up, refused.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/riffs/DWaveHeader.h"

using namespace quillfen;

namespace {

// Copies the bytes as they lie in memory, so the result is little-endian on a little-endian host:
// 5 gives 05 00 00 00.
std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Le16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

// The size field counts the body without its padding: a 17-byte body is stated as 17 but takes 8 +
// 17 + 1 = 26 bytes in the file.
std::string Chunk(const std::string& id, const std::string& body, bool pad = true) {
    std::string c = id + Le32(uint32_t(body.size())) + body;
    if (pad && body.size() % 2) c.push_back('\0');
    return c;
}

// The tag is 1 for integer PCM and 3 for float. Mono 16-bit at 44100 Hz gives 2 bytes a frame and
// 88200 bytes a second, in a 16-byte body.
std::string Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t align = uint16_t(channels * bits / 8);
    return Chunk("fmt ", Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) +
                             Le16(align) + Le16(bits));
}

// The RIFF size covers "WAVE" and the chunks but not the first 8 bytes. The slack falsifies only
// that stated number, never the bytes that follow.
std::string Riff(const std::string& chunks, int sizeSlack = 0) {
    return "RIFF" + Le32(uint32_t(chunks.size() + 4) + uint32_t(sizeSlack)) + "WAVE" + chunks;
}

DWaveHeader::Status Parse(const std::string& bytes, DWaveHeader& header) {
    return ParseWaveHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), header);
}

}  // namespace

TEST(WaveHeader, FindsTheSamplesBehindAnyChunksAndOnlyOnceTheirHeadHasArrived) {
    const std::string samples(200, '\x11');
    const std::string mono = Format(1, 1, 44100, 16);
    struct Case {
        const char* name;
        std::string file;
        int64_t offset;
    };
    // The plain offset of 44 is 12 bytes of RIFF head, 24 of format chunk and 8 of data chunk
    // head. The other cases add what their extra bytes take up, such as 8 + 3 + 1 = 12 for the odd
    // chunk.
    const Case cases[] = {
        {"plain", Riff(mono + Chunk("data", samples)), 44},
        {"list between",
         Riff(mono + Chunk("LIST", "INFOISFT" + Le32(5) + "abcde") + Chunk("data", samples)),
         44 + 8 + 17 + 1},
        {"odd chunk first", Riff(Chunk("junk", "xyz") + mono + Chunk("data", samples)), 44 + 12},
        {"longer format", Riff(Chunk("fmt ", mono.substr(8) + Le16(0)) + Chunk("data", samples)),
         46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWaveHeader header;
        ASSERT_EQ(Parse(c.file, header), DWaveHeader::kFound) << header.why;
        EXPECT_EQ(header.dataOffset, c.offset);
        EXPECT_EQ(header.dataBytes, samples.size());
        EXPECT_EQ(c.file.substr(size_t(header.dataOffset)), samples);
        // Every shorter piece of the head asks for more.
        for (size_t n = 0; n < size_t(c.offset); ++n) {
            // A fresh header for each prefix, so nothing carries over from a longer or shorter
            // one. A cut anywhere, even inside an id or a size, must count as incomplete and not
            // as refused.
            DWaveHeader part;
            ASSERT_EQ(Parse(c.file.substr(0, n), part), DWaveHeader::kNeedMore) << n;
        }
    }
}

TEST(WaveHeader, RefusesOtherLayoutsAndSizesThatDoNotAddUp) {
    const std::string data = Chunk("data", std::string(100, '\0'));
    const std::string mono = Format(1, 1, 44100, 16);
    struct Case {
        const char* name;
        std::string file;
    };
    // Some sizes are chosen with care. Format and data take 24 + 108 bytes, so the true RIFF size
    // is 136 and a slack of -10 states 126, ending inside the samples. The huge chunk's body
    // starts at 44, and 44 + 0xfffffff0 would wrap to 28 in 32-bit arithmetic, pointing back into
    // the head. 101 data bytes are no whole number of 16-bit samples.
    const Case cases[] = {
        {"not riff", "RIFX" + Le32(100) + "WAVE" + mono + data},
        {"not wave", "RIFF" + Le32(100) + "AVI " + mono + data},
        {"stereo", Riff(Format(1, 2, 44100, 16) + data)},
        {"8-bit", Riff(Format(1, 1, 44100, 8) + data)},
        {"24-bit", Riff(Format(1, 1, 44100, 24) + data)},
        {"float", Riff(Format(3, 1, 44100, 32) + data)},
        {"48 kHz", Riff(Format(1, 1, 48000, 16) + data)},
        {"data first", Riff(data + mono)},
        {"no format", Riff(Chunk("LIST", "abcd") + data)},
        {"two formats", Riff(mono + mono + data)},
        {"short format", Riff(Chunk("fmt ", std::string(14, '\0')) + data)},
        {"odd data", Riff(mono + Chunk("data", std::string(101, '\0')))},
        {"data past the riff size", Riff(mono + data, -10)},
        {"chunk past the riff size", Riff(mono + Chunk("LIST", std::string(50, '\0')), -60)},
        {"no data", Riff(mono + Chunk("LIST", "abcd"))},
        {"huge chunk", Riff(mono + "junk" + Le32(0xfffffff0u) + data, 0x7ffffff0)},
        {"endless head", Riff(mono + Chunk("junk", std::string(kWaveHeaderLimit, 'j')) + data)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWaveHeader header;
        EXPECT_EQ(Parse(c.file, header), DWaveHeader::kRefused);
        // A refusal must also give its reason, which the test above prints when a good file is
        // turned down.
        EXPECT_FALSE(header.why.empty());
    }
}
