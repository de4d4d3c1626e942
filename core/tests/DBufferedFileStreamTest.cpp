#include "core/DBufferedFileStream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DLooper.h"
#include "core/DMemoryStream.h"
#include "core/DWavPackStream.h"
#include "core/tests/StorageTestSupport.h"

namespace quillfen {
namespace {

using storagetest::PathExists;
using storagetest::ReadBytes;
using storagetest::WriteBytes;

constexpr uint32_t kRing = 262144;
constexpr uint32_t kBlock = 65536;

std::string Pattern(size_t size, unsigned seed = 1) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

template <class F>
bool WaitUntil(F condition, int milliseconds = 5000) {
    for (int i = 0; i < milliseconds; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Holds the worker looper's thread until released, so requests pile up behind it.
struct Blocker {
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    void Hold(DMessagePtr) {
        std::unique_lock<std::mutex> guard(lock);
        holding = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
};

class DBufferedFileStreamTest : public storagetest::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        DBufferedFileStream::RealTime.store(true);
        mWorker = std::make_unique<DLooper>("filelooper");
        mWorker->SetIdleWait(50);
        mWorker->Run();
    }
    void TearDown() override {
        mWorker->Quit(false);
        mWorker->WaitForThread(INT64_MAX);
        mWorker.reset();
        DBufferedFileStream::RealTime.store(true);
        StorageTest::TearDown();
    }
    // Waits for every job posted so far.
    void Drain() {
        std::atomic<bool> done{false};
        struct Marker {
            std::atomic<bool>* done;
            void Mark(DMessagePtr) { done->store(true); }
        } marker{&done};
        mWorker->Post(mWorker.get(),
                      MakeRunFunctionMessage(&marker, &Marker::Mark, DMessage::Make(0)));
        ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    }
    void Block(Blocker& blocker) {
        mWorker->Post(mWorker.get(),
                      MakeRunFunctionMessage(&blocker, &Blocker::Hold, DMessage::Make(0)));
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> guard(blocker.lock);
            return blocker.holding;
        }));
    }
    std::string ReadAll(DBufferedFileStream& s, size_t size, size_t chunk = 4096) {
        std::string out;
        std::vector<char> buffer(chunk);
        while (out.size() < size) {
            size_t want = std::min(chunk, size - out.size());
            int64_t n = s.Read(buffer.data(), static_cast<int64_t>(want));
            if (n != static_cast<int64_t>(want)) break;
            out.append(buffer.data(), want);
        }
        return out;
    }

    std::unique_ptr<DLooper> mWorker;
};

TEST_F(DBufferedFileStreamTest, RecordedTakeReadsBackAtOnceThenLoops) {
    std::string path = mRoot + "/take.psi";
    std::string take = Pattern(100000);
    DBufferedFileStream s(DFileStream::Create(path, 2), 2, path, mWorker.get(), kRing, kBlock);
    for (size_t at = 0; at < take.size(); at += 1000)
        ASSERT_EQ(s.Write(take.data() + at, 1000), 1000);
    s.FinishWrite();
    Drain();
    EXPECT_EQ(ReadBytes(path), take);
    EXPECT_FALSE(s.Failed());
    // The head of the take is already in the read ring: the first reads need no disk.
    Blocker blocker;
    Block(blocker);
    EXPECT_EQ(ReadAll(s, take.size()), take);
    blocker.Release();
    Drain();
    // Then the worker loops the file: the next bytes are the take's start again.
    EXPECT_EQ(ReadAll(s, 50000), take.substr(0, 50000));
}

