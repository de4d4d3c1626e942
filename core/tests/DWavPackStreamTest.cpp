/*
 * Writes 16-bit stereo frames through DWavPackStream and checks what comes back: sample values,
 * byte counts, seek results and file sizes. Most tests follow one path: open a file under the
 * fixture's mRoot for writing, write frames, then read either through the same object or through a
 * second stream on the file or on its bytes in memory. Offsets and lengths passed to the stream
 * are bytes of stereo frames, four per frame, while Seek answers in frames. The later tests feed
 * it damaged, truncated and out-of-range input and expect it to stay open and readable.
 */
#include "core/DWavPackStream.h"

#include <cmath>
#include <memory>
#include <vector>

#include "core/DException.h"
#include "core/DMemoryStream.h"
#include "core/tests/StorageTestSupport.h"

namespace quillfen {
namespace {

class DWavPackStreamTest : public storagetest::StorageTest {};

// One second of stereo 16-bit frames: a 440 Hz sine left, 660 Hz right, at -6 dB.
std::vector<int16_t> StereoSecond() {
    // Left samples sit at even indexes and right ones at odd, so frame i starts at 2 * i and takes
    // four bytes.
    std::vector<int16_t> frames(44100 * 2);
    for (int i = 0; i < 44100; ++i) {
        frames[2 * i] =
            static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * 440.0 * i / 44100.0)));
        frames[2 * i + 1] =
            static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * 660.0 * i / 44100.0)));
    }
    return frames;
}

// Sums the squared samples and the squared differences and gives their ratio in decibels. An exact
// match has no noise to divide by and yields 1000, which a caller can demand as a minimum to mean
// bit-exact. 'decoded' must be at least as long as 'reference', since the loop indexes both by the
// reference's size.
double SignalToNoiseDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        double d = static_cast<double>(decoded[i]) - reference[i];
        signal += static_cast<double>(reference[i]) * reference[i];
        noise += d * d;
    }
    return noise == 0 ? 1000.0 : 10.0 * std::log10(signal / noise);
}

TEST_F(DWavPackStreamTest, StereoSecondRoundTrips) {
    const std::vector<int16_t> frames = StereoSecond();
    const int64_t bytes = static_cast<int64_t>(frames.size() * sizeof(int16_t));
    ASSERT_EQ(bytes, 176400);
    // Bit rate 0 has to come back bit-exact, hence the 1000 dB that only zero noise reaches; at
    // 100 some loss is accepted, down to 30 dB.
    struct Case {
        int32_t bitRate;
        double minimumSnrDb;
    } cases[] = {{0, 1000.0}, {100, 30.0}};
    // The order of the cases matters: the lossy pass compares its file size with layer0.wv, which
    // the lossless pass leaves behind.
    for (const Case& c : cases) {
        std::string path = mRoot + "/layer" + std::to_string(c.bitRate) + ".wv";
        std::unique_ptr<DWavPackStream> s(OpenWavPackStream(path, 1, c.bitRate, false));
        ASSERT_TRUE(s);
        // Written in uneven pieces, the last not a whole number of frames.
        int64_t at = 0;
        // The pieces end at bytes 16000, 16004 and 81588, so the final write carries the other
        // 94812 bytes, which are 23703 frames. A single-frame write between two large ones shows
        // that the split leaves no trace in the decoded audio.
        for (int64_t piece : {4000 * 4, 1 * 4, 16396 * 4}) {
            ASSERT_EQ(s->Write(reinterpret_cast<const char*>(frames.data()) + at, piece), piece);
            at += piece;
        }
        ASSERT_EQ(s->Write(reinterpret_cast<const char*>(frames.data()) + at, bytes - at),
                  bytes - at);
        EXPECT_EQ(s->FramesWritten(), 44100u);
        // The first read reopens the file and starts at its first frame.
        std::vector<int16_t> decoded(frames.size());
        EXPECT_EQ(s->Read(decoded.data(), bytes), bytes);
        EXPECT_EQ(s->Size64(), 176400);
        EXPECT_GE(SignalToNoiseDb(frames, decoded), c.minimumSnrDb) << "bit rate " << c.bitRate;
        if (c.bitRate == 0) {
            EXPECT_EQ(decoded, frames);
        }
        if (c.bitRate > 0) {
            EXPECT_LT(storagetest::ReadBytes(path).size(),
                      storagetest::ReadBytes(mRoot + "/layer0.wv").size());
        }

        // Byte 4000 is frame 1000, whose two samples lie at 2000 and 2001 of the interleaved data.
        // Comparing with 'decoded' instead of the source makes the check hold for the lossy pass
        // too.
        EXPECT_EQ(s->Seek(4000, DStream::kFromStart), 1000);
        int16_t pair[2];
        ASSERT_EQ(s->Read(pair, 4), 4);
        EXPECT_EQ(pair[0], decoded[2000]);
        EXPECT_EQ(pair[1], decoded[2001]);
        // From the end, a positive offset counts backwards, and the result is that distance in
        // frames, 100, not the absolute frame 44000.
        EXPECT_EQ(s->Seek(400, DStream::kFromEnd), 100);  // 100 frames back from the end
        std::vector<int16_t> tail(400);
        // Twice what is left is requested: the read comes back short with 400 bytes, and the next
        // one gives 0 for the end.
        EXPECT_EQ(s->Read(tail.data(), 800), 400);
        EXPECT_EQ(s->Read(tail.data(), 800), 0);
        EXPECT_EQ(s->Seek(0, DStream::kFromStart), 0);
        EXPECT_EQ(s->Seek(40, DStream::kFromCurrent), 10);
    }
}

