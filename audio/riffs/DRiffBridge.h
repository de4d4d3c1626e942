#pragma once
// What the riffs and the recorder see of the collaboration subsystem's riff bridge: the
// process-wide bridge (none until the application makes one), its session client id, its
// synchronising flag, its network connection and the folder prefix that its file transfers use,
// and the logged-in user name of the tracker client. The collaboration subsystem derives the real
// bridge from this class and installs it; until then these answer "no bridge".

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "core/DNode.h"

namespace quillfen {

class DRiffBridge : public DNode {
public:
    // Codes the bridge sends to a riff's recorder.
    enum : int32_t { kLayerFileReceived = 1143, kRecorderAddLayer = 2312 };

    explicit DRiffBridge(const DString& name = "riffbridge") : DNode(name, "DRiffBridge") {}

    int64_t ClientId() const { return mClientId.load(); }
    void SetClientId(int64_t id) { mClientId.store(id); }
    // Set while the connection is new or a song synchronisation runs.
    bool IsSynchronising() const { return mSynchronising.load(); }
    void SetSynchronising(bool on) { mSynchronising.store(on); }
    // The network looper's state.
    bool IsConnected() const { return mConnected.load(); }
    void SetConnected(bool on) { mConnected.store(on); }
    // The local folder prefix removed from the names of files that the bridge sends.
    DString BasePath() const;
    void SetBasePath(const DString& path);

private:
    std::atomic<int64_t> mClientId{-1};
    std::atomic<bool> mSynchronising{false};
    std::atomic<bool> mConnected{false};
    mutable DLock mBaseLock{"bridgebase"};
    DString mBasePath;
};

// The process-wide riff bridge, or null.
DRiffBridge* TheRiffBridge();
void SetTheRiffBridge(DRiffBridge* bridge);
// Held shared by a thread that follows the process-wide bridge to its owners (a window's timer),
// and alone by the thread that takes the bridge out before it goes: once that thread has it, no
// other still stands on the bridge, and none reaches it again.
std::shared_mutex& RiffBridgeLifeLock();
// This client's session id; -1 without a bridge or session.
int64_t BridgeClientId();
// The tracker client's logged-in user name; empty when nobody is logged in.
DString LoggedInUserName();
void SetLoggedInUserName(const DString& name);

}  // namespace quillfen