TEST_F(DBufferedFileStreamTest, ShortWavPackTakeLoopsAfterItsHead) {
    // Finishing the take seeks the WavPack stream past its end (the ring is larger than the take);
    // that seek used to close it, so the head played once and silence followed.
    std::string path = mRoot + "/take.wv";
    std::string take(4 * 5000, '\0');
    for (size_t i = 0; i < take.size(); i += 2) {
        const int16_t sample = static_cast<int16_t>(i * 13);
        std::memcpy(&take[i], &sample, 2);
    }
    DBufferedFileStream s(OpenWavPackStream(path, DWavPackStream::kWrite, 0, false), 2, path,
                          mWorker.get(), kRing, kBlock);
    for (size_t at = 0; at < take.size(); at += 1000)
        ASSERT_EQ(s.Write(take.data() + at, 1000), 1000);
    s.FinishWrite();
    Drain();
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.Size64(), static_cast<int64_t>(take.size()));
    EXPECT_EQ(ReadAll(s, take.size()), take);
    Drain();
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(ReadAll(s, take.size()), take) << "pass " << pass;
        Drain();
    }
    EXPECT_FALSE(s.Failed());
}

TEST_F(DBufferedFileStreamTest, LiveReadWithTooLittleDataReturnsAtOnce) {
    std::string path = mRoot + "/layer.psi";
    WriteBytes(path, Pattern(1000000));
    DBufferedFileStream s(DFileStream::OpenExisting(path, 0), 0, path, mWorker.get(), kRing,
                          kBlock);
    Blocker blocker;
    Block(blocker);  // the worker is busy: nothing can arrive, and the read must not wait for it
    char buffer[4096];
    EXPECT_EQ(s.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(s.Skipped(), 4096u);
    blocker.Release();
    Drain();
}

TEST_F(DBufferedFileStreamTest, OfflineReadWaitsAndDeliversTheFullCount) {
    std::string path = mRoot + "/layer.psi";
    std::string data = Pattern(300000, 7);
    WriteBytes(path, data);
    DBufferedFileStream s(DFileStream::OpenExisting(path, 0), 0, path, mWorker.get(), kRing,
                          kBlock);
    DBufferedFileStream::RealTime.store(false);
    std::string got = ReadAll(s, 8192, 8192);
    EXPECT_EQ(got, data.substr(0, 8192));
    EXPECT_EQ(s.Skipped(), 0u);
}

// Offline the render thread must not depend on the worker's queue: the worker may be running a
// job that waits for a lock the render holds over its reads (a riff's slot lock). A read that
// finds the ring short fills it itself, at once, with the file's bytes.
TEST_F(DBufferedFileStreamTest, OfflineReadDoesNotWaitForABusyWorker) {
    std::string path = mRoot + "/busy.psi";
    std::string data = Pattern(3 * kRing, 9);
    WriteBytes(path, data);
    DBufferedFileStream s(DFileStream::OpenExisting(path, 0), 0, path, mWorker.get(), kRing,
                          kBlock);
    Blocker blocker;
    Block(blocker);
    DBufferedFileStream::RealTime.store(false);
    const auto start = std::chrono::steady_clock::now();
    std::string got = ReadAll(s, data.size(), 8192);
    const auto took = std::chrono::steady_clock::now() - start;
    blocker.Release();
    Drain();
    EXPECT_EQ(got, data);
    EXPECT_FALSE(s.Failed()) << s.ErrorText();
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(DBufferedFileStreamTest, LoopingFileReadsWithoutAGap) {
    std::string path = mRoot + "/loop.psi";
    std::string data = Pattern(100000, 3);
    WriteBytes(path, data);
    DBufferedFileStream s(DFileStream::OpenExisting(path, 0), 0, path, mWorker.get(), kRing,
                          kBlock);
    s.Cue(false, 0);
    DBufferedFileStream::RealTime.store(false);
    for (size_t chunk : {4096u, 1000u, 4u}) {
        std::string got = ReadAll(s, 300000, chunk);
        ASSERT_EQ(got.size(), 300000u);
        s.Seek(0, DStream::kFromStart);
        s.Cue(false, -1);
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] != data[i % data.size()]) {
                ADD_FAILURE() << "chunk " << chunk << " differs at " << i;
                break;
            }
        }
    }
}

