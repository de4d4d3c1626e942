// The load exchange of the collaboration connection, shared by the test and the benchmark: the
// client and the test peer each send a run of numbered frames of mixed text and tail sizes,
// while a thread makes procedure calls and a file crosses; every frame must arrive once, in
// order and intact, every call must get its own reply and the file must arrive whole.

#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "net/DNetworkLooper.h"
#include "net/tests/TestPeer.h"

namespace quillfen {
namespace nettest {

constexpr int32_t kLoadCode = 3000;

// Frame i's tail and text filler: sizes cycle through the small, the odd and the chunk-sized.
inline size_t LoadTailSize(uint64_t i) {
    static const size_t kSizes[] = {0, 1, 17, 128, 129, 1000, 4096, 8191, 3, 64};
    return kSizes[i % 10];
}
inline std::string LoadTail(uint64_t i) {
    std::string tail(LoadTailSize(i), '\0');
    for (size_t k = 0; k < tail.size(); ++k) tail[k] = static_cast<char>((i * 31 + k * 7) & 0xFF);
    return tail;
}
inline std::string LoadFiller(uint64_t i) {
    return std::string(i % 300, 'f') + (i % 3 == 0 ? "$" : "");
}

// Receives the peer's load frames on the client (on its receive thread) and checks each.
class LoadOwner : public DLooper {
public:
    LoadOwner() : DLooper("loadowner") {}
    void Handle(DMessagePtr message) override {
        if (message->What() != kLoadCode) return;
        int64_t seq = -1;
        message->FindInt64Item("seq", seq);
        DString filler;
        message->FindStringItem("filler", filler);
        const std::string expected = LoadTail(static_cast<uint64_t>(seq));
        DByteBuffer bytes = FindFrameBytes(*message);
        const bool tailOk = expected.empty()
                                ? !bytes
                                : bytes && std::string(bytes->begin(), bytes->end()) == expected;
        if (seq != mNext.load() || !tailOk || filler != LoadFiller(static_cast<uint64_t>(seq)))
            ++mBad;
        mNext.store(seq + 1);
    }
    int64_t Next() const { return mNext.load(); }
    int64_t Bad() const { return mBad.load(); }

private:
    std::atomic<int64_t> mNext{0};
    std::atomic<int64_t> mBad{0};
};

struct LoadResult {
    int64_t clientToPeer = 0;  // load frames the peer got in order and intact
    int64_t peerToClient = 0;
    int64_t bad = 0;  // frames lost, reordered or damaged, either way
    int calls = 0;    // calls answered with their own reply
    bool fileWhole = false;
    double seconds = 0.0;
};

inline LoadResult RunLoadExchange(int64_t frames, int calls, size_t fileBytes) {
    LoadResult result;
    peer::Server server;
    server.SetRecording(false);
    std::atomic<int64_t> peerNext{0}, peerBad{0};
    std::atomic<bool> fileEnded{false};
    server.SetChecksumOnly(true);
    server.SetHook([&](peer::Connection&, const peer::Frame& f) {
        if (f.What() == kLoadCode) {
            const int64_t seq = f.Int("seq", -1);
            if (seq != peerNext.load() || f.tail != LoadTail(static_cast<uint64_t>(seq)) ||
                f.Str("filler") != LoadFiller(static_cast<uint64_t>(seq)))
                ++peerBad;
            peerNext.store(seq + 1);
        } else if (f.What() == 1143) {
            fileEnded = true;
        }
        return true;
    });

    char name[] = "/tmp/lm_netload_XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    std::string fileData(fileBytes, '\0');
    for (size_t k = 0; k < fileBytes; ++k) fileData[k] = static_cast<char>((k * 2654435761u) >> 13);
    std::ofstream(name, std::ios::binary) << fileData;

    LoadOwner owner;
    DNetworkLooper looper("loadnet", &owner);
    looper.Run();
    const auto start = std::chrono::steady_clock::now();
    if (looper.Connect("127.0.0.1", server.Port()) != 0) return result;
    peer::Connection* peerEnd = server.Latest();

    std::thread caller([&] {
        for (int c = 0; c < calls; ++c) {
            auto request = DMessage::Make(1152);
            request->AddInt64("n", c);
            DMessagePtr reply = looper.CallProcedure("echo" + DString(std::to_string(c)), request);
            DString procedure;
            if (reply && reply->FindStringItem("procedure", procedure) &&
                procedure == "echo" + DString(std::to_string(c)))
                ++result.calls;
        }
    });
    std::thread peerWriter([&] {
        for (int64_t i = 0; i < frames; ++i) {
            peer::Frame f = peer::Make(kLoadCode);
            f.Set("seq", i).Set("filler", LoadFiller(static_cast<uint64_t>(i)));
            f.tail = LoadTail(static_cast<uint64_t>(i));
            if (!peerEnd->Send(f)) break;
        }
    });
    looper.PostFile(name, nullptr);
    for (int64_t i = 0; i < frames; ++i) {
        auto m = DMessage::Make(kLoadCode);
        m->AddInt64("seq", i);
        m->AddString("filler", LoadFiller(static_cast<uint64_t>(i)));
        const std::string tail = LoadTail(static_cast<uint64_t>(i));
        if (!tail.empty())
            AddFrameBytes(*m, std::make_shared<std::vector<char>>(tail.begin(), tail.end()));
        looper.PostNetMessage(m);
    }
    peerWriter.join();
    caller.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((peerNext.load() < frames || owner.Next() < frames || !fileEnded.load()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.clientToPeer = peerNext.load();
    result.peerToClient = owner.Next();
    result.bad = peerBad.load() + owner.Bad();
    result.fileWhole = fileEnded.load() && server.ChunkBytes() == fileBytes &&
                       server.ChunkChecksum() == peer::Checksum(fileData);
    looper.Close(false);
    std::remove(name);
    return result;
}

}  // namespace nettest
}  // namespace quillfen
