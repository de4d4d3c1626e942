// Two musicians in two processes: each runs a riff bridge (tests/process/BridgeProcess.cpp)
// connected over 127.0.0.1 to the test peer, which relays between them as the collaboration
// server does. Both join; a chat line one process sends arrives in the other with its sender.
// Every wait is on a line the other process writes, bounded.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "net/DCollaborationBridge.h"
#include "net/tests/NetTestSupport.h"
#include "net/tests/TestPeer.h"

extern char** environ;

using namespace quillfen;
namespace fs = std::filesystem;

namespace {

// A child process with its standard input and output on pipes.
class BridgeChild {
public:
    BridgeChild(uint16_t port, const std::string& name, const std::string& cache) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string portText = std::to_string(port);
        std::string program = LM_BRIDGE_PROCESS;
        char* args[] = {program.data(), const_cast<char*>(portText.c_str()),
                        const_cast<char*>(name.c_str()), const_cast<char*>(cache.c_str()), nullptr};
        if (posix_spawn(&mPid, program.c_str(), &actions, nullptr, args, environ) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        mIn = in[1];
        mOut = out[0];
    }
    ~BridgeChild() {
        Write("quit");
        if (mIn >= 0) ::close(mIn);
        if (mPid > 0) {
            // Bounded: a side that does not end in 5 s is stopped.
            for (int i = 0; i < 500 && waitpid(mPid, &mStatus, WNOHANG) == 0; ++i) usleep(10000);
            if (waitpid(mPid, &mStatus, WNOHANG) == 0) {
                kill(mPid, SIGKILL);
                waitpid(mPid, &mStatus, 0);
            }
        }
        if (mOut >= 0) ::close(mOut);
    }
    bool Started() const { return mPid > 0; }
    pid_t Pid() const { return mPid; }
    void Write(const std::string& line) {
        if (mIn < 0) return;
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(mIn, text.data(), text.size());
    }
    // The next line the child writes, or "" after the time-out or its end.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t end = mBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = mBuffer.substr(0, end);
                mBuffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{mOut, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) return "";
            char chunk[512];
            const ssize_t n = ::read(mOut, chunk, sizeof chunk);
            if (n <= 0) return "";
            mBuffer.append(chunk, size_t(n));
        }
    }

private:
    pid_t mPid = -1;
    int mIn = -1, mOut = -1;
    int mStatus = 0;
    std::string mBuffer;
};

void RelayBetweenProcesses(peer::Server& server) {
    server.SetHook([&server](peer::Connection& from, const peer::Frame& frame) {
        static const std::set<int64_t> relayed = {1160, 1161, 1162, 2308, 2309, 2310, 2311};
        if (relayed.count(frame.What()) != 0)
            for (peer::Connection* other : server.Others(&from)) other->Send(frame);
        return true;
    });
}

// A figure of /proc/PID/status in kB ("VmRSS", "VmHWM"), 0 when missing.
int64_t StatusKilobytes(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    return 0;
}