TEST_F(DBufferedFileStreamTest, LiveMissIsSkippedInTheFile) {
    std::string path = mRoot + "/long.psi";
    std::string data = Pattern(1000000, 5);
    WriteBytes(path, data);
    DBufferedFileStream s(DFileStream::OpenExisting(path, 0), 0, path, mWorker.get(), kRing,
                          kBlock);
    s.Cue(false, 0);
    EXPECT_EQ(s.Available(), kRing);
    Blocker blocker;
    Block(blocker);
    std::vector<char> buffer(kRing);
    ASSERT_EQ(s.Read(buffer.data(), kRing), kRing);
    EXPECT_EQ(std::string(buffer.data(), kRing), data.substr(0, kRing));
    // Nothing is left: the read misses, touches nothing, and is remembered as skipped.
    EXPECT_EQ(s.Read(buffer.data(), 1000), 0);
    EXPECT_EQ(s.Skipped(), 1000u);
    EXPECT_EQ(s.Available(), 0u);
    blocker.Release();
    Drain();
    // The refill starts that many bytes further into the file, so playback keeps its timing.
    EXPECT_EQ(s.Skipped(), 0u);
    ASSERT_EQ(s.Read(buffer.data(), 16), 16);
    EXPECT_EQ(std::string(buffer.data(), 16), data.substr(kRing + 1000, 16));
}

// The worker serves the rings flat out while the audio thread uses them: a live write that has
// room and a live read whose data is in the ring must never miss because the worker is busy
// with the same ring at that moment. A take must play back exactly as it was recorded.
TEST_F(DBufferedFileStreamTest, LiveAccessNeverMissesWhileTheWorkerServesTheRing) {
    // A miss ends the loop rather than the test, so the worker is drained before the stream goes.
    const std::string take = Pattern(2 * kRing, 21);  // exactly the write ring: it never overflows
    {
        const std::string path = mRoot + "/take.psf";
        DBufferedFileStream s(DFileStream::Create(path, 2), 0, path, mWorker.get(), kRing, 1024);
        size_t at = 0;
        {
            DRealtimeThreadScope audio;
            for (; at < take.size(); at += 64) {
                if (s.Write(take.data() + at, 64) != 64 || s.Dropped() != 0) break;
            }
        }
        s.RequestFlush();
        Drain();
        EXPECT_EQ(at, take.size()) << "a write with room was dropped";
        EXPECT_TRUE(ReadBytes(path) == take) << "the take differs from what was written";
    }
    {
        const std::string path = mRoot + "/layer.psf";
        WriteBytes(path, take);
        DBufferedFileStream s(DFileStream::OpenExisting(path, 0), 0, path, mWorker.get(), 65536,
                              1024);
        s.Cue(false, 0);
        std::string heard;
        char buffer[256];
        {
            DRealtimeThreadScope audio;
            while (heard.size() < 2 * take.size()) {  // twice round the looping file
                if (!WaitUntil([&] { return s.Available() >= sizeof buffer; })) break;
                if (s.Read(buffer, sizeof buffer) != int64_t(sizeof buffer)) break;
                heard.append(buffer, sizeof buffer);
            }
        }
        Drain();
        EXPECT_EQ(heard.size(), 2 * take.size()) << "a read whose data was in the ring missed";
        EXPECT_EQ(s.Skipped(), 0u);
        EXPECT_TRUE(heard == (take + take).substr(0, heard.size()))
            << "the looped layer differs from its file";
    }
}

TEST_F(DBufferedFileStreamTest, OfflineWritesWaitForRoomAndLoseNothing) {
    std::string path = mRoot + "/mixdown.psf";
    std::string data = Pattern(40000, 17);
    DBufferedFileStream s(DFileStream::Create(path, 2), 0, path, mWorker.get(), 4096, 1024);
    DBufferedFileStream::RealTime.store(false);
    for (size_t at = 0; at < data.size(); at += 1000)
        ASSERT_EQ(s.Write(data.data() + at, 1000), 1000);
    s.RequestFlush();
    Drain();
    EXPECT_EQ(s.Dropped(), 0u);
    EXPECT_EQ(ReadBytes(path), data);
}

