/*
 * Renders a small song graph through the mix-down bay and checks what reaches the output file and
 * which messages reach the application node. MixRig wires a numbered signal source to both the
 * driver and the mix-down bay. A test sets the output file and, if wanted, a length, then calls
 * Render, which starts the mix-down on another thread. The source ends the song by stopping the
 * transport, or the test calls Stop. The test polls the application's message codes to learn that
 * the render is over before it looks at the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/riffs/DAudioFile.h"
#include "audio/riffs/DWaveFile.h"
#include "audio/riffs/tests/RecorderRig.h"
#include "core/DMemoryStream.h"

namespace quillfen {
namespace {

using test::SourceBay;
using test::WaitFor;

// Notes the size of every write and keeps the left channel.
class CountingFile : public DAudioFile {
public:
    // Seek, Position, Length and Read are stubs, as the checks rest on Write alone.
    CountingFile() : DAudioFile(nullptr, 44100.0f, 2) {}
    void Seek(int64_t) override {}
    int64_t Position() override { return 0; }
    int64_t Length() override { return 0; }
    // Runs on the rendering thread while the test may be reading, so the lock covers both vectors.
    // Returning the full count tells the bay that the whole block was accepted.
    int64_t Write(const float* left, const float*, int64_t frames) override {
        std::lock_guard<std::mutex> guard(lock);
        writes.push_back(frames);
        samples.insert(samples.end(), left, left + frames);
        return frames;
    }
    int64_t Read(float*, float*, int64_t) override { return 0; }
    // Returns a copy made under the lock, so the caller can compare it while writes go on.
    std::vector<int64_t> Writes() {
        std::lock_guard<std::mutex> guard(lock);
        return writes;
    }
    std::vector<float> Samples() {
        std::lock_guard<std::mutex> guard(lock);
        return samples;
    }
    std::mutex lock;
    std::vector<int64_t> writes;
    std::vector<float> samples;
};

// Keeps message codes in order of arrival. The error text is stored under the same lock as its
// code, so a test that has seen a later code can read contents directly.
class Application : public DNode {
public:
    Application() : DNode("app") {}
    void Handle(DMessagePtr message) override {
        std::lock_guard<std::mutex> guard(lock);
        codes.push_back(message->What());
        if (message->What() == DAudioFileDriverBay::kShowError)
            message->FindString("contents", contents);
    }
    std::vector<int32_t> Codes() {
        std::lock_guard<std::mutex> guard(lock);
        return codes;
    }
    std::mutex lock;
    std::vector<int32_t> codes;
    DString contents;
};

// The song graph as a mix-down finds it: a real driver installed (hand-stepped here) that set up
// 512-frame periods, a source that stops the song's transport after a while, and the mix-down
// bay fed from the source.
struct MixRig {
    // The bays are added before they are connected, because Connect finds them by name. A
    // stopAfterFrames of 0 leaves the transport running until the test stops the mix-down.
    explicit MixRig(int64_t stopAfterFrames) {
        root.AddChild(&transport);
        root.SetApplicationNode(&app);
        source.transport = &transport;
        source.stopAfterFrames = stopAfterFrames;
        root.AddBay(&source);
        root.AddBay(&driver);
        root.AddBay(&mix);
        root.Connect("source", "left", "driverbay", "left");
        root.Connect("source", "right", "driverbay", "right");
        root.Connect("source", "left", "mixdown", "mixleft");
        root.Connect("source", "right", "mixdown", "mixright");
        root.SetDriverBay(&driver);
        mix.SetTransport(&transport);
    }
    // The render is stopped first, since it uses the graph; the driver and transport are then
    // detached from the root, which is declared before them and so outlives them.
    ~MixRig() {
        mix.Stop();
        root.Stop();
        root.SetDriverBay(nullptr);
        root.RemoveChild(&transport);
    }
    // The root is never run by the rig itself; mix.Run() starts the render, so the output file and
    // length have to be set by then.
    void Render() {
        root.GraphLooper()->SetExternallyDriven(true);
        mix.Run();
    }
    Application app;
    DLooperBay root{"lb"};
    DTransportNode transport{"transport", 44100.0f, false, 960};
    SourceBay source{"source"};
    test::RigDriver driver{true, 0, 0};
    DAudioFileDriverBay mix{"mixdown"};
};

// The periods go to the file in blocks of many periods, cut to the length asked for; every
// frame rendered reaches the file in order, the last block's included.
TEST(DAudioFileDriverBay, WritesExactlyTheLengthInBlocksOfPeriodsAndReportsTheEnd) {
    struct Case {
        int64_t periods, length;
        std::vector<int64_t> writes;
    };
    // Blocks hold 16 periods of 512 frames, 8192 in all. Six periods give 3072 frames, cut to
    // 1000. Forty give 20480, which is 8192 + 8192 + 4096 without a length; with a length of 17084
    // the last block is cut to 700.
    for (const Case& c : {Case{6, 1000, {1000}}, Case{40, 0, {8192, 8192, 4096}},
                          Case{40, 16384 + 700, {8192, 8192, 700}}}) {
        SCOPED_TRACE(c.length);
        MixRig rig(512 * c.periods);
        CountingFile file;
        rig.mix.SetOutputFile(&file);
        rig.mix.SetLength(c.length);
        rig.Render();
        ASSERT_TRUE(WaitFor([&] { return !rig.app.Codes().empty(); }));
        EXPECT_EQ(rig.app.Codes(), std::vector<int32_t>{DAudioFileDriverBay::kMixdownFinished});
        EXPECT_EQ(file.Writes(), c.writes);
        const int64_t total = c.length > 0 ? c.length : 512 * c.periods;
        EXPECT_EQ(rig.mix.Written(), total);
        const std::vector<float> samples = file.Samples();
        ASSERT_EQ(int64_t(samples.size()), total);
        // Mismatches are counted and checked once, so a shifted signal gives one failure and not
        // thousands. The comparison is exact, as the samples pass through as floats.
        int64_t wrong = 0;
        for (int64_t i = 0; i < total; ++i) wrong += samples[size_t(i)] != test::SignalAt(i);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(rig.source.periods.load(), c.periods)
            << "the periods go on until the transport stops";
        EXPECT_TRUE(DBufferedFileStream::RealTime.load());
        EXPECT_TRUE(rig.root.IsRunning()) << "back on its message loop";
        EXPECT_FALSE(rig.transport.IsLooping());
    }
}

// Four periods are 2048 frames, fewer than one block, so the file is complete only if the partly
// filled block is written at the end.
TEST(DAudioFileDriverBay, WithoutLengthEveryPeriodGoesToTheWaveFile) {
    MixRig rig(512 * 4);
    DMemoryStream stream;
    {
        DWaveFile wave(&stream, 44100.0f, 2, 2);
        rig.mix.SetOutputFile(&wave);
        rig.Render();
        ASSERT_TRUE(WaitFor([&] { return !rig.app.Codes().empty(); }));
        // The mix-down is stopped while the wave file still exists; the scope then destroys the
        // writer before the same stream is opened again for reading.
        rig.mix.Stop();
    }
    DWaveFile back(&stream);
    EXPECT_EQ(back.Length(), 2048);
    std::vector<float> l(2048), r(2048);
    ASSERT_EQ(back.Read(l.data(), r.data(), 2048), 2048);
    EXPECT_EQ(l[1500], test::SignalAt(1500));
}

TEST(DAudioFileDriverBay, StopDuringTheRenderPostsStopped) {
    MixRig rig(0);  // the transport never stops by itself
    CountingFile file;
    rig.mix.SetOutputFile(&file);
    rig.Render();
    // Past 20 periods the source has given at least 21 x 512 = 10752 frames, more than one block
    // of 8192, so the stop falls after a full block has been gathered.
    ASSERT_TRUE(WaitFor([&] { return rig.source.periods.load() > 20; }));
    rig.mix.Stop();
    ASSERT_TRUE(WaitFor([&] { return !rig.app.Codes().empty(); }));
    EXPECT_EQ(rig.app.Codes(), std::vector<int32_t>{DAudioFileDriverBay::kMixdownStopped});
    EXPECT_FALSE(rig.mix.IsRendering());
    // What was rendered before the stop is in the file, the block it had gathered included.
    EXPECT_EQ(int64_t(file.Samples().size()), 512 * rig.source.periods.load());
    EXPECT_EQ(rig.mix.Written(), 512 * rig.source.periods.load());
}

// With the right input disconnected the render still runs to its end and reports, but the file's
// Write is not called at all.
TEST(DAudioFileDriverBay, NothingIsWrittenWithoutBothBuffers) {
    MixRig rig(512 * 3);
    rig.root.Disconnect("mixdown", "mixright");
    CountingFile file;
    rig.mix.SetOutputFile(&file);
    rig.Render();
    ASSERT_TRUE(WaitFor([&] { return !rig.app.Codes().empty(); }));
    EXPECT_TRUE(file.Writes().empty());
}

TEST(DAudioFileDriverBay, AFailedRenderIsReportedAsStopped) {
    MixRig rig(512 * 3);
    rig.mix.SetTransport(nullptr);
    CountingFile file;
    rig.mix.SetOutputFile(&file);
    rig.Render();
    // Waits for two codes, as the error message arrives ahead of the stopped message and a check
    // after the first would be too early.
    ASSERT_TRUE(WaitFor([&] { return rig.app.Codes().size() >= 2; }))
        << rig.app.Codes().size() << " " << (rig.app.Codes().empty() ? 0 : rig.app.Codes()[0]);
    EXPECT_EQ(rig.app.Codes(), (std::vector<int32_t>{DAudioFileDriverBay::kShowError,
                                                     DAudioFileDriverBay::kMixdownStopped}));
    EXPECT_EQ(
        rig.app.contents,
        DString("An error occurred during mix down.  Please save and quit before trying again."));
}

// A stream that takes only so many bytes, as a full disk would.
class FullDisk : public DMemoryStream {
public:
    // Accepts bytes until the stream holds 3000, whatever header the wave file writes included. At
    // 2900 bytes a write of 200 takes 100 and returns 100; once full, a write returns 0.
    int64_t Write(const void* buffer, int64_t count) override {
        int64_t n = std::min<int64_t>(count, 3000 - Size64());
        return n > 0 ? DMemoryStream::Write(buffer, n) : 0;
    }
};

// The source never stops the transport here, so the render can end only through the short write.
// The first block of 8192 frames cannot fit in 3000 bytes, so Written() stays 0 even if part of it
// reached the stream.
TEST(DAudioFileDriverBay, AFullDiskEndsTheRenderWithAnError) {
    MixRig rig(0);
    FullDisk disk;
    DWaveFile wave(&disk, 44100.0f, 2, 2);
    rig.mix.SetOutputFile(&wave);
    rig.Render();
    auto has = [&](int32_t code) {
        auto codes = rig.app.Codes();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    };
    ASSERT_TRUE(WaitFor([&] { return has(DAudioFileDriverBay::kMixdownStopped); }));
    EXPECT_TRUE(has(DAudioFileDriverBay::kShowError));
    EXPECT_FALSE(has(DAudioFileDriverBay::kMixdownFinished));
    EXPECT_EQ(rig.mix.Written(), 0) << "the block the disk refused is not counted";
}

}  // namespace
}  // namespace quillfen
