/*
 * Runs HTTP streams against a loopback server and checks both what the caller reads and how many
 * requests reach the server. The request counts are what tell a stored answer from a fresh
 * download, since the bytes look the same either way. A stream built with a false third argument
 * has its whole body ready after construction and is read with Read and Seek; with true, the body
 * is pulled piece by piece through ReadNetwork. The last suite needs no server and checks the
 * static helpers for names and URLs.
 */
#include "core/DHttpStream.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/DPath.h"
#include "core/tests/LoopbackHttpServer.h"
#include "core/tests/StorageTestSupport.h"
#include "platform/PlatformHttp.h"

namespace quillfen {
namespace {

// The bodies the stream tests fetch; anything else is missing.
test::HttpAnswer StreamTestAnswer(const std::string& path) {
    // Paths arrive here still escaped, so the file with a space in its name is matched as %20.
    if (path == "/img/a.png" || path == "/with%20space.png")
        return {"200 OK", std::string(3000, 'p')};
    if (path == "/small.txt") return {"200 OK", std::string(5000, 's')};
    if (path == "/big.txt") return {"200 OK", std::string(20000, 'b')};
    // 95 letters and 5 digits make 100 bytes, so offset 95 is the first digit; the seek test
    // relies on this layout.
    if (path == "/hundred.txt") return {"200 OK", std::string(95, 'h') + "12345"};
    if (path == "/stream.bin") {
        std::string body;
        // Each byte is the low 8 bits of i * 31, a pattern that repeats only every 256 bytes.
        // Losing or doubling a 7000-byte read would shift it by 88 and show up as a mismatch.
        for (int i = 0; i < 100000; ++i) body.push_back(static_cast<char>(i * 31));
        return {"200 OK", body};
    }
    if (path == "/slow.txt") {
        // The delay keeps this request open long enough for other streams to start while it is
        // still being answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return {"200 OK", "slow"};
    }
    return {"404 Not Found", "missing"};
}

class DHttpStreamTest : public storagetest::StorageTest {
protected:
    std::string ReadAll(DStream& s) {
        // The buffer starts as zero bytes, so a short read leaves zeros at the end and the
        // caller's comparison fails.
        std::string out(static_cast<size_t>(s.Size64()), '\0');
        s.Read(out.data(), static_cast<int64_t>(out.size()));
        return out;
    }
    // A fixture object is created for each test, so request counts start afresh with its server.
    test::LoopbackHttpServer mServer{StreamTestAnswer};
};

TEST_F(DHttpStreamTest, MediaIsFetchedOnceThenServedFromDisk) {
    std::string url = mServer.URL("/img/a.png");
    // Three opens but one request: the first downloads the picture, the other two get the same
    // 3000 bytes without the server.
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<DStream> s(DPath::OpenStream(url));
        ASSERT_TRUE(s->IsOpen());
        EXPECT_EQ(ReadAll(*s), std::string(3000, 'p'));
    }
    EXPECT_EQ(mServer.Requests("/img/a.png"), 1);
    DString file = DHTTPStream::CacheFilePath(url);
    EXPECT_TRUE(file.StartsWith(DPath::TemporaryItemsPath() + "com.lutemill.caches.dbs/"));
    EXPECT_EQ(file.Find("\\"), std::string::npos);
    EXPECT_EQ(storagetest::ReadBytes(file), std::string(3000, 'p'));
    EXPECT_TRUE(DHTTPStream::IsKnown(url));

