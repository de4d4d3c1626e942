#pragma once
// The program's side of an open collaboration: a network looper that keeps the open song the same
// on every musician's computer. Local notices of riffs, layers, controls and the song player
// become messages to the collaboration server; the server's messages become changes of the local
// riffs, layers and nodes; a synchronisation after joining brings the song's values, layers and
// layer files, and the bridge hands chat and presence messages to its chat node.
//
// What the riffs see of it is its endpoint, a DRiffBridge node below the looper (".bridge.riffs"):
// the riffs post their notices there and read the client id, the connection and the
// synchronising flag from it. The endpoint shares the looper's thread, so every notice and every
// server message is handled on the bridge's message thread, in arrival order.
//
// Files that the server sends are written below the base path (the song's cache folder) only:
// their names must be relative paths of plain leaf names; anything else is refused and logged.
//
// Threads: Handle and everything it calls run on the bridge's message thread (procedure calls
// block it for up to the procedure time-out, a reservation wait for 1 s). FileStreamPosted runs on
// the file thread, RequestBeginSync and PrepareRiffForNet on the caller's (the application's job
// thread); the counters they share are atomics.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/riffs/DRiffBridge.h"
#include "net/DNetworkLooper.h"

namespace quillfen {

class DRiffBay;
class DRiffLayerBay;
class DRiffPlaylist;
class DRiffSwitcher;
class DWavPackStream;

// Hands the server's chat and presence messages (and the client information and the
// synchronisation's end, which clear and refresh a chat view) to the node's targets.
class DChatNode : public DNode {
public:
    explicit DChatNode(const DString& name) : DNode(name, "dchat") {}
    void Handle(DMessagePtr message) override;
};

// Sends a chat line (1160) with the looper's account name as its sender (the tracker client's
// user name when the looper has not logged in).
void SendChatMessage(const DString& text, DNetworkLooper* looper);

// True when a name that a peer sent is a relative path of plain leaf names ("a/b.wv"), and then
// 'out' is that path below 'base' (which must be a non-empty absolute folder ending with "/").
bool CachePathFor(const DString& base, const DString& name, DString& out);

class DCollaborationBridge : public DNetworkLooper {
public:
    // Codes of the riff notices, the server's messages and the synchronisation.
    enum : int32_t {
        kValueChange = 19,
        kPresetApplied = 20,
        kLayerStarted = 2308,
        kLayerAdded = 2309,
        kLayerRemoved = 2310,
        kLayerDropped = 2311,
        kRecorderAddLayer = 2312,
        kRiffDropTake = 2313,
        kRiffMakeRoom = 2314,
        kRiffLayerMessage = 2315,
        kRiffRemoveLayer = 2318,
        kNewRiff = 2560,
        kRiffRemoved = 2564,
        kRiffAdded = 2565,
        kRiffRemovedNotice = 2568,
        kSongPlaylist = 2569,
        kClientInfo = 1140,
        kSongName = 1146,
        kFileListBegin = 1147,
        kFileListEntry = 1148,
        kFileListEnd = 1149,
        kSyncRequest = 1150,
        kSyncEnd = 1151,
        kBatchSize = 1159,
        kChat = 1160,
        kMusicianEntered = 1161,
        kMusicianLeft = 1162,
        kServerChangeCount = 1165,
        kRemoteValue = 1168,
        kRemoteRiffRemoved = 1169,
        kRemoteNewRiff = 1170,
        kRemotePlaylist = 1171,
        kRemoteLayerStarted = 1172,
        kRemoteLayerDropped = 1173,
        kRemoteLayerAdded = 1174,
        kRemoteLayerRemoved = 1175,
        kRemoteLayerMessage = 1176,
        kPushStatus = 1293,
        kPopStatus = 1294,
        kBusyEnds = 1297,
    };
    static constexpr int64_t kReservationWaitMicroseconds = 1'000'000;
    // How long another musician's new riff may take to reach the song player.
    static constexpr int64_t kRiffArrivalMicroseconds = 10'000'000;
    // Downloads open at once: the server sends the files of one synchronisation one after the
    // other and relays the few takes being recorded live; more than this is a peer holding
    // descriptors (the program's saves need some too). At the limit the download idle longest
    // is closed and removed to make room.
    static constexpr size_t kMaxOpenDownloads = 16;
    // A download that receives nothing for this long is closed and removed (its next
    // synchronisation asks for it again): a take streamed while it is recorded sends a chunk at
    // least every few seconds, even of silence.
    static constexpr int64_t kDownloadIdleMicroseconds = 120'000'000;
    // How often the bridge's thread looks for idle downloads when no message wakes it.
    static constexpr int64_t kDownloadCheckMicroseconds = 1'000'000;
    void SetDownloadLimits(size_t maxOpen, int64_t idleMicroseconds) {
        mMaxOpenDownloads.store(maxOpen);
        mDownloadIdle.store(idleMicroseconds);
    }
    // Downloads open now (any thread).
    size_t OpenDownloads() const { return mOpenDownloads.load(); }
    // The program keeps these limits; tests shorten them so that a wait that runs out is quick.
    void SetWaitLimits(int64_t riffArrivalMicroseconds, int64_t reservationMicroseconds) {
        mRiffArrivalWait.store(riffArrivalMicroseconds);
        mReservationWait.store(reservationMicroseconds);
    }
    // Makes a riff for another musician's new riff (the application knows the song's folders
    // and graph); the name is a checked leaf name, the flag tells the tape riff.
    using RiffFactory = std::function<DRiffBay*(const DString& name, bool tape)>;

