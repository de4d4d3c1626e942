#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/riffs/DOggFile.h"
#include "audio/riffs/DRawAudioFile.h"
#include "audio/riffs/DWaveFile.h"
#include "audio/riffs/tests/RiffsTestSupport.h"
#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DMemoryStream.h"

namespace quillfen {
namespace {

using test::RunCommand;
using test::ScratchFolder;

// Assembles a little-endian value, the byte order of RIFF: 44 AC 00 00 gives 0xAC44, which is
// 44100. The uint8_t casts matter because char may be signed, and a byte such as 0xAC would
// otherwise fill the upper bits with ones. The index is not checked, so callers assert the size of
// the buffer first or know it from what they wrote.
uint32_t U32(const std::vector<char>& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t U16(const std::vector<char>& b, size_t at) {
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
std::string Tag(const std::vector<char>& b, size_t at) { return std::string(b.data() + at, 4); }

// A stream that takes only so many bytes, as a full disk would.
class ShortStream : public DMemoryStream {
public:
    explicit ShortStream(int64_t room) : mRoom(room) {}
    int64_t Write(const void* buffer, int64_t count) override {
        // Room is measured against the size of the stream, not the write position. Once the size
        // reaches mRoom, even rewriting earlier bytes takes nothing and returns 0.
        int64_t n = std::min(count, mRoom - Size64());
        return n > 0 ? DMemoryStream::Write(buffer, n) : 0;
    }
    int64_t mRoom;
};

// A stream that only counts what it is given, so that it can stand for a file of any size.
class CountingStream : public DStream {
public:
    bool IsOpen() override { return true; }
    DString Name() override { return "counting"; }
    bool Supports(int32_t) override { return true; }
    int64_t Size64() override { return mSize; }
    int64_t Read(void*, int64_t) override { return 0; }
    // The data is dropped and the full count reported. The size grows only when the position
    // passes the old end, so rewriting a header at the front leaves it alone.
    int64_t Write(const void*, int64_t count) override {
        mPosition += count;
        mSize = std::max(mSize, mPosition);
        return count;
    }
    // Any whence other than start or current counts from the end. The result is not clamped to the
    // size.
    int64_t Seek(int64_t offset, int32_t whence) override {
        mPosition = (whence == kFromStart     ? 0
                     : whence == kFromCurrent ? mPosition
                                              : mSize) +
                    offset;
        return mPosition;
    }
    int64_t ReadEx(void* b, int64_t c, int32_t) override { return Read(b, c); }
    int64_t WriteEx(const void* b, int64_t c, int32_t) override { return Write(b, c); }
    int64_t SeekEx(int64_t o, int32_t w, int32_t) override { return Seek(o, w); }
    int64_t mSize = 0;
    int64_t mPosition = 0;
};

TEST(DWaveFile, SixteenBitStereoHeaderFields) {
    DMemoryStream s;
    {
        // The arguments after the stream are sample rate, bytes per sample and channels.
        DWaveFile w(&s, 44100.0f, 2, 2);
        float l[3] = {0.0f, 1.0f, -1.0f}, r[3] = {0.99999f, -0.5f, 0.25f};
        EXPECT_EQ(w.Write(l, r, 3), 3);
        EXPECT_EQ(w.Position(), 3);
        EXPECT_EQ(w.Write(l, r, 0), 0);
    }
    const auto& b = s.Bytes();
    // 44 bytes of header plus 3 frames of 2 channels at 2 bytes make 56. This is an ASSERT because
    // the reads below index the buffer unchecked.
    ASSERT_EQ(b.size(), 56u);
    EXPECT_EQ(Tag(b, 0), "RIFF");
    // The RIFF size leaves out the tag and the size field themselves: 56 - 8 = 48.
    EXPECT_EQ(U32(b, 4), 48u);
    EXPECT_EQ(Tag(b, 8), "WAVE");
    EXPECT_EQ(Tag(b, 12), "fmt ");
    EXPECT_EQ(U32(b, 16), 16u);
    EXPECT_EQ(U16(b, 20), 1);
    EXPECT_EQ(U16(b, 22), 2);
    EXPECT_EQ(U32(b, 24), 44100u);
    // Bytes per second: 44100 frames of 4 bytes each.
    EXPECT_EQ(U32(b, 28), 176400u);
    EXPECT_EQ(U16(b, 32), 4);
    EXPECT_EQ(U16(b, 34), 16);
    EXPECT_EQ(Tag(b, 36), "data");
    EXPECT_EQ(U32(b, 40), 12u);
    // Left and right alternate, frame by frame. 0.99999 * 32768 is about 32767.7 and loses its
    // fraction; 1.0 would give 32768, one more than an int16_t holds, and is clamped to 32767.
    const int16_t want[6] = {0, 32767, 32767, -16384, -32768, 8192};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(int16_t(U16(b, 44 + 2 * i)), want[i]) << i;
}

TEST(DWaveFile, FloatToSixteenBitRounding) {
    // The cases of 1.5 steps pin truncation toward zero: rounding to nearest would give 2 and -2,
    // and rounding down would give -2 for the negative one. Values outside the range clamp to its
    // ends. NAN needs an answer of its own, 0, since converting it to an integer is undefined in
    // C++.
    struct Case {
        float in;
        int16_t out;
    } cases[] = {{1.0f, 32767},       {-1.0f, -32768}, {0.99999f, 32767}, {-0.5f, -16384},
                 {2.0f, 32767},       {-3.0f, -32768}, {0.0f, 0},         {1.5f / 32768, 1},
                 {-1.5f / 32768, -1}, {NAN, 0}};
    for (const Case& c : cases) EXPECT_EQ(FloatToInt16(c.in), c.out) << c.in;
}

TEST(DWaveFile, RoundTripsThroughTheReader) {
    for (int bytes : {2, 4}) {
        for (int channels : {1, 2}) {
            DMemoryStream s;
            std::vector<float> l(1000), r(1000);
            for (int i = 0; i < 1000; ++i) {
                l[size_t(i)] = std::sin(i * 0.01f) * 0.8f;
                r[size_t(i)] = std::cos(i * 0.013f) * 0.5f;
            }
            {
                DWaveFile w(&s, 48000.0f, bytes, channels);
                // Two calls of unequal size show that the second continues where the first stopped
                // and that the length adds up over calls.
                w.Write(l.data(), r.data(), 600);
                w.Write(l.data() + 600, r.data() + 600, 400);
                EXPECT_EQ(w.Length(), 1000);
            }
            DWaveFile rd(&s);
            EXPECT_EQ(rd.Channels(), channels);
            EXPECT_EQ(rd.SampleRate(), 48000.0f);
            EXPECT_EQ(rd.Length(), 1000);
            EXPECT_EQ(rd.IsFloat(), bytes == 4);
            // The buffers and the request exceed the file by 100 frames, so the reader has to
            // answer with the 1000 it really has.
            std::vector<float> gl(1100), gr(1100);
            EXPECT_EQ(rd.Read(gl.data(), gr.data(), 1100), 1000);
            // Truncating to 16 bits loses less than one step of 1/32768. Floats are stored as they
            // are, so they must come back exactly.
            float tolerance = bytes == 2 ? 1.0f / 32768 : 0.0f;
            for (int i = 0; i < 1000; ++i) {
                ASSERT_NEAR(gl[size_t(i)], l[size_t(i)], tolerance);
                // A mono file keeps the left channel only, and the reader copies it to the right.
                // That is why the right side is then compared with the left output instead of the
                // right input.
                ASSERT_NEAR(gr[size_t(i)], channels == 2 ? r[size_t(i)] : gl[size_t(i)], tolerance);
            }
            // Seek counts in frames: from 990 only 10 remain. A further read at the end returns 0
            // and does not throw.
            rd.Seek(990);
            EXPECT_EQ(rd.Read(gl.data(), gr.data(), 100), 10);
            EXPECT_EQ(rd.Read(gl.data(), gr.data(), 100), 0);
        }
    }
}

TEST(DWaveFile, FloatMonoHeader) {
    DMemoryStream s;
    {
        DWaveFile w(&s, 22050.0f, 4, 1);
        float x[2] = {0.5f, -0.25f};
        // With one channel the right pointer may be null.
        w.Write(x, nullptr, 2);
    }
    const auto& b = s.Bytes();
    // Format code 3 is IEEE float in a WAV header, where integer PCM has 1.
    EXPECT_EQ(U16(b, 20), 3);
    EXPECT_EQ(U16(b, 34), 32);
    EXPECT_EQ(U16(b, 32), 4);
    EXPECT_EQ(U32(b, 40), 8u);
}

TEST(DWaveFile, RefusesWhatItCannotWrite) {
    DMemoryStream s;
    // Unsupported sample sizes and channel counts are refused in the constructor, before any frame
    // is written.
    EXPECT_THROW(DWaveFile(&s, 44100.0f, 3, 2), DException);
    EXPECT_THROW(DWaveFile(&s, 44100.0f, 2, 3), DException);

    ShortStream full(100);
    DWaveFile w(&full, 44100.0f, 2, 2);
    std::vector<float> x(100, 0.1f);
    // 100 frames need 400 bytes and the stream holds 100 at most. The short write must surface as
    // an exception, not as a smaller frame count.
    EXPECT_THROW(w.Write(x.data(), x.data(), 100), DException);

    // A file that already holds nearly 4 GiB, written on at its end: the writer learns the size
    // once, when it is made, and counts from there.
    CountingStream huge;
    // A frame here is 2 channels of 4 bytes, so the 56 bytes left hold exactly 7 frames.
    huge.mSize = DWaveFile::kMaxFileBytes - 56;
    DWaveFile big(&huge, 44100.0f, 4, 2);
    // The writer's constructor may have moved the position, so it is put back at the end, where
    // the new frames belong.
    huge.mPosition = huge.mSize;
    EXPECT_THROW(big.Write(x.data(), x.data(), 100), DException) << "past 4 GiB";
    // This also shows that the refused call above used up no room: had it counted any of its 800
    // bytes, 7 frames would no longer fit.
    EXPECT_EQ(big.Write(x.data(), x.data(), 7), 7) << "56 bytes still fit";
    EXPECT_THROW(big.Write(x.data(), x.data(), 1), DException);
    big.Close();
    // Closing must add nothing: the file ends exactly on the limit.
    EXPECT_EQ(huge.Size64(), DWaveFile::kMaxFileBytes);
}

TEST(DWaveFile, ReaderRejectsBadFilesWithAnError) {
    // The two 44-byte headers are complete but for one field each: 12 bits per sample in the
    // first, 0 channels in the second. Their length is passed explicitly because they contain zero
    // bytes, at which a conversion from a plain literal would stop.
    std::vector<std::string> bad = {
        "",
        "RIFF",
        "RIFF\x10\0\0\0WAVE",
        "RIFX\x10\0\0\0WAVEfmt ",
        std::string("RIFF\x24\0\0\0WAVEfmt "
                    "\x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x0c\0data\0\0\0\0",
                    44),
        std::string("RIFF\x24\0\0\0WAVEfmt "
                    "\x10\0\0\0\x01\0\x00\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\0\0\0\0",
                    44),
    };
    for (const std::string& bytes : bad) {
        DMemoryStream s(bytes.data(), bytes.size());
        EXPECT_THROW(DWaveFile r(&s), DException) << bytes.size();
    }
}

TEST(DWaveFile, ReadsATruncatedDataChunkUpToItsEnd) {
    DMemoryStream s;
    {
        DWaveFile w(&s, 44100.0f, 2, 2);
        std::vector<float> x(100, 0.5f);
        w.Write(x.data(), x.data(), 100);
    }
    // Keeps the header, 40 frames of 4 bytes and half a frame more. The header still announces 100
    // frames, so the reader has to go by the bytes present and drop the incomplete frame.
    std::vector<char> cut(s.Bytes().begin(), s.Bytes().begin() + 44 + 4 * 40 + 2);
    DMemoryStream t(cut.data(), cut.size());
    DWaveFile r(&t);
    EXPECT_EQ(r.Length(), 40);
    std::vector<float> l(100), rr(100);
    EXPECT_EQ(r.Read(l.data(), rr.data(), 100), 40);
    EXPECT_FLOAT_EQ(l[39], 0.5f);
}

TEST(DAcidizedWaveFile, ChunkLayout) {
    DMemoryStream s;
    {
        DAcidizedWaveFile w(&s, 44100.0f, 2, 2, 98.0f, false, 60, 16, "LOOP");
        float x[3] = {0.1f, 0.2f, 0.3f};
        w.Write(x, x, 3);
    }
    const auto& b = s.Bytes();
    // The 56 bytes of the plain file, then 8 bytes of chunk header and 24 of content.
    ASSERT_EQ(b.size(), 88u);
    // The RIFF size covers the added chunk (88 - 8), while the data size below remains 12, because
    // the chunk follows the audio.
    EXPECT_EQ(U32(b, 4), 80u);
    EXPECT_EQ(U32(b, 40), 12u);
    EXPECT_EQ(Tag(b, 56), "acid");
    EXPECT_EQ(U32(b, 60), 24u);
    EXPECT_EQ(U32(b, 64), 0u);
    EXPECT_EQ(U16(b, 68), 60);
    EXPECT_EQ(U16(b, 70), 0x8000);
    EXPECT_EQ(U32(b, 72), 0u);
    EXPECT_EQ(U32(b, 76), 16u);
    EXPECT_EQ(U16(b, 80), 4);
    EXPECT_EQ(U16(b, 82), 4);
    float tempo;
    // Copying the bytes reads the float without breaking alignment or aliasing rules.
    std::memcpy(&tempo, b.data() + 84, 4);
    EXPECT_EQ(tempo, 98.0f);
    EXPECT_EQ(DAcidizedWaveFile::AcidFlags("LOOP", true), 2u);
    EXPECT_EQ(DAcidizedWaveFile::AcidFlags("DISK", false), 12u);
    // The second argument does not count for every type: it sets a flag for "LOOP" but none for
    // "ONE".
    EXPECT_EQ(DAcidizedWaveFile::AcidFlags("ONE", true), 0u);
    // Our own reader skips the chunk it does not need.
    DWaveFile r(&s);
    EXPECT_EQ(r.Length(), 3);
}

TEST(DRawAudioFile, InterleavedFloatsBothWays) {
    DMemoryStream s;
    float l[3] = {0.1f, 0.2f, 0.3f}, r[3] = {-0.1f, -0.2f, -0.3f};
    {
        DRawAudioFile w(&s, 44100.0f, 2);
        EXPECT_EQ(w.Write(l, r, 3), 3);
        EXPECT_EQ(w.Position(), 3);
    }
    // There is no header: 3 frames of 2 floats are the whole file. Index 1 is therefore the right
    // sample of frame 0, and index 4 the left sample of frame 2.
    ASSERT_EQ(s.Bytes().size(), 24u);
    float f[6];
    std::memcpy(f, s.Bytes().data(), 24);
    EXPECT_EQ(f[1], -0.1f);
    EXPECT_EQ(f[4], 0.3f);
    // Nothing in the file tells its format, so the reader must be given the same rate and channel
    // count as the writer.
    DRawAudioFile rd(&s, 44100.0f, 2, DRawAudioFile::kForReading);
    EXPECT_EQ(rd.Length(), 3);
    float gl[8], gr[8];
    EXPECT_EQ(rd.Read(gl, gr, 8), 3);
    EXPECT_EQ(gr[2], -0.3f);
    EXPECT_EQ(rd.Read(gl, gr, 8), 0) << "the end is reported, not a full count";
    ShortStream full(10);
    DRawAudioFile w(&full, 44100.0f, 1);
    // Three mono floats take 12 bytes, 2 more than the stream accepts.
    EXPECT_THROW(w.Write(l, r, 3), DException);
}

std::vector<float> Sine(size_t n, float hz, float rate) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5f * std::sin(2.0f * float(M_PI) * hz * float(i) / rate);
    return x;
}

TEST(DOggFile, EncodesAndDecodesAtBothQualities) {
    for (float quality : {1.0f, 0.3f}) {
        for (int channels : {1, 2}) {
            DMemoryStream s;
            auto l = Sine(44100, 440.0f, 44100.0f), r = Sine(44100, 660.0f, 44100.0f);
            {
                DOggFile w(&s, 44100.0f, channels, quality);
                // Vorbis comments sit in a header ahead of the audio, so they are taken only
                // before the first frames. The later call for "ARTIST" must return false.
                EXPECT_TRUE(w.AddComment("TITLE", "Test tone"));
                // 44100 frames go in as 44 blocks of 1000 and a last one of 100, which the
                // std::min accounts for.
                for (size_t at = 0; at < l.size(); at += 1000)
                    EXPECT_EQ(w.Write(l.data() + at, r.data() + at,
                                      int64_t(std::min<size_t>(1000, l.size() - at))),
                              int64_t(std::min<size_t>(1000, l.size() - at)));
                EXPECT_FALSE(w.AddComment("ARTIST", "late"));
                EXPECT_EQ(w.Write(nullptr, nullptr, 0), 0);
            }
            DOggFile rd(&s);
            EXPECT_EQ(rd.Channels(), channels);
            EXPECT_EQ(rd.SampleRate(), 44100.0f);
            EXPECT_EQ(rd.Length(), 44100);
            // The spare room is needed: the last call, which finds the end, still asks for 4096
            // frames at offset 44100.
            std::vector<float> gl(50000), gr(50000);
            int64_t total = 0;
            for (int64_t got; (got = rd.Read(gl.data() + total, gr.data() + total, 4096)) > 0;)
                total += got;
            EXPECT_EQ(total, 44100) << "every frame, the tail included";
            // The decoded tone has the level of the original (lossy, so only roughly).
            double e = 0, eo = 0;
            // Sums the energy of both signals, leaving out the first 1000 and last 1100 frames so
            // that the edges don't weigh in. The root of their ratio compares the levels, which
            // may differ by a tenth.
            for (size_t i = 1000; i < 43000; ++i) e += gl[i] * gl[i], eo += l[i] * l[i];
            EXPECT_NEAR(std::sqrt(e / eo), 1.0, 0.1);
            if (channels == 1) {
                EXPECT_EQ(gl[5000], gr[5000]) << "a mono reader fills right like left";
            }
        }
    }
}

TEST(DOggFile, QueuesWhatACallDidNotAskFor) {
    DMemoryStream s;
    {
        DOggFile w(&s, 44100.0f, 2, 0.3f);
        auto x = Sine(20000, 300.0f, 44100.0f);
        w.Write(x.data(), x.data(), 20000);
    }  // the destructor ends the stream
    DOggFile rd(&s);
    std::vector<float> l(200), r(200);
    EXPECT_EQ(rd.Read(l.data(), r.data(), 100), 100);
    EXPECT_EQ(rd.Position(), 100);
    size_t queued = rd.Queued();
    EXPECT_EQ(rd.Read(l.data(), r.data(), int64_t(queued)), int64_t(queued));
    EXPECT_EQ(rd.Queued(), 0u);
    // Seeking goes to the exact frame and leaves the length as it was.
    rd.Seek(10000);
    EXPECT_EQ(rd.Position(), 10000);
    EXPECT_EQ(rd.Length(), 20000);
}

TEST(DOggFile, SerialNumbersFollowTheClock) {
    // The time is passed in, so equal times must give equal serials. Neighbouring times must
    // differ, as Ogg tells logical streams apart by this number.
    EXPECT_EQ(DOggFile::SerialFor(123456), DOggFile::SerialFor(123456));
    EXPECT_NE(DOggFile::SerialFor(123456), DOggFile::SerialFor(123457));
}

TEST(DOggFile, RejectsWhatIsNotOggVorbis) {
    // Long enough to search through, yet without the "OggS" mark that begins an Ogg page.
    std::string junk(5000, 'x');
    DMemoryStream s(junk.data(), junk.size());
    EXPECT_THROW(DOggFile r(&s), DException);
    DMemoryStream empty;
    EXPECT_THROW(DOggFile r(&empty), DException);
    DMemoryStream w;
    EXPECT_THROW(DOggFile(&w, 44100.0f, 3, 0.5f), DException);
}

// Outside readers agree with what we wrote.
TEST(AudioFilesOutside, SoxAndOgginfoReadOurFiles) {
    ScratchFolder folder;
    auto l = Sine(4410, 440.0f, 44100.0f);
    struct Case {
        int bytes, channels;
        const char* encoding;
    } cases[] = {{2, 1, "Signed Integer PCM"},
                 {2, 2, "Signed Integer PCM"},
                 {4, 1, "Floating Point PCM"},
                 {4, 2, "Floating Point PCM"}};
    for (const Case& c : cases) {
        std::string path =
            folder.Path() + "/t" + std::to_string(c.bytes) + std::to_string(c.channels) + ".wav";
        {
            // The file stream is declared before the writer and so destroyed after it: the writer
            // can still finish its header, and the file is closed before sox opens it.
            std::unique_ptr<DFileStream> f(DFileStream::Create(path.c_str(), 1));
            DWaveFile w(f.get(), 44100.0f, c.bytes, c.channels);
            w.Write(l.data(), l.data(), int64_t(l.size()));
        }
        std::string info = RunCommand("sox --i '" + path + "' 2>&1");
        EXPECT_NE(info.find("Channels       : " + std::to_string(c.channels)), std::string::npos)
            << info;
        EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
        // sox reports 32-bit float samples as 25 bits of precision, hence not 32.
        EXPECT_NE(info.find("Precision      : " + std::to_string(c.bytes == 2 ? 16 : 25) + "-bit"),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("4410 samples"), std::string::npos) << info;
        EXPECT_NE(info.find(c.encoding), std::string::npos) << info;
    }
    for (float quality : {1.0f, 0.3f}) {
        std::string path = folder.Path() + "/mix" + std::to_string(int(quality * 10)) + ".ogg";
        {
            std::unique_ptr<DFileStream> f(DFileStream::Create(path.c_str(), 1));
            DOggFile w(f.get(), 44100.0f, 2, quality);
            w.AddComment("TITLE", "Mix");
            w.Write(l.data(), l.data(), int64_t(l.size()));
            w.Write(nullptr, nullptr, 0);
        }
        std::string info = RunCommand("ogginfo '" + path + "' 2>&1");
        EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
        EXPECT_NE(info.find("Rate: 44100"), std::string::npos) << info;
        EXPECT_NE(info.find("TITLE=Mix"), std::string::npos) << info;
        // ogginfo prints WARNING for irregular streams, such as one without a proper end, so here
        // npos is the wanted result.
        EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    }
}

}  // namespace
}  // namespace quillfen