TEST_F(DWavPackStreamTest, LossyMonoLayerKeepsItsBitRate) {
    // The collaboration layers: one channel at 100 kbit/s.
    const std::vector<int16_t> frames = StereoSecond();
    std::string path = mRoot + "/collab.wv";
    std::unique_ptr<DWavPackStream> s(OpenWavPackStream(path, 1, 100, true));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Write(frames.data(), 176400), 176400);
    std::vector<int16_t> decoded(frames.size());
    EXPECT_EQ(s->Read(decoded.data(), 176400), 176400);
    std::vector<int16_t> mono(frames.size());
    // Builds the expected signal: both channels carry the average, because a mono stream still
    // takes and returns stereo frames.
    for (size_t i = 0; i < frames.size(); i += 2)
        mono[i] = mono[i + 1] = frames[i] / 2 + frames[i + 1] / 2;
    // The size limit below works out as 100000 / 8 = 12500 bytes for the one second, times 13 / 10
    // = 16250.
    EXPECT_GE(SignalToNoiseDb(mono, decoded), 20.0);
    // 100 kbit/s of audio; the block headers of 1,024-frame blocks add about a quarter.
    EXPECT_LT(storagetest::ReadBytes(path).size(), 100000u / 8 * 13 / 10);
}

TEST_F(DWavPackStreamTest, MonoFilesAverageOnWritingAndDoubleOnReading) {
    std::string path = mRoot + "/mono.wv";
    std::unique_ptr<DWavPackStream> s(OpenWavPackStream(path, 1, 0, true));
    ASSERT_TRUE(s);
    int16_t frames[] = {1000, -1001, 3, 4, -32768, -32768, 32767, 32767};
    // The return value counts the bytes accepted, not stored: the odd two bytes are dropped, not
    // held for the next write, which therefore starts at the second frame, frames + 2.
    EXPECT_EQ(s->Write(frames, 6), 6);  // one frame and a half: one frame stored
    EXPECT_EQ(s->Write(frames + 2, 12), 12);
    int16_t back[8] = {};
    EXPECT_EQ(s->Read(back, sizeof back), 16);
    // 1000/2 + (-1001)/2 = 500 - 500; 3/2 + 4/2 = 1 + 2.
    EXPECT_EQ(std::vector<int16_t>(back, back + 8),
              (std::vector<int16_t>{0, 0, 3, 3, -32768, -32768, 32766, 32766}));
    // The read above has already switched the first stream from writing to reading, so a second
    // one can open the finished file. Its size is given in stereo bytes, 4 frames * 4 = 16,
    // although one channel is stored.
    std::unique_ptr<DWavPackStream> reader(OpenWavPackStream(path, 0, 0, false));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->IsMono());
    EXPECT_EQ(reader->Size64(), 16);
    EXPECT_TRUE(reader->Supports(2));
    EXPECT_EQ(reader->ReadEx(back, 4, 0), 0);
}

