#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "core/DException.h"
#include "net/DNetworkLooper.h"
#include "net/tests/NetTestSupport.h"
#include "net/tests/TestPeer.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using nettest::Recorder;

std::string Pattern(size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

class FileStreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/lm_netfiles_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = std::string(dir) + "/";
        looper = std::make_unique<DNetworkLooper>("net", &owner);
        looper->SetApplicationNode(&app);
        looper->Run();
    }
    void TearDown() override {
        looper.reset();
        EXPECT_TRUE(server.AllFromLoopback());
        for (const std::string& f : files) std::remove(f.c_str());
        rmdir(folder.c_str());
    }
    std::string Write(const std::string& name, const std::string& bytes, bool append = false) {
        const std::string path = folder + name;
        std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        out << bytes;
        files.push_back(path);
        return path;
    }
    // The frames of one file, in the order the server got them: its codes and tail sizes.
    static std::vector<std::pair<int64_t, size_t>> Shape(const std::vector<peer::Frame>& frames) {
        std::vector<std::pair<int64_t, size_t>> shape;
        for (const peer::Frame& f : frames)
            shape.emplace_back(f.What(), static_cast<size_t>(f.Int("bytescount", 0)));
        return shape;
    }
    bool WaitForEnds(size_t count) {
        return server.WaitFor([count](const std::vector<peer::Frame>& frames) {
            size_t ends = 0;
            for (const peer::Frame& f : frames) ends += f.What() == 1143;
            return ends >= count;
        });
    }

    peer::Server server;
    Recorder app{"app"};
    Recorder owner{"owner"};
    std::unique_ptr<DNetworkLooper> looper;
    std::string folder;
    std::vector<std::string> files;
};

TEST_F(FileStreamingTest, AFileLeavesInFullChunksThenAnEmptyOneAndEnds) {
    ASSERT_EQ(looper->Connect("127.0.0.1", server.Port()), 0);
    const std::string bytes = Pattern(10000, 1);
    const std::string path = Write("take.raw", bytes);
    looper->SetBasePath(folder);
    auto caller = DMessage::Make(5100);
    caller->AddString("layer", "7");
    looper->PostFile(path, caller);
    ASSERT_TRUE(WaitForEnds(1));
    const auto frames = server.Received();
    const std::vector<std::pair<int64_t, size_t>> expected = {
        {1141, 0}, {5100, 0}, {1142, 4096}, {1142, 4096}, {1142, 1808}, {1142, 0}, {1143, 0}};
    EXPECT_EQ(Shape(frames), expected);
    std::string sent;
    for (const peer::Frame& f : frames) {
        if (f.What() == 1142) sent += f.tail;
        if (f.What() != 5100) {
            EXPECT_EQ(f.Str("bytesname"), "take.raw");
        }
    }
    EXPECT_EQ(sent, bytes);
    EXPECT_TRUE(looper->BasePath() == folder);
    // The file stops counting as being sent once its end has left.
    ASSERT_TRUE(nettest::Eventually([&] { return !looper->IsSendingFiles(); }));
    EXPECT_EQ(looper->FileProgress(), 0.0f);
}