TEST_F(DBufferedFileStreamTest, LiveWriteIntoAFullRingIsDroppedAndPadded) {
    std::string path = mRoot + "/rec.psi";
    DBufferedFileStream s(DFileStream::Create(path, 2), 0, path, mWorker.get(), 4096, 1024);
    Blocker blocker;
    Block(blocker);
    std::string first = Pattern(8192, 9);  // fills the 8,192-byte write ring
    for (size_t at = 0; at < first.size(); at += 1024)
        ASSERT_EQ(s.Write(first.data() + at, 1024), 1024);
    std::string late = Pattern(1024, 11);
    EXPECT_EQ(s.Write(late.data(), 1024), 1024);  // no room: dropped, but answered
    EXPECT_EQ(s.Dropped(), 1024u);
    blocker.Release();
    Drain();
    std::string file = ReadBytes(path);
    ASSERT_EQ(file.size(), 8192u + 1024u);  // the take keeps its length
    EXPECT_EQ(file.substr(0, 8192), first);
    EXPECT_EQ(file.substr(8192), std::string(1024, '\0'));  // padded with silence
    // What follows lands after the silence, where it was played.
    ASSERT_EQ(s.Write(late.data(), 1024), 1024);
    s.RequestFlush();
    Drain();
    EXPECT_EQ(ReadBytes(path), first + std::string(1024, '\0') + late);
}

TEST_F(DBufferedFileStreamTest, SeekInsideTheRingMovesOnlyTheReadIndex) {
    std::string path = mRoot + "/seek.psi";
    std::string data = Pattern(600000, 13);
    WriteBytes(path, data);
    DBufferedFileStream s(DFileStream::OpenExisting(path, 0), 0, path, nullptr, kRing, kBlock);
    s.Cue(false, 0);
    EXPECT_EQ(s.Seek(1000, DStream::kFromStart), 1000);
    EXPECT_EQ(s.Available(), kRing - 1000);
    char buffer[16];
    ASSERT_EQ(s.Read(buffer, 16), 16);
    EXPECT_EQ(std::string(buffer, 16), data.substr(1000, 16));
    EXPECT_EQ(s.Seek(500000, DStream::kFromStart), 500000);
    EXPECT_EQ(s.Available(), 0u);
    s.Cue(false, -1);
    ASSERT_EQ(s.Read(buffer, 16), 16);
    EXPECT_EQ(std::string(buffer, 16), data.substr(500000, 16));
}

TEST_F(DBufferedFileStreamTest, NothingLoopsForever) {
    // An empty looping file: cueing does nothing, an offline read ends in a clear error.
    std::string empty = mRoot + "/empty.psi";
    WriteBytes(empty, "");
    {
        DBufferedFileStream s(DFileStream::OpenExisting(empty, 0), 0, empty, mWorker.get(), kRing,
                              kBlock);
        s.Cue(false, 0);
        EXPECT_EQ(s.Available(), 0u);
        DBufferedFileStream::RealTime.store(false);
        char buffer[64];
        EXPECT_EQ(s.Read(buffer, sizeof buffer), 0);
        EXPECT_TRUE(s.Failed());
        EXPECT_NE(s.ErrorText().Find("no data"), std::string::npos);
        Drain();
        DBufferedFileStream::RealTime.store(true);
    }
    // A count larger than the ring fails at once, in either mode.
    std::string path = mRoot + "/small.psi";
    WriteBytes(path, Pattern(10000));
    {
        DBufferedFileStream s(DFileStream::OpenExisting(path, 2), 0, path, mWorker.get(), 4096,
                              1024);
        std::vector<char> big(8192 * 2);
        EXPECT_EQ(s.Read(big.data(), 4097), 0);
        EXPECT_TRUE(s.Failed());
        EXPECT_EQ(s.Write(big.data(), 16), 0);  // a failed stream takes nothing
    }
    // A full disk stops the worker with the file's error instead of retrying without end.
    if (PathExists("/dev/full")) {
        DBufferedFileStream s(DFileStream::OpenExisting("/dev/full", 1), 0, "/dev/full",
                              mWorker.get(), 4096, 1024);
        std::string data = Pattern(4096);
        for (int i = 0; i < 4; ++i) s.Write(data.data(), 1024);
        Drain();
        EXPECT_TRUE(s.Failed());
        EXPECT_NE(s.ErrorText().Find("error code: 112"), std::string::npos) << s.ErrorText();
        EXPECT_EQ(s.Write(data.data(), 4), 0);
    }
}