size_t OpenDescriptors(pid_t pid) {
    size_t count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// A server that sends all it can: 100 MB of a download, 100,000 chat lines and 3,000 files
// begun and never ended. The client in its own process reads only as fast as it takes things
// up, so its memory stays within 32 MB of where it started and its descriptors within the few
// downloads it may hold open; the download that follows is written whole and the user's own
// upload still goes out.
TEST(TwoProcessBridges, AFloodingServerHoldsTheClientToItsBounds) {
    char pattern[] = "/tmp/lm-flooded-bridge-XXXXXX";
    const fs::path scratch = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    const fs::path cache = scratch / "ann" / "com.lutemill.caches.rcs/song";
    fs::create_directories(cache);

    peer::Server server;
    auto child = std::make_unique<BridgeChild>(server.Port(), "ann", cache.string() + "/");
    ASSERT_TRUE(child->Started());
    ASSERT_EQ(child->ReadLine(), "connected");
    ASSERT_TRUE(server.WaitForConnections(1));
    peer::Connection* c = server.At(0);
    c->Send(peer::Make(1140).Set("clientid", 1).Set("clientcount", 1));
    c->Send(peer::Make(1151));
    ASSERT_EQ(child->ReadLine(), "joined 1");
    child->Write("quietchat");
    const pid_t pid = child->Pid();
    const int64_t startKilobytes = StatusKilobytes(pid, "VmRSS");
    const size_t startDescriptors = OpenDescriptors(pid);
    ASSERT_GT(startKilobytes, 0);

    constexpr int64_t kFloodBytes = int64_t{100} << 20;
    constexpr int64_t kChatLines = 100'000;
    constexpr int kBegins = 3'000;
    std::atomic<bool> flooded{false};
    std::thread flood([&] {
        // Whole frames built once and sent back to back: the server never waits but on the
        // socket.
        peer::Frame chunk = peer::Make(1142).Set("bytesname", "riffs/flood/big.wv");
        chunk.tail.assign(64 * 1024, 'f');
        const std::string chunkBytes = peer::Encode(chunk);
        c->Send(peer::Make(1141).Set("bytesname", "riffs/flood/big.wv"));
        for (int64_t sent = 0; sent < kFloodBytes; sent += int64_t(chunk.tail.size()))
            if (!c->SendRaw(chunkBytes)) return;
        c->Send(peer::Make(1143).Set("bytesname", "riffs/flood/big.wv"));
        std::string lines;
        for (int64_t i = 0; i < kChatLines; ++i) {
            lines += peer::Encode(peer::Make(1160)
                                      .Set("creator", "server")
                                      .Set("message", "line " + std::to_string(i) + " of a flood"));
            if (lines.size() > (1 << 20) || i + 1 == kChatLines) {
                if (!c->SendRaw(lines)) return;
                lines.clear();
            }
        }
        std::string begins;
        for (int i = 0; i < kBegins; ++i)
            begins += peer::Encode(
                peer::Make(1141).Set("bytesname", "riffs/begun/" + std::to_string(i) + ".wv"));
        if (!c->SendRaw(begins)) return;
        flooded.store(true);
    });
    // Sampled while the flood goes on (the peak resident size is the kernel's own figure).
    size_t mostDescriptors = startDescriptors;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!flooded.load() && std::chrono::steady_clock::now() < deadline) {
        mostDescriptors = std::max(mostDescriptors, OpenDescriptors(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    flood.join();
    ASSERT_TRUE(flooded.load()) << "the client took the flood up within the time";

    // The download that follows.
    std::string after(1 << 20, '\0');
    std::mt19937 random(11);
    for (char& b : after) b = char(random());
    c->Send(peer::Make(1141).Set("bytesname", "riffs/riff1/after.wv"));
    for (size_t at = 0; at < after.size(); at += 4096) {
        peer::Frame piece = peer::Make(1142).Set("bytesname", "riffs/riff1/after.wv");
        piece.tail = after.substr(at, 4096);
        c->Send(piece);
    }
    c->Send(peer::Make(1143).Set("bytesname", "riffs/riff1/after.wv"));
    // Every chat line counted, the begun files given up but the last few, the download whole.
    bool settled = false;
    std::string state;
    for (int i = 0; i < 600 && !settled; ++i) {
        child->Write("state");
        state = child->ReadLine();
        long long chats = -1;
        size_t open = 0;
        settled = std::sscanf(state.c_str(), "state %lld %zu", &chats, &open) == 2 &&
                  chats == kChatLines && open <= DCollaborationBridge::kMaxOpenDownloads &&
                  ReadWhole(cache / "riffs/riff1/after.wv") == after;
        mostDescriptors = std::max(mostDescriptors, OpenDescriptors(pid));
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(settled) << "every line counted and the following download whole: " << state;
    EXPECT_EQ(ReadWhole(cache / "riffs/riff1/after.wv"), after);
    EXPECT_EQ(fs::file_size(cache / "riffs/flood/big.wv"), uint64_t(kFloodBytes));

    const int64_t peakKilobytes = StatusKilobytes(pid, "VmHWM");
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer's shadow memory and its quarantine of freed blocks multiply whatever the
    // process holds: the figure is checked in the plain builds.
    (void)peakKilobytes;
#else
    EXPECT_LT(peakKilobytes - startKilobytes, 32 * 1024)
        << "from " << startKilobytes << " kB to a peak of " << peakKilobytes << " kB";
#endif
    EXPECT_LE(mostDescriptors, startDescriptors + DCollaborationBridge::kMaxOpenDownloads + 8);
    size_t begunLeft = 0;
    for (const auto& e : fs::directory_iterator(cache / "riffs/begun")) {
        (void)e;
        ++begunLeft;
    }
    EXPECT_LE(begunLeft, DCollaborationBridge::kMaxOpenDownloads);

    // The user's own upload goes out whole.
    const std::string upload(300'000, 'u');
    std::ofstream(cache / "riffs/riff1/mine.wv", std::ios::binary) << upload;
    child->Write("upload " + (cache / "riffs/riff1/mine.wv").string());
    EXPECT_TRUE(server.WaitFor(
        [&](const std::vector<peer::Frame>& frames) {
            size_t bytes = 0;
            bool ended = false;
            for (const peer::Frame& f : frames) {
                if (f.What() == 1142) bytes += f.tail.size();
                if (f.What() == 1143) ended = true;
            }
            return ended && bytes == upload.size();
        },
        std::chrono::seconds(30)));

    child.reset();
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(scratch);
}

TEST(TwoProcessBridges, AChatLineFromOneProcessReachesTheOther) {
    char pattern[] = "/tmp/lm-two-bridges-XXXXXX";
    const fs::path scratch = mkdtemp(pattern);
    // Each side's preferences and cache folder of its own.
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    for (const char* side : {"ann", "bob"})
        fs::create_directories(scratch / side / "com.lutemill.caches.rcs/song");
    auto cacheOf = [&](const char* side) {
        return (scratch / side / "com.lutemill.caches.rcs/song").string() + "/";
    };

    peer::Server server;
    RelayBetweenProcesses(server);
    struct Sides {
        std::unique_ptr<BridgeChild> ann, bob;
        ~Sides() {
            ann.reset();
            bob.reset();
        }
    } sides;
    // One after the other, so that the server's first connection is ann's.
    sides.ann = std::make_unique<BridgeChild>(server.Port(), "ann", cacheOf("ann"));
    ASSERT_TRUE(sides.ann->Started());
    ASSERT_EQ(sides.ann->ReadLine(), "connected");
    ASSERT_TRUE(server.WaitForConnections(1));
    sides.bob = std::make_unique<BridgeChild>(server.Port(), "bob", cacheOf("bob"));
    ASSERT_TRUE(sides.bob->Started());
    ASSERT_EQ(sides.bob->ReadLine(), "connected");
    ASSERT_TRUE(server.WaitForConnections(2));

    // The server's client information and an empty synchronisation for each.
    for (int64_t id : {1, 2}) {
        peer::Connection* connection = server.At(size_t(id - 1));
        connection->Send(peer::Make(1140).Set("clientid", id).Set("clientcount", 2));
        connection->Send(peer::Make(1151));
    }
    EXPECT_EQ(sides.ann->ReadLine(), "joined 1");
    EXPECT_EQ(sides.bob->ReadLine(), "joined 2");

    sides.ann->Write("chat riff 2 is ready, have a listen");
    EXPECT_EQ(sides.bob->ReadLine(), "chat ann: riff 2 is ready, have a listen");
    // And back the other way.
    sides.bob->Write("chat on it");
    EXPECT_EQ(sides.ann->ReadLine(), "chat bob: on it");
    EXPECT_TRUE(server.WaitForWhat(1160));

    sides.ann.reset();
    sides.bob.reset();
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(scratch);
}