    // Seven days old or older: deleted and fetched again.
    timeval old[2];
    gettimeofday(&old[0], nullptr);
    // 604800 seconds is 7 * 86400, so the file is at least exactly seven days old when the next
    // stream looks at it.
    old[0].tv_sec -= 604800;
    old[1] = old[0];
    ASSERT_EQ(::utimes(file.CStr(), old), 0);
    DHTTPStream again(url, false, false);
    EXPECT_FALSE(again.CameFromDiskCache());
    EXPECT_EQ(mServer.Requests("/img/a.png"), 2);
    // The second download replaced the expired file, so this stream finds a fresh one and needs no
    // third request.
    DHTTPStream cached(url, false, false);
    EXPECT_TRUE(cached.CameFromDiskCache());
}

TEST_F(DHttpStreamTest, FailedURLIsRememberedAsMissing) {
    std::string url = mServer.URL("/nothing.png");
    EXPECT_FALSE(DPath::Exists(url));
    EXPECT_EQ(mServer.Requests("/nothing.png"), 1);
    EXPECT_TRUE(DHTTPStream::IsMissing(url));
    EXPECT_FALSE(DPath::Exists(url));  // answered from the list: no new request
    EXPECT_EQ(mServer.Requests("/nothing.png"), 1);
    // A stream that failed to open can still be asked: its size is 0 and Read returns 0 bytes.
    DHTTPStream failed(url, false, false);
    EXPECT_FALSE(failed.IsOpen());
    EXPECT_EQ(failed.Size64(), 0);
    char buffer[4];
    EXPECT_EQ(failed.Read(buffer, 4), 0);
    // An error page is never kept as the resource.
    EXPECT_FALSE(storagetest::PathExists(DHTTPStream::CacheFilePath(url)));

    std::string known = mServer.URL("/small.txt");
    // A positive answer is remembered as well, so two checks cost one request.
    EXPECT_TRUE(DPath::Exists(known));
    EXPECT_TRUE(DPath::Exists(known));
    EXPECT_EQ(mServer.Requests("/small.txt"), 1);
}

// In the second round the 5000-byte body comes from memory while the 20000-byte one is requested
// again, so the limit for keeping a body lies between these sizes. Text files are used because
// .txt is not cacheable on disk, which would hide the difference.
TEST_F(DHttpStreamTest, SmallResourcesStayInMemory) {
    for (int i = 0; i < 2; ++i) {
        DHTTPStream small(mServer.URL("/small.txt"), false, false);
        EXPECT_EQ(small.Size64(), 5000);
        DHTTPStream big(mServer.URL("/big.txt"), false, false);
        EXPECT_EQ(big.Size64(), 20000);
    }
    EXPECT_EQ(mServer.Requests("/small.txt"), 1);
    EXPECT_EQ(mServer.Requests("/big.txt"), 2);
}

TEST_F(DHttpStreamTest, ReadsAndSeeksInTheDownload) {
    DHTTPStream s(mServer.URL("/hundred.txt"), false, false);
    ASSERT_EQ(s.Size64(), 100);
    EXPECT_EQ(s.Seek(95, DStream::kFromStart), 95);
    char buffer[100];
    // Only 5 bytes remain after offset 95, so a request for 100 returns the short count.
    EXPECT_EQ(s.Read(buffer, 100), 5);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    EXPECT_EQ(s.Read(buffer, 0), 0);
    // The last read ended at 100 and the empty read moved nothing, so 10 more gives 110; seeking
    // past the end is allowed.
    EXPECT_EQ(s.Seek(10, DStream::kFromCurrent), 110);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(s.Read(buffer, 8), 8);  // past the end: zero bytes
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    EXPECT_EQ(s.Seek(3, DStream::kFromEnd), 118);  // other whences leave the position

    // A target before the data is refused, whichever way it is reached; the next read still
    // comes from where the stream was (a copy from before the block would read foreign memory).
    struct Refused {
        int64_t offset;
        int32_t whence;
    } refused[] = {{-1, DStream::kFromStart},
                   {-96, DStream::kFromCurrent},
                   {INT64_MIN, DStream::kFromCurrent},
                   {INT64_MIN, DStream::kFromStart}};
    // Every round starts at 95. An offset of -96 from there would land on -1, the nearest refused
    // target, while INT64_MIN tries the extreme. Seek reports the unchanged 95, and the read then
    // yields the first four digits.
    for (const Refused& r : refused) {
        ASSERT_EQ(s.Seek(95, DStream::kFromStart), 95);
        EXPECT_EQ(s.Seek(r.offset, r.whence), 95) << r.offset;
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(s.Read(buffer, 4), 4);
        EXPECT_EQ(std::string(buffer, 4), "1234") << r.offset;
    }
    // The last round left the position at 99, so -99 lands exactly on 0, the lowest target that is
    // accepted.
    EXPECT_EQ(s.Seek(-99, DStream::kFromCurrent), 0);
    EXPECT_FALSE(s.Supports(2));
    EXPECT_TRUE(s.Supports(7));
    EXPECT_EQ(s.Write("x", 1), 0);
    EXPECT_EQ(s.Name(), DString(mServer.URL("/hundred.txt")));

    // The space is escaped before the request is sent, so the server counts it under the %20 path.
    DHTTPStream spaced(mServer.URL("/with space.png"), false, false);
    EXPECT_EQ(spaced.Size64(), 3000);
    EXPECT_EQ(mServer.Requests("/with%20space.png"), 1);
}

TEST_F(DHttpStreamTest, StreamingReadsOnDemand) {
    DHTTPStream s(mServer.URL("/stream.bin"), false, true);
    ASSERT_TRUE(s.IsOpen());
    std::string got;
    char buffer[7000];
    for (;;) {
        // Zero means the end of the body and a negative value an error, so the sign is checked
        // first. A read may return fewer bytes than asked for, hence only n are appended.
        int64_t n = s.ReadNetwork(buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_EQ(got.size(), 100000u);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<char>(i * 31)) << i;
    DHTTPStream missing(mServer.URL("/gone.bin"), false, true);
    EXPECT_FALSE(missing.IsOpen());
    // -1 keeps a stream that cannot be read this way, unopened or not streaming, apart from one
    // that has reached its end.
    EXPECT_EQ(missing.ReadNetwork(buffer, 10), -1);
    DHTTPStream download(mServer.URL("/small.txt"), false, false);
    EXPECT_EQ(download.ReadNetwork(buffer, 10), -1);
}

TEST_F(DHttpStreamTest, OneSlowDownloadDoesNotHoldBackOthers) {
    std::atomic<bool> slowDone{false};
    std::thread slow([&] {
        DHTTPStream s(mServer.URL("/slow.txt"), false, false);
        slowDone = true;
    });
    // The quick download must not start until the slow request has reached the server, or the two
    // might never overlap.
    while (mServer.Requests("/slow.txt") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    DHTTPStream quick(mServer.URL("/hundred.txt"), false, false);
    EXPECT_EQ(quick.Size64(), 100);
    EXPECT_FALSE(slowDone.load());  // the quick one finished while the slow one was still running
    // Joining is required before the scope ends: the thread writes slowDone, and destroying a
    // joinable std::thread terminates the program.
    slow.join();
}

TEST_F(DHttpStreamTest, ConcurrentRequestsForOneURLShareOneDownload) {
    std::vector<std::thread> readers;
    std::atomic<int> complete{0};
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            DHTTPStream s(mServer.URL("/slow.txt"), false, false);
            // "slow" is 4 bytes, so this counts the readers that received the complete body, not
            // just those that returned.
            if (s.Size64() == 4) ++complete;
        });
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(complete.load(), 3);
    EXPECT_EQ(mServer.Requests("/slow.txt"), 1);
}

TEST_F(DHttpStreamTest, TransfersHaveASizeLimit) {
    platform::HttpLimits saved = platform::DefaultHttpLimits();
    // The limits are shared through a reference, so they are put back right after the download,
    // before any check, and later tests see the usual values.
    platform::DefaultHttpLimits().maxBytes = 10000;
    DHTTPStream big(mServer.URL("/big.txt"), false, false);
    platform::DefaultHttpLimits() = saved;
    EXPECT_FALSE(big.IsOpen());
    // A 20000-byte body over the 10000 limit fails as a whole; it is not cut down to the first
    // 10000 bytes.
    EXPECT_EQ(big.Size64(), 0);
}

TEST(DHttpStreamNames, CacheNamesAndURLs) {
    EXPECT_EQ(DHTTPStream::EscapeURL("http://x/a b c"), DString("http://x/a%20b%20c"));
    DString name = DHTTPStream::CacheFileName("http://host/a b/c.png");
    EXPECT_EQ(name.size(), 40u);
    // The name must be repeatable or a cached file could not be found again, and must differ
    // between URLs or one picture would be served for another.
    EXPECT_EQ(name, DHTTPStream::CacheFileName("http://host/a b/c.png"));
    EXPECT_NE(name, DHTTPStream::CacheFileName("http://host/a b/d.png"));
    for (const char* url : {"http://x/a.jpeg", "http://x/a.jpg", "http://x/a.png", "http://x/a.pdp",
                            "http://x/drumscreen.*", "http://x/loop.rx2"}) {
        EXPECT_TRUE(DHTTPStream::IsCacheableURL(url)) << url;
    }
    EXPECT_FALSE(DHTTPStream::IsCacheableURL("http://x/a.txt"));
    DString host, path;
    int port = 0;
    EXPECT_TRUE(DHTTPStream::SplitURL("http://example.test:8080/a/b", host, port, path));
    EXPECT_EQ(host, DString("example.test"));
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(path, DString("/a/b"));
    // The variables still hold 8080 and /a/b from the call above, so 80 and / show that the
    // defaults are written, not just left alone.
    EXPECT_TRUE(DHTTPStream::SplitURL("http://example.test", host, port, path));
    EXPECT_EQ(port, 80);
    EXPECT_EQ(path, DString("/"));
    EXPECT_FALSE(DHTTPStream::SplitURL("http:/x", host, port, path));
}

}  // namespace
}  // namespace quillfen