// The progress a poller sees: the share of the file read so far, after each chunk; back to 0 once
// the end message has left. Read as each next message of the file is posted, it is the progress
// the chunk before left behind.
TEST_F(FileStreamingTest, ProgressFollowsTheChunksAndReturnsToZero) {
    class ProgressLooper : public DNetworkLooper {
    public:
        using DNetworkLooper::DNetworkLooper;
        // Its threads end before its own part goes, whichever way the test ends.
        ~ProgressLooper() override { Close(false); }
        void PostNetMessage(DMessagePtr message) override {
            if (message &&
                (message->What() == kStreamChunkMessage || message->What() == kStreamEndMessage)) {
                std::lock_guard<std::mutex> guard(lock);
                seen.push_back(FileProgress());
            }
            DNetworkLooper::PostNetMessage(std::move(message));
        }
        std::mutex lock;
        std::vector<float> seen;
    };
    ProgressLooper progress("progress", &owner);
    ASSERT_EQ(progress.Connect("127.0.0.1", server.Port()), 0);
    progress.PostFile(Write("take.raw", Pattern(10000, 8)), nullptr);
    ASSERT_TRUE(WaitForEnds(1));
    ASSERT_TRUE(nettest::Eventually([&] { return !progress.IsSendingFiles(); }));
    EXPECT_EQ(progress.FileProgress(), 0.0f);
    progress.Close(false);
    std::lock_guard<std::mutex> guard(progress.lock);
    const std::vector<float> expected = {0.0f, 40.96f, 81.92f, 100.0f, 100.0f};
    ASSERT_EQ(progress.seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(progress.seen[i], expected[i], 0.01f) << i;
}

TEST_F(FileStreamingTest, EmptyMissingAndForeignFiles) {
    ASSERT_EQ(looper->Connect("127.0.0.1", server.Port()), 0);
    looper->SetBasePath(folder);
    // A file that is not there is an error; nothing is queued and no empty file appears.
    EXPECT_THROW(looper->PostFile(folder + "missing.raw", nullptr), DException);
    EXPECT_NE(access((folder + "missing.raw").c_str(), F_OK), 0);
    EXPECT_FALSE(looper->IsSendingFiles());

    looper->PostFile(Write("empty.raw", ""), nullptr);
    ASSERT_TRUE(WaitForEnds(1));
    const std::vector<std::pair<int64_t, size_t>> expected = {{1141, 0}, {1142, 0}, {1143, 0}};
    EXPECT_EQ(Shape(server.Received()), expected);
    EXPECT_EQ(server.Received()[0].Str("bytesname"), "empty.raw");

    // Outside the base path: sent with an empty name.
    server.ClearReceived();
    looper->SetBasePath(folder + "elsewhere/");
    looper->PostFile(Write("x.raw", "abc"), nullptr);
    ASSERT_TRUE(WaitForEnds(1));
    EXPECT_EQ(server.Received()[0].Str("bytesname"), "");
}

TEST_F(FileStreamingTest, RelativePathRules) {
    struct Case {
        const char* base;
        const char* path;
        const char* relative;
    } cases[] = {
        {"", "/a/b/c.wv", "/a/b/c.wv"}, {"/a/", "/a/b/c.wv", "b/c.wv"},
        {"/a", "/a/b/c.wv", "/b/c.wv"}, {"/a/b/c.wv.long", "/a/b/c.wv", ""},
        {"/x/", "/a/b/c.wv", ""},       {"/A/", "/a/b/c.wv", ""},
    };
    for (const Case& c : cases) {
        looper->SetBasePath(c.base);
        EXPECT_EQ(looper->RelativePath(c.path), DString(c.relative)) << c.base << " " << c.path;
    }
}

// A growing file leaves only in whole chunks while it grows; the rest follows once it is
// finished. Two files queued back to back never interleave.
TEST_F(FileStreamingTest, ALiveFileFollowsItsGrowthAndFilesNeverInterleave) {
    ASSERT_EQ(looper->Connect("127.0.0.1", server.Port()), 0);
    std::string bytes = Pattern(5000, 2);
    const std::string live = Write("live.raw", bytes);
    looper->PostLiveFile(live, nullptr);
    const std::string second = Write("second.raw", Pattern(100, 3));
    looper->PostFile(second, nullptr);
    auto chunks = [&](size_t n) {
        return server.WaitFor([n](const std::vector<peer::Frame>& frames) {
            size_t count = 0;
            for (const peer::Frame& f : frames) count += f.What() == 1142;
            return count >= n;
        });
    };
    ASSERT_TRUE(chunks(1));
    const std::string more = Pattern(5000, 4);
    Write("live.raw", more, true);
    bytes += more;
    ASSERT_TRUE(chunks(2));
    // A growing file stays the current one until it is declared finished, with the second file
    // queued behind it: both count as being sent. (A finished file may have left whole before
    // its poster could look, so only a live one shows this state at a moment a test can choose.)
    EXPECT_EQ(looper->CurrentFileName(), live);
    EXPECT_TRUE(looper->IsSendingFiles());
    looper->EndFile(live, true);
    ASSERT_TRUE(WaitForEnds(2));
    const auto frames = server.Received();
    const std::vector<std::pair<int64_t, size_t>> expected = {
        {1141, 0}, {1142, 4096}, {1142, 4096}, {1142, 1808}, {1142, 0},
        {1143, 0}, {1141, 0},    {1142, 100},  {1142, 0},    {1143, 0}};
    EXPECT_EQ(Shape(frames), expected);
    std::string sent;
    for (size_t i = 0; i < 6; ++i) sent += frames[i].tail;
    EXPECT_EQ(sent, bytes);
    ASSERT_TRUE(nettest::Eventually([&] { return !looper->IsSendingFiles(); }));
    EXPECT_EQ(looper->FileProgress(), 0.0f);
}

TEST_F(FileStreamingTest, EndingWithoutFinishingStopsTheCurrentAndDropsAQueuedFile) {
    ASSERT_EQ(looper->Connect("127.0.0.1", server.Port()), 0);
    const std::string live = Write("live.raw", Pattern(100, 5));
    const std::string queued = Write("queued.raw", Pattern(100, 6));
    looper->PostLiveFile(live, nullptr);
    looper->PostFile(queued, nullptr);
    ASSERT_TRUE(server.WaitForWhat(1141));
    looper->EndFile(queued, false);
    looper->EndFile(live, false);
    ASSERT_TRUE(WaitForEnds(1));
    ASSERT_TRUE(nettest::Eventually([&] { return !looper->IsSendingFiles(); }));
    const std::vector<std::pair<int64_t, size_t>> expected = {{1141, 0}, {1143, 0}};
    EXPECT_EQ(Shape(server.Received()), expected);
}

// A file queued while there is no connection stays queued (its file thread finds no socket and
// ends); the connection does not send it of itself, and a close discards it.
TEST_F(FileStreamingTest, AFileQueuedBeforeAnyConnectionWaitsAndACloseDiscardsIt) {
    looper->SetBasePath(folder);
    looper->PostFile(Write("early.raw", "abc"), nullptr);
    EXPECT_TRUE(looper->IsSendingFiles());
    ASSERT_EQ(looper->Connect("127.0.0.1", server.Port()), 0);
    looper->PostNetMessage(DMessage::Make(4100));
    ASSERT_TRUE(server.WaitForWhat(4100));
    EXPECT_EQ(server.Received().size(), 1u);
    EXPECT_TRUE(looper->IsSendingFiles());
    looper->Close(false);
    EXPECT_FALSE(looper->IsSendingFiles());

    ASSERT_EQ(looper->Connect("127.0.0.1", server.Port()), 0);
    looper->PostFile(Write("later.raw", "de"), nullptr);
    ASSERT_TRUE(WaitForEnds(1));
    std::vector<std::string> names;
    for (const peer::Frame& f : server.Received())
        if (f.What() == 1141) names.push_back(f.Str("bytesname"));
    EXPECT_EQ(names, std::vector<std::string>{"later.raw"});
}

// 50 MB cross intact, and a connection cut in the middle of a file fails cleanly: the failure is
// reported, nothing stays queued, and a new connection sends the next file whole.
TEST_F(FileStreamingTest, ALargeFileCrossesIntactAndACutFailsCleanly) {
    ASSERT_EQ(looper->Connect("127.0.0.1", server.Port()), 0);
    server.SetChecksumOnly(true);
    const std::string bytes = Pattern(50u << 20, 7);
    const std::string path = Write("big.raw", bytes);
    looper->PostFile(path, nullptr);
    ASSERT_TRUE(server.WaitFor(
        [](const std::vector<peer::Frame>& frames) {
            return !frames.empty() && frames.back().What() == 1143;
        },
        60s));
    EXPECT_EQ(server.ChunkBytes(), bytes.size());
    EXPECT_EQ(server.ChunkChecksum(), peer::Checksum(bytes));

    server.ClearReceived();
    server.SetHook([](peer::Connection& c, const peer::Frame& f) {
        if (f.What() == 1142) c.CloseNow();
        return true;
    });
    looper->PostFile(path, nullptr);
    ASSERT_TRUE(app.WaitForWhat(DNetworkLooper::kNetworkFailureMessage, 20s));
    EXPECT_FALSE(looper->IsConnected());
    EXPECT_FALSE(looper->IsSendingFiles());
    EXPECT_EQ(looper->FileProgress(), 0.0f);

    server.SetHook(nullptr);
    ASSERT_TRUE(server.WaitForDisconnects(1));  // the cut connection's last frames are in
    server.ClearReceived();
    ASSERT_EQ(looper->Connect("127.0.0.1", server.Port()), 0);
    looper->PostFile(Write("after.raw", "abc"), nullptr);
    ASSERT_TRUE(WaitForEnds(1));
    EXPECT_EQ(server.Received().size(), 4u);
}

}  // namespace
}  // namespace quillfen
