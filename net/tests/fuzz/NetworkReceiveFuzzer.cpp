// Sends arbitrary bytes, as a server would, to a connected network looper through a real loopback
// socket: its receive thread must take them without crashing, hand its owner what it can read,
// and end when the server goes. Every received message carries a charge against the receive
// side's bound; once the connection is closed and the messages are gone, nothing may remain
// charged (a charge that leaks would one day stop the client reading for good).

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "core/DLooper.h"
#include "net/DNetworkLooper.h"
#include "platform/Socket.h"
#include "platform/tests/support/LoopbackListener.h"

using namespace quillfen;

namespace {

// The owner's place: takes every received message up at once.
class Owner : public DLooper {
public:
    Owner() : DLooper("owner") {}
    void Handle(DMessagePtr message) override {
        if (message) DNetworkLooper::TakeUpIncoming(*message);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint16_t port = 0;
    static const int listener = [] {
        platform::RestrictToLoopback(true);
        return LmListenOnLoopback(port);
    }();
    if (listener < 0) return 0;

    Owner owner;
    auto* looper = new DNetworkLooper("fuzzed", &owner);
    DFrameReader::Limits limits;
    limits.maxTextBytes = 4096;
    limits.maxTailBytes = 65536;
    looper->SetFrameLimits(limits);
    if (looper->Connect("127.0.0.1", port) != 0) {
        delete looper;
        return 0;
    }
    const int server = ::accept(listener, nullptr, nullptr);
    if (server >= 0) {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(server, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        ::shutdown(server, SHUT_WR);
        // The receive thread sees the end and reports it; bounded, as a stuck one is a finding
        // of its own (the close below still ends it).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!looper->ErrorReported() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    looper->Close(false);
    if (server >= 0) ::close(server);
    owner.DispatchQueue();
    if (looper->QueuedIncomingBytes() != 0) std::abort();
    delete looper;
    return 0;
}