TEST_F(DWavPackStreamTest, BadFilesDoNotOpen) {
    EXPECT_EQ(OpenWavPackStream(mRoot + "/missing.wv", 0, 0, false), nullptr);
    // The text starts with the four letters that open a real WavPack block, so a check of that
    // marker alone would let it through.
    storagetest::WriteBytes(mRoot + "/junk.wv",
                            "wvpk this is not a WavPack file at all, only text");
    EXPECT_EQ(OpenWavPackStream(mRoot + "/junk.wv", 0, 0, false), nullptr);
    // Mode 1 writes and mode 0 reads; any other number, such as 7, gives no stream. The factory
    // reports failure with a null pointer, whereas the constructor throws.
    EXPECT_EQ(OpenWavPackStream(mRoot + "/any.wv", 7, 0, false), nullptr);
    EXPECT_THROW(DWavPackStream(mRoot + "/no/such/folder.wv", 1, 0, false), DException);

    // A truncated file reads what it holds and stops.
    std::string path = mRoot + "/cut.wv";
    {
        // The inner scope destroys the writer before the file's bytes are read back and cut in
        // half.
        std::unique_ptr<DWavPackStream> s(OpenWavPackStream(path, 1, 0, false));
        std::vector<int16_t> frames = StereoSecond();
        s->Write(frames.data(), static_cast<int64_t>(frames.size() * 2));
    }
    std::string bytes = storagetest::ReadBytes(path);
    storagetest::WriteBytes(path, bytes.substr(0, bytes.size() / 2));
    std::unique_ptr<DWavPackStream> cut(OpenWavPackStream(path, 0, 0, false));
    ASSERT_TRUE(cut);
    std::vector<int16_t> decoded(44100 * 2);
    int64_t got = cut->Read(decoded.data(), 176400);
    EXPECT_LT(got, 176400);
}

TEST_F(DWavPackStreamTest, AFailedSeekLeavesTheStreamOpenAtItsStart) {
    // Found by fuzzing: a file whose seek fails left the decoder reading freed state; the decoder
    // starts afresh instead of reading on.
    std::string bytes = storagetest::ReadBytes(
        std::string(LM_SOURCE_DIR) + "/core/tests/fuzz/wavpack_corpus/regression-failed-seek.wv");
    // 'bytes' is declared before the stream and so outlives the memory stream that was given its
    // address.
    DWavPackStream s(std::make_unique<DMemoryStream>(bytes.data(), bytes.size()), "bad.wv");
    ASSERT_TRUE(s.IsOpen());
    std::vector<char> first(4096), buffer(16384);
    // Keeps the opening bytes as the reference for the restart; 'head' may be less than 4096, so
    // only that many are compared at the end.
    const int64_t head = s.Read(first.data(), 4096);
    // Drains the stream to its end. 16382 is not a multiple of four, so each request asks for 4095
    // frames and a half.
    while (s.Read(buffer.data(), 16382) > 0) {}
    // The results of these two seeks are left unchecked because either may fail; what counts is
    // that the stream is still open afterwards and rewinds to the same audio.
    s.Seek(s.Size64() / 2, DStream::kFromStart);
    s.Seek(400, DStream::kFromEnd);
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.Seek(0, DStream::kFromStart), 0);
    EXPECT_EQ(s.Read(buffer.data(), 4096), head);
    EXPECT_EQ(std::vector<char>(buffer.begin(), buffer.begin() + head),
              std::vector<char>(first.begin(), first.begin() + head));
}

// A take shorter than the buffered stream's ring: 3,000 frames in two writes (blocks of 1,000,
// 1,024 and 976 frames).
std::string ShortTake(const std::string& path, std::vector<int16_t>& frames) {
    frames.resize(2 * 3000);
    // 37 is odd, so the products stay distinct modulo 65536 and all 6000 samples differ: a frame
    // delivered from the wrong place cannot pass for the right one.
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(i * 37);
    std::unique_ptr<DWavPackStream> s(OpenWavPackStream(path, 1, 0, false));
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_EQ(s->Write(frames.data(), 4 * 1000), 4000);
    EXPECT_EQ(s->Write(frames.data() + 2000, 4 * 2000), 8000);
    // Closes the file before its bytes are read.
    s.reset();
    return storagetest::ReadBytes(path);
}

