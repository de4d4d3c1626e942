// One musician's side of the collaboration in a process of its own: a riff bridge under an
// application node, connected to the collaboration server at 127.0.0.1 and the port given. The
// test that starts it reads its lines and writes its orders, one line each:
//
//   BridgeProcess PORT NAME CACHE-FOLDER
//   -> "connected"                   once the connection is up
//   -> "joined ID"                   once the server's client information and synchronisation
//                                    end came in
//   <- "chat TEXT"                   sends TEXT as a chat line
//   -> "chat CREATOR: TEXT"          for every chat line that arrives
//   <- "quietchat"                   from now on chat lines are counted, not said
//   <- "state"                       -> "state CHATS OPEN-DOWNLOADS": the chat lines counted
//                                    and the downloads the bridge holds open
//   <- "upload PATH"                 sends the file at PATH (below the cache folder) to the server
//   <- "quit" (or the end of input)  ends the process
//
// Each wait is bounded; a side that cannot go on says "failed WHY" and exits with 1.

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/DException.h"
#include "core/DLooper.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "platform/Socket.h"

using namespace quillfen;

namespace {

std::mutex gOutLock;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> guard(gOutLock);
    std::cout << line << std::endl;
}

// The application's place: whatever the bridge posts is taken at once and dropped.
class ProcessApplication : public DLooper {
public:
    ProcessApplication() : DLooper("app") {}
    void Handle(DMessagePtr) override {}
};

// The chat view's place: every chat line is said on the output, or only counted.
class ProcessChat : public DNode {
public:
    ProcessChat() : DNode("chatview") {}
    std::atomic<bool> quiet{false};
    std::atomic<int64_t> count{0};
    void Handle(DMessagePtr message) override {
        if (!message || message->What() != DCollaborationBridge::kChat) return;
        ++count;
        if (quiet.load()) return;
        DString text, creator;
        message->FindString("message", text);
        message->FindString("creator", creator);
        Say("chat " + std::string(creator) + ": " + std::string(text));
    }
};

template <typename Ready>
bool WithinSeconds(int seconds, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: BridgeProcess PORT NAME CACHE-FOLDER\n";
        return 2;
    }
    // This side talks to the machine itself only.
    platform::RestrictToLoopback(true);
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    TheTrackerClient()->SetUserName(argv[2]);
    ProcessApplication app;
    ProcessChat chat;
    auto* bridge = new DCollaborationBridge("bridge");
    app.AddChild(bridge);
    bridge->SetApplicationNode(&app);
    bridge->SetBasePath(argv[3]);
    bridge->Chat()->AddTarget(&chat);
    bridge->Run();
    int result = 0;
    if (bridge->Connect("127.0.0.1", port) != 0) {
        Say("failed connect");
        result = 1;
    } else {
        bridge->Activate();
        Say("connected");
        if (!WithinSeconds(10,
                           [&] { return bridge->ClientId() != 0 && !bridge->IsSynchronising(); })) {
            Say("failed join");
            result = 1;
        } else {
            Say("joined " + std::to_string(bridge->ClientId()));
            std::string line;
            while (std::getline(std::cin, line) && line != "quit") {
                if (line.rfind("chat ", 0) == 0) {
                    SendChatMessage(line.substr(5), bridge);
                } else if (line == "quietchat") {
                    chat.quiet.store(true);
                } else if (line == "state") {
                    Say("state " + std::to_string(chat.count.load()) + " " +
                        std::to_string(bridge->OpenDownloads()));
                } else if (line.rfind("upload ", 0) == 0) {
                    try {
                        bridge->PostFile(line.substr(7), nullptr);
                    } catch (const DException&) {
                        Say("failed upload");
                    }
                }
            }
        }
    }
    bridge->Chat()->RemoveTarget(&chat);
    delete bridge;
    return result;
}