// A layer opened to play has no write ring (it would be most of a song's memory): a write fails
// the stream at once, from the audio thread without touching the heap, and nothing reaches the
// file. Reading it is as before.
TEST_F(DBufferedFileStreamTest, AStreamOverAReadOnlyFileRefusesWrites) {
    const std::string path = mRoot + "/played.psi";
    const std::string layer = Pattern(3 * kBlock, 5);
    WriteBytes(path, layer);
    {
        DBufferedFileStream s(DFileStream::OpenExisting(path, 0), 0, path, mWorker.get(), kRing,
                              kBlock);
        s.Cue(false, 0);
        std::string heard(1024, '\0');
        EXPECT_EQ(s.Read(heard.data(), 1024), 1024);
        EXPECT_TRUE(heard == layer.substr(0, 1024));
        {
            DRealtimeThreadScope audio;
            EXPECT_EQ(s.Write(layer.data(), 64), 0);
        }
        EXPECT_TRUE(s.Failed());
        EXPECT_NE(s.ErrorText().Find("takes no writes"), DString::npos) << s.ErrorText().CStr();
        Drain();
    }
    EXPECT_TRUE(ReadBytes(path) == layer);
}

TEST_F(DBufferedFileStreamTest, CapabilitiesAndSizeComeFromTheInnerStream) {
    std::string path = mRoot + "/c.psi";
    WriteBytes(path, "12345678");
    DBufferedFileStream s(DFileStream::OpenExisting(path, 0), 0, path, nullptr, 4096, 1024);
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.Name(), DString(path));
    EXPECT_EQ(s.Size64(), 8);
    EXPECT_TRUE(s.Supports(1));
    EXPECT_FALSE(s.Supports(2));
    EXPECT_FALSE(s.Truncate());
    EXPECT_EQ(s.DataSize(), 1024u);
}

TEST_F(DBufferedFileStreamTest, EmptyRingOrBlockIsRefusedAtConstruction) {
    // A block of 0 bytes would divide by zero in the first fill job.
    std::string path = mRoot + "/z.psi";
    WriteBytes(path, Pattern(8192));
    struct Case {
        uint32_t ring, block;
    } cases[] = {{4096, 0}, {0, 1024}, {0, 0}};
    for (const Case& c : cases) {
        try {
            DBufferedFileStream s(DFileStream::OpenExisting(path, 0), 0, path, mWorker.get(),
                                  c.ring, c.block);
            s.Cue(false, 0);
            ADD_FAILURE() << "accepted ring " << c.ring << " block " << c.block;
        } catch (const DException& e) {
            EXPECT_NE(e.Text().Find("block size must be above 0"), std::string::npos) << e.Text();
        }
    }
}

TEST_F(DBufferedFileStreamTest, DiscardDestroysTheStreamAndDeletesATemporaryFile) {
    DString path = DPath::NewTemporaryFile();
    WriteBytes(path, Pattern(5000));
    auto* s = new DBufferedFileStream(DFileStream::OpenExisting(path, 0), 0, path, mWorker.get(),
                                      kRing, kBlock);
    s->Cue(true, 0);
    s->Discard();
    Drain();
    EXPECT_FALSE(PathExists(path));
}

}  // namespace
}  // namespace quillfen
