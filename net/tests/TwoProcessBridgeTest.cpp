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

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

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

}  // namespace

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