    explicit DCollaborationBridge(const DString& name = "bridge", DLooper* owner = nullptr);
    ~DCollaborationBridge() override;

    void Handle(DMessagePtr message) override;
    void Loop() override;
    void TargetAdded(DNode* target) override;
    void TargetRemoved(DNode* target) override;
    void Fail(int64_t code) override;
    void Close(bool stopFiles) override;
    void FileStreamPosted() override;

    // What the riffs see: their notices go here (TheRiffBridge, and the session bridge while a
    // collaboration is open).
    DRiffBridge* Endpoint() const { return mEndpoint; }
    DChatNode* Chat() const { return mChat; }
    // Makes this bridge the process's riff bridge (null clears it when it is this one).
    void Install();
    void Uninstall();
    // Opens the collaboration: the session bridge is set and the flag of a new synchronisation.
    void Activate();

    // The song's cache folder, for the transfers and for the riffs (a discarded take inside it is
    // a transfer's file and stays).
    void SetBasePath(const DString& path) {
        DNetworkLooper::SetBasePath(path);
        mEndpoint->SetBasePath(path);
    }

    int64_t ClientId() const { return mEndpoint->ClientId(); }
    bool IsSynchronising() const { return mEndpoint->IsSynchronising(); }
    // A synchronisation that ends forgets which targets heard of it: the next one tells them all.
    void SetSynchronising(bool on);
    void SetSessionInfo(int64_t clientId);
    // Whether this user may add riffs to the collaboration's song (new, copied, imported or mixed
    // riffs). Every member may unless the session was told otherwise; any thread.
    bool MayCreateRiffs() const { return mMayCreateRiffs.load(); }
    void SetMayCreateRiffs(bool on) { mMayCreateRiffs.store(on); }
    // Where nodes are looked up and statuses posted: the application node of the bridge's tree.
    DNode* FindPath(const DString& path);
    DRiffSwitcher* SongPlayer();

    // Bridged riffs.
    bool IsBridged(DRiffBay* riff) const;
    void AddBridgedRiff(DRiffBay* riff);
    void BridgeRiffInstance(DRiffBay* riff, DMessagePtr message);
    void UnbridgeRiffInstance(DRiffBay* riff);
    size_t BridgedRiffCount() const;

    void SetRiffFactory(RiffFactory factory);
    // Another musician's new riff: made, added to the song player and bridged; null when it
    // could not be made.
    DRiffBay* RemoteNewRiff(const DString& creator, const DString& riffName, DMessagePtr message);
    // Until the song player has added the riff, at most kRiffArrivalMicroseconds (or the limit a
    // test set).
    bool WaitForRiffAdded(DRiffSwitcher* player, DRiffBay* riff);

    // Reservations of layer ids.
    bool ReserveLayer(DRiffBay* riff, bool& timedOut);
    void TryReserveLayer(DRiffBay* riff, bool onlyWhenShort);
    void TopUpReservations(DRiffBay* riff);

    // Outgoing changes.
    void PostValueChanges(DMessagePtr message, bool riffLevelOnly);
    void PostNewRiff(DRiffBay* riff);
    void PostRiffRemoved(const DString& riffName);
    void PostSongPlaylist(const DRiffPlaylist& playlist);
    void PostLayerStarted(DRiffBay* riff, int64_t layerId, const DString& path);
    void PostLayerAdded(DRiffBay* riff, DRiffLayerBay* layer, int64_t layerId, const DString& path,
                        int64_t startOffset, const DString& cause);
    void PostLayerDropped(DRiffBay* riff, int64_t layerId, const DString& path);
    void PostLayerRemoved(DRiffBay* riff, int64_t layerId);

    // Synchronisation.
    bool RequestBeginSync(const DString& songName);
    void AnnounceLocalFiles();
    void FinishSync();