TEST_F(DWavPackStreamTest, SeeksToAndPastTheEndKeepTheStreamReadable) {
    std::vector<int16_t> frames;
    const std::string path = mRoot + "/short.wv";
    ShortTake(path, frames);
    struct Case {
        int64_t offset;
        int32_t whence;
    } cases[] = {{12000, DStream::kFromStart},  {12004, DStream::kFromStart},
                 {262144, DStream::kFromStart}, {0, DStream::kFromEnd},
                 {4000, DStream::kFromCurrent}, {INT64_MAX, DStream::kFromStart}};
    for (const Case& c : cases) {
        std::unique_ptr<DWavPackStream> s(OpenWavPackStream(path, 0, 0, false));
        ASSERT_EQ(s->Size64(), 12000);
        // Starting at frame 2500 puts the relative case past the end: 4000 bytes are 1000 frames,
        // and 3500 exceeds the 3000 there are. The other cases land exactly on the end, one frame
        // beyond it, or far beyond.
        ASSERT_EQ(s->Seek(4 * 2500, DStream::kFromStart), 2500);
        s->Seek(c.offset, c.whence);
        EXPECT_TRUE(s->IsOpen()) << c.offset;
        int16_t pair[2];
        EXPECT_EQ(s->Read(pair, 4), 0) << "at the end, " << c.offset;
        EXPECT_EQ(s->Seek(-4 * 1, DStream::kFromCurrent), 0) << "no wrap to a huge frame";
        // The way the buffered stream loops: back to the start, and every frame comes again.
        EXPECT_EQ(s->Seek(0, DStream::kFromStart), 0);
        std::vector<int16_t> back(frames.size());
        EXPECT_EQ(s->Read(back.data(), 12000), 12000) << c.offset;
        EXPECT_EQ(back, frames) << c.offset;
    }
}

TEST_F(DWavPackStreamTest, ATruncatedFileReportsTheSizeItCanDeliver) {
    std::vector<int16_t> frames;
    const std::string bytes = ShortTake(mRoot + "/whole.wv", frames);
    // Cut inside the last block, and inside the second: the header of the block found last still
    // names 3,000 (or 2,024) frames.
    for (size_t cut : {bytes.size() - 1, bytes.size() - 100, bytes.size() / 2}) {
        DWavPackStream s(std::make_unique<DMemoryStream>(bytes.data(), cut), "cut.wv");
        ASSERT_TRUE(s.IsOpen()) << cut;
        std::vector<int16_t> decoded(frames.size());
        const int64_t size = s.Size64();
        EXPECT_LT(size, 12000) << cut;
        // Requests the whole take, so the count shows where decoding really stops; it has to equal
        // the size announced beforehand.
        EXPECT_EQ(s.Read(decoded.data(), 12000), size) << cut;
        decoded.resize(static_cast<size_t>(size / 2));
        EXPECT_EQ(decoded, std::vector<int16_t>(frames.begin(), frames.begin() + size / 2)) << cut;
        // The size holds after seeks as well: the last frame it promises reads.
        EXPECT_EQ(s.Seek(4, DStream::kFromEnd), 1);
        int16_t pair[2];
        EXPECT_EQ(s.Read(pair, 4), 4) << cut;
        // Two samples before the end is the left half of the last frame: a size of 8096 bytes,
        // say, is 4048 samples, and that frame starts at 4046.
        EXPECT_EQ(pair[0], frames[static_cast<size_t>(size / 2 - 2)]) << cut;
    }
}

TEST_F(DWavPackStreamTest, ReadsFromAnyStream) {
    std::string path = mRoot + "/src.wv";
    {
        // Mode 1 with bit rate 0 is lossless, so the two frames can be compared exactly after the
        // trip through memory.
        std::unique_ptr<DWavPackStream> s(OpenWavPackStream(path, 1, 0, false));
        int16_t frames[] = {1, 2, 3, 4};
        s->Write(frames, sizeof frames);
    }
    std::string bytes = storagetest::ReadBytes(path);
    DWavPackStream s(std::make_unique<DMemoryStream>(bytes.data(), bytes.size()), "memory.wv");
    ASSERT_TRUE(s.IsOpen());
    int16_t back[4] = {};
    EXPECT_EQ(s.Read(back, sizeof back), 8);
    EXPECT_EQ(std::vector<int16_t>(back, back + 4), (std::vector<int16_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace quillfen