    // Converts the layer files of a riff folder for upload and counts them for the upload
    // progress.
    void PrepareRiffForNet(const DString& folder);
    // Makes the writer of a layer's upload copy (a mono lossy WavPack file at 'target'); null
    // restores the program's. A test gives one whose output does not verify.
    using UploadWriterFactory =
        std::function<std::unique_ptr<DWavPackStream>(const DString& target)>;
    void SetUploadWriterFactory(UploadWriterFactory factory);
    int64_t UploadTotal() const { return mUploadTotal.load(); }
    int64_t UploadsDone() const { return mUploadsDone.load(); }

    // Filters of what travels.
    static bool NoticePathShared(const DString& path);
    static bool ValueKeyShared(const DString& key);
    static bool RemotePathAccepted(const DString& path);

private:
    friend class DBridgeEndpoint;
    void HandleLocalNotice(DMessagePtr message);
    void HandleNetworkMessage(DMessagePtr message);
    bool IsOwn(const DMessage& message) const;
    void SendNet(DMessagePtr message) { PostNetMessage(std::move(message)); }
    void PostToApplicationNode(DMessagePtr message);
    void PostStatus(const DString& text, int64_t pauseMicroseconds = 0);
    void SendToBridgeTargets(const char* value);
    // Posts "begin_sync" to a target that has not had it in this synchronisation.
    void TellOfSync(DNode* target);

    void ApplyRemoteChange(DMessagePtr message);
    void CountSyncProgress();
    void RemoteRemoveRiff(DMessagePtr message);
    void RemoteLayerStarted(int64_t clientId, const DString& creator, const DString& riffPath,
                            int64_t layerId, DMessagePtr message);
    void RemoteLayerAdded(const DString& riffPath, DMessagePtr message);
    void PostToRiff(const DString& riffPath, DMessagePtr message, bool toRecorder);
    // Whether the file of a layer addition is here to open: at its cache path, or by its name in
    // the riff's layer folder, where the recorder also looks.
    static bool LayerFileHere(DRiffBay& riff, const DMessage& addition, const DString& local);
    DRiffBay* RiffAt(const DString& riffPath);

    void FileBegins(const DMessage& message);
    void FileChunk(DMessage& message);
    void FileEnds(const DMessage& message);
    void AddDownloadProgress(int64_t bytes);
    void DownloadFinished(const DString& name);
    void CloseDownloads();
    // Closes and removes one download and what waits for it.
    void DropDownload(const DString& name, const char* why);
    void ExpireIdleDownloads();

    DRiffBridge* mEndpoint;
    DChatNode* mChat;
    std::vector<DRiffBay*> mBridged;  // under the looper lock

    struct Pending {
        DString riffPath;
        int64_t layerId = 0;
    };
    // The bridge's thread only.
    struct Download {
        std::unique_ptr<DStream> stream;
        int64_t lastActive = 0;  // MicrosecondClock of its begin or latest chunk
    };
    std::map<DString, Download> mDownloads;
    std::atomic<size_t> mOpenDownloads{0};
    std::atomic<size_t> mMaxOpenDownloads{kMaxOpenDownloads};
    std::atomic<int64_t> mDownloadIdle{kDownloadIdleMicroseconds};
    std::map<DString, Pending> mPending;
    // Layer additions that name a file still arriving, by its local path: the recorder gets them
    // once the file is whole, never a layer made of half a take.
    std::map<DString, std::vector<DMessagePtr>> mHeldLayers;
    bool mBatch = false;
    int64_t mBatchReceived = 0;
    int64_t mBatchExpected = 0;
    std::vector<DString> mAnnounced;
    std::mutex mSyncBaseLock;
    DString mSyncBase;  // the cache folder the running synchronisation began in
    int64_t mServerChangeCount = 0;
    int64_t mChangesReceived = 0;

    std::mutex mFactoryLock;  // both factories
    RiffFactory mRiffFactory;
    UploadWriterFactory mUploadWriterFactory;

    // The targets that heard "begin_sync" in the running synchronisation: a target added while
    // RequestBeginSync tells the others is reached from both sides and must hear it once.
    std::mutex mSyncNoticeLock;
    std::vector<DNode*> mToldOfSync;

    std::atomic<int64_t> mRiffArrivalWait{kRiffArrivalMicroseconds};
    std::atomic<int64_t> mReservationWait{kReservationWaitMicroseconds};

    std::atomic<int64_t> mUploadTotal{0};
    std::atomic<bool> mMayCreateRiffs{true};
    std::atomic<int64_t> mUploadsDone{0};
};

}  // namespace quillfen
