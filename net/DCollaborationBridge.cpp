/*
 * Keeps a shared song in step between the local riffs and a collaboration server: local notices go
 * out as network messages, and received messages change the local nodes. Both kinds reach the
 * bridge's Handle, which tells them apart by a tag; the riffs' notices come through an endpoint
 * that is registered globally as the riff and session bridge. A synchronisation begins by listing
 * the local layer files to the server and ends with the sync-end message, which tops up
 * reservations and deletes stale files. Received files are downloads keyed by local path, and a
 * layer addition waits until its file is whole. The download maps have no lock and belong to the
 * bridge's thread, while the bridged riffs, sync notices, sync base path and riff factory are
 * locked.
 */
#include "net/DCollaborationBridge.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "audio/graph/DSessionBridge.h"
#include "audio/riffs/DLayerFile.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DLockGuard.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DThread.h"
#include "core/DTime.h"
#include "net/DCollaborationTrackerClient.h"
#include "net/DFrame.h"

namespace quillfen {

namespace {

// An item under this name marks a message as received from the network. Handle takes anything
// without it for a local notice, which may be sent out again.
constexpr char kReceivedTag[] = ".app.network.message.tag";
// Wakes the bridge's thread after a close from another thread, which finds the connection gone
// and closes the downloads.
constexpr int32_t kDownloadsClosing = 0x444c4353;
// Where SongPlayer looks in the node tree. It lies outside the riff prefixes that
// RemotePathAccepted lets through, so a remote value cannot name this node.
constexpr char kSongPlayerPath[] = ".app.lb.rs";

// The format must take exactly one double. snprintf cuts the text at 63 characters instead of
// running over the buffer; "%2.0f%%" with 7.0 gives " 7%".
DString Formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return DString(text);
}

bool EndsWithAny(const DString& text, std::initializer_list<const char*> endings) {
    for (const char* ending : endings)
        if (text.EndsWith(ending)) return true;
    return false;
}

bool ContainsAny(const DString& text, std::initializer_list<const char*> parts) {
    for (const char* part : parts)
        if (text.find(part) != DString::npos) return true;
    return false;
}

// The entry itself, not what it leads to.
bool IsLink(const DString& path) {
    // The overload with an error code does not throw. A missing path simply has another type, so
    // the answer for it is false and the caller may go on to create it.
    std::error_code error;
    return std::filesystem::symlink_status(path.CStr(), error).type() ==
           std::filesystem::file_type::symlink;
}

// PostValueChanges uses the number of pieces between the dots to judge how deep a key lies.
size_t PieceCount(const DString& key) {
    DStringList pieces;
    key.Tokenize('.', pieces);
    return pieces.size();
}

}  // namespace

// The riffs' view of the bridge: it lives on the bridge's looper and hands every notice over.
class DBridgeEndpoint : public DRiffBridge {
public:
    explicit DBridgeEndpoint(DCollaborationBridge* bridge)
        : DRiffBridge("riffs"), mBridge(bridge) {}
    void Handle(DMessagePtr message) override { mBridge->Handle(std::move(message)); }

private:
    // Not owned. The bridge creates this endpoint and deletes it in its own destructor, so the
    // pointer stays valid for the endpoint's whole life.
    DCollaborationBridge* mBridge;
};

// ---------------------------------------------------------------------------------------------
// Chat

void DChatNode::Handle(DMessagePtr message) {
    if (!message) return;
    switch (message->What()) {
        // These codes are passed unchanged to whoever listens to the chat node; any other code
        // gets the plain node handling.
        case 1140:
        case 1151:
        case 1160:
        case 1161:
        case 1162:
        case 1164:
            SendToTargets(message);
            return;
        default:
            DNode::Handle(std::move(message));
    }
}

// Queues a chat line under the looper's user name. A null looper or an empty text sends nothing.
void SendChatMessage(const DString& text, DNetworkLooper* looper) {
    if (!looper || text.empty()) return;
    DString creator = looper->UserName();
    // The tracker client's user name stands in when the looper has none, so the line still carries
    // an author where one is known.
    if (creator.empty()) creator = TheTrackerClient()->UserName();
    auto message = DMessage::Make(DCollaborationBridge::kChat);
    message->AddString("message", text);
    message->AddString("creator", creator);
    looper->PostNetMessage(message);
}

// ---------------------------------------------------------------------------------------------
// Names from the network

bool CachePathFor(const DString& base, const DString& name, DString& out) {
    // Cleared first, so a refusal leaves an empty path behind and never one from an earlier call.
    out.Clear();
    // The base must be absolute, end in a slash and be more than the root: "/cache/" is accepted,
    // "/cache" and "/" are not. The name is appended directly at the end, so a missing slash would
    // melt the two together.
    if (base.size() < 2 || base[0] != '/' || !base.EndsWith("/")) return false;
    if (name.empty() || name[0] == '/') return false;
    // Read as unsigned, so the bytes of non-ASCII characters count as 128 and above and pass; as
    // signed values they would look smaller than a space and be refused.
    for (unsigned char c : name)
        if (c < ' ' || c == 127) return false;
    DStringList pieces;
    name.Tokenize('/', pieces);
    if (pieces.empty()) return false;
    // Doubled or trailing separators mean a name that was not built as a relative path.
    DString joined;
    for (const DString& piece : pieces) {
        // One bad piece refuses the whole name, since each folder on the way matters as much as
        // the file at its end.
        if (!IsSafeLeafName(piece)) return false;
        joined += joined.empty() ? piece : "/" + piece;
    }
    if (joined != name) return false;
    // With the base "/cache/" and the name "riff1/take.wv" the result is "/cache/riff1/take.wv".
    // Downloads, held layers and announced files all use this form as their key, so they can be
    // compared as plain text.
    out = base + joined;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Construction and routing

DCollaborationBridge::DCollaborationBridge(const DString& name, DLooper* owner)
    : DNetworkLooper(name, owner) {
    // Both children join the bridge's node tree here, but the bridge keeps ownership and deletes
    // them itself in the destructor.
    mEndpoint = new DBridgeEndpoint(this);
    AddChild(mEndpoint);
    mChat = new DChatNode("chat");
    AddChild(mChat);
}

// The order matters. The global pointers go first, so nobody finds the endpoint any more; then the
// thread is stopped, so nothing else touches the download maps; only then are the connection, the
// files and the children taken down.
DCollaborationBridge::~DCollaborationBridge() {
    Uninstall();
    // On the bridge's own thread the wait would be for itself and never end, so it is left out
    // there.
    if (!IsLooperThread()) {
        Quit(true);
        WaitForThread(INT64_MAX);
    }
    Close(true);
    // Close only closes the downloads itself on the looper thread, and its wake-up message needs a
    // running looper. After the thread has ended this call does the work.
    CloseDownloads();
    for (DNode* child : std::initializer_list<DNode*>{mEndpoint, mChat}) {
        // Each child is condemned and taken out of the tree before it is deleted, so the tree
        // keeps no pointer to freed memory.
        child->Condemn(false);
        RemoveChild(child);
        delete child;
    }
}

void DCollaborationBridge::Install() { SetTheRiffBridge(mEndpoint); }

// Clears a global pointer only while it still names this endpoint, so a bridge installed later
// keeps its place when an older one goes.
void DCollaborationBridge::Uninstall() {
    if (TheRiffBridge() == mEndpoint) SetTheRiffBridge(nullptr);
    if (TheSessionBridge() == mEndpoint) SetTheSessionBridge(nullptr);
}

// The synchronising and connected states are set before the endpoint is published, so whoever
// finds it through TheSessionBridge sees them already in place.
void DCollaborationBridge::Activate() {
    SetSynchronising(true);
    mEndpoint->SetConnected(IsConnected());
    SetTheSessionBridge(mEndpoint);
}

// An id of -1 stands for no session: Close sets it, and so does client information that arrives
// without an id.
void DCollaborationBridge::SetSessionInfo(int64_t clientId) { mEndpoint->SetClientId(clientId); }

// Returns null both for an empty path and for one that leads to no node, so callers need a single
// check.
DNode* DCollaborationBridge::FindPath(const DString& path) {
    DNode* node = nullptr;
    if (path.empty() || !FindNode(path, node)) return nullptr;
    return node;
}

// A dynamic_cast of null gives null, so a missing node and a node of another type look the same to
// the callers. RiffAt works likewise.
DRiffSwitcher* DCollaborationBridge::SongPlayer() {
    return dynamic_cast<DRiffSwitcher*>(FindPath(kSongPlayerPath));
}

DRiffBay* DCollaborationBridge::RiffAt(const DString& riffPath) {
    return dynamic_cast<DRiffBay*>(FindPath(riffPath));
}

void DCollaborationBridge::PostToApplicationNode(DMessagePtr message) {
    Deliver(ApplicationNode(), std::move(message));
}

// The pause comes before the post and blocks the calling thread. It is given in microseconds and
// divided for Sleep: 5000 becomes Sleep(5), and anything below 1000 becomes Sleep(0).
void DCollaborationBridge::PostStatus(const DString& text, int64_t pauseMicroseconds) {
    auto message = DMessage::Make(kPushStatus);
    message->AddString("status", text);
    if (pauseMicroseconds > 0) DThread::Sleep(pauseMicroseconds / 1000);
    PostToApplicationNode(message);
}

// The value is filed under the bridge's own path, the same key that TellOfSync uses for
// "begin_sync", so a target reads the start and the end of a synchronisation in one place.
void DCollaborationBridge::SendToBridgeTargets(const char* value) {
    auto message = DMessage::Make(kValueMessage);
    message->AddString(Path(), value);
    SendToTargets(message);
}

void DCollaborationBridge::TellOfSync(DNode* target) {
    if (!target) return;
    {
        std::lock_guard<std::mutex> guard(mSyncNoticeLock);
        // The check and the entry in the list share one lock. Otherwise TargetAdded and
        // RequestBeginSync, running on two threads, could both find the target missing and tell it
        // twice.
        if (!IsSynchronising() ||
            std::find(mToldOfSync.begin(), mToldOfSync.end(), target) != mToldOfSync.end())
            return;
        mToldOfSync.push_back(target);
    }
    // Posted outside the lock, which then never waits on a looper's queue or tree lock.
    auto message = DMessage::Make(kValueMessage);
    message->AddString(Path(), "begin_sync");
    PostMessage(target, message);
}

// The base class registers the target first. TellOfSync then does nothing unless a synchronisation
// is running and this target has not heard of it.
void DCollaborationBridge::TargetAdded(DNode* target) {
    DNetworkLooper::TargetAdded(target);
    TellOfSync(target);
}

void DCollaborationBridge::TargetRemoved(DNode* target) {
    DNetworkLooper::TargetRemoved(target);
    // Another node made at the same address later is a new target that has heard nothing.
    std::lock_guard<std::mutex> guard(mSyncNoticeLock);
    mToldOfSync.erase(std::remove(mToldOfSync.begin(), mToldOfSync.end(), target),
                      mToldOfSync.end());
}

// The flag and the list of told targets change under one lock. Switching on keeps the list, so
// Activate followed by RequestBeginSync tells a target once; switching off empties it, so the next
// synchronisation is announced to everyone again.
void DCollaborationBridge::SetSynchronising(bool on) {
    std::lock_guard<std::mutex> guard(mSyncNoticeLock);
    mEndpoint->SetSynchronising(on);
    if (!on) mToldOfSync.clear();
}

// A failure ends a synchronisation without going through FinishSync, so no layer file is deleted
// on the strength of a half-received list.
void DCollaborationBridge::Fail(int64_t code) {
    DNetworkLooper::Fail(code);
    SetSynchronising(false);
    // The downloads belong to this thread; a failure reported elsewhere leaves them to the next
    // message, which finds the connection gone.
    if (IsLooperThread()) CloseDownloads();
}

// The session id, the global pointer and the connected state are withdrawn before the base class
// closes the connection, so the riffs stop seeing a live session while it is being taken down.
void DCollaborationBridge::Close(bool stopFiles) {
    SetSessionInfo(-1);
    if (TheSessionBridge() == mEndpoint) SetTheSessionBridge(nullptr);
    mEndpoint->SetConnected(false);
    DNetworkLooper::Close(stopFiles);
    SetSynchronising(false);
    // The downloads belong to the bridge's thread: closed there at once, or by the next message
    // it handles, which finds the connection gone (this wakes it with one).
    if (IsLooperThread())
        CloseDownloads();
    else if (mOpenDownloads.load() != 0 && IsRunning())
        PostMessage(this, DMessage::Make(kDownloadsClosing));
}

// A notice without a client id was made here: it reached this bridge's own endpoint.
bool DCollaborationBridge::IsOwn(const DMessage& message) const {
    int64_t client = 0;
    return !message.FindInt64("clientid", client) || client == ClientId();
}

void DCollaborationBridge::Handle(DMessagePtr message) {
    if (!message) return;
    // Taken up: what the bridge hands on (chat lines to a view) no longer holds the receive
    // thread back.
    TakeUpIncoming(*message);
    // Refreshed with every message, so the endpoint also learns of a connection that came or went
    // without Activate or Close.
    mEndpoint->SetConnected(IsConnected());
    // Failure reports are handled before the connection test below, which would drop them in just
    // the state they are meant to report.
    if (message->What() == kReportFailureMessage) {
        DNetworkLooper::Handle(std::move(message));
        return;
    }
    if (!IsConnected() || ErrorReported()) {
        // A connection that ended in the middle of a download leaves no open file behind.
        if (!mDownloads.empty()) CloseDownloads();
        return;
    }
    // This message only had to wake the thread. If it gets this far the connection is up, and open
    // downloads are to be left alone.
    if (message->What() == kDownloadsClosing) return;
    if (message->HasItem(kReceivedTag)) {
        HandleNetworkMessage(std::move(message));
        return;
    }
    HandleLocalNotice(std::move(message));
}

// ---------------------------------------------------------------------------------------------
// Bridged riffs

bool DCollaborationBridge::IsBridged(DRiffBay* riff) const {
    // A tape riff counts as bridged without being in the list, so UnbridgeRiffInstance does not
    // change the answer for it. The riff is asked before the list is searched, so the pointer must
    // still be valid.
    if (!riff) return false;
    if (riff->IsTapeRiff()) return true;
    DLockGuard guard(GetLock());
    return std::find(mBridged.begin(), mBridged.end(), riff) != mBridged.end();
}

size_t DCollaborationBridge::BridgedRiffCount() const {
    DLockGuard guard(GetLock());
    return mBridged.size();
}

// Adding a riff twice leaves one entry. That matters because a riff from the network is added both
// by RemoteNewRiff and by the song player's notice that it has arrived.
void DCollaborationBridge::AddBridgedRiff(DRiffBay* riff) {
    if (!riff) {
        Log("ERROR BRIDGING RIFF INSTANCE NULL\n");
        return;
    }
    DLockGuard guard(GetLock());
    if (std::find(mBridged.begin(), mBridged.end(), riff) == mBridged.end())
        mBridged.push_back(riff);
}

void DCollaborationBridge::UnbridgeRiffInstance(DRiffBay* riff) {
    if (!riff) {
        Log("ERROR UNBRIDGING RIFF INSTANCE NULL\n");
        return;
    }
    DLockGuard guard(GetLock());
    mBridged.erase(std::remove(mBridged.begin(), mBridged.end(), riff), mBridged.end());
}

// Makes the riff part of the shared song and, if it is this client's own, announces it. Another
// musician's riff only gets its reserve of layer ids, and during a synchronisation nothing is
// announced or reserved.
void DCollaborationBridge::BridgeRiffInstance(DRiffBay* riff, DMessagePtr message) {
    if (!riff) return;
    // The default owner, which stays in force when there is no message or the message carries no
    // client id.
    int64_t owner = BridgeClientId();
    if (message) message->FindInt64("clientid", owner);
    AddBridgedRiff(riff);
    if (owner != ClientId()) {
        if (!IsSynchronising()) TopUpReservations(riff);
        return;
    }
    if (IsSynchronising()) return;
    PostNewRiff(riff);
    if (!message) return;
    DRiffRecorderBay* recorder = riff->RecorderBay();
    const int32_t slots = recorder ? recorder->SlotCount() : 0;
    int32_t layers = 0;
    DString value;
    // Each layer the message describes, under keys such as the riff path followed by
    // ".recorder.layer0", takes one reservation. The keys are looked up slot by slot, so gaps
    // between them do no harm.
    for (int32_t i = 0; i < slots; ++i) {
        if (message->FindString(riff->Path() + ".recorder.layer" + DString(std::to_string(i)),
                                value)) {
            ++layers;
            TryReserveLayer(riff, false);
        }
    }
    // With 8 slots, 6 layers still lead to a top-up and 7 do not. Without a recorder the slot
    // count is 0 and the condition is false.
    if (layers < slots - 1) TopUpReservations(riff);
    // The message is reused for the riff's values. PostValueChanges copies its code to every
    // message it sends, so the code has to be set before that call.
    message->SetWhat(kValueMessage);
    if (!message->FindString(riff->Path() + ".title", value))
        message->AddString(riff->Path() + ".title", riff->Title());
    PostValueChanges(message, true);
}

// ---------------------------------------------------------------------------------------------
// Reservations

bool DCollaborationBridge::ReserveLayer(DRiffBay* riff, bool& timedOut) {
    // Fetches one layer id from the server and stores it in the recorder. timedOut becomes true
    // only when the recorder's reservation could not be had in time, which lets callers retry that
    // case and not a refusal.
    timedOut = false;
    if (!IsBridged(riff) || !IsConnected() || ErrorReported()) return false;
    DRiffRecorderBay* recorder = riff->RecorderBay();
    if (!recorder) return false;
    if (!recorder->IsReserved()) recorder->SetReservationEnabled(true);
    if (!recorder->WaitForReservation(mReservationWait.load())) {
        timedOut = true;
        return false;
    }
    auto request = DMessage::Make(kProcedureMessage);
    request->AddString("riffname", riff->Name());
    DMessagePtr reply = CallProcedure("reservelayer", request);
    int64_t id = 0;
    // The riff may have been unbridged while the call waited for its reply, so it is checked again
    // before the id is accepted.
    const bool reserved = reply && IsBridged(riff) && reply->FindInt64("layerid", id);
    if (reserved) recorder->AddReservedLayer(id);
    // Pairs with the successful wait above and runs whether or not an id came back, so that a
    // failed request does not block the next one.
    recorder->ReleaseReservation();
    return reserved;
}

// Makes one attempt and a second only after a timeout. With onlyWhenShort set, a recorder that
// already has two pending layers is left as it is.
void DCollaborationBridge::TryReserveLayer(DRiffBay* riff, bool onlyWhenShort) {
    if (!IsBridged(riff) || !IsConnected() || ErrorReported()) return;
    DRiffRecorderBay* recorder = riff->RecorderBay();
    if (!recorder || (onlyWhenShort && recorder->PendingLayerCount() >= 2)) return;
    bool timedOut = false;
    if (!ReserveLayer(riff, timedOut) && timedOut && IsBridged(riff)) ReserveLayer(riff, timedOut);
}

void DCollaborationBridge::TopUpReservations(DRiffBay* riff) {
    if (!IsBridged(riff) || !IsConnected() || ErrorReported()) return;
    DRiffRecorderBay* recorder = riff->RecorderBay();
    if (!recorder) return;
    // Two passes, each gaining at most one id, aim at two pending layers. The conditions are
    // tested again in each pass because the riff, the connection or the count may have changed
    // during the call before.
    for (int pass = 0; pass < 2; ++pass) {
        if (!IsBridged(riff) || !IsConnected() || ErrorReported() ||
            recorder->PendingLayerCount() >= 2)
            continue;
        bool timedOut = false;
        if (!ReserveLayer(riff, timedOut) && timedOut) ReserveLayer(riff, timedOut);
    }
}

// ---------------------------------------------------------------------------------------------
// Outgoing changes

bool DCollaborationBridge::NoticePathShared(const DString& path) {
    // The endings refuse only paths that stop there, while the parts refuse a path wherever they
    // occur: ".app.lb.riff1.fxedit.size" is kept back along with everything else below it.
    return !EndsWithAny(path, {".effectpresets", ".backuppresets"}) &&
           !ContainsAny(path, {".fourrex", ".rewire", ".fxedit", ".meter"});
}

bool DCollaborationBridge::ValueKeyShared(const DString& key) {
    // Narrower than NoticePathShared in wanting a riff prefix, but wider in letting ".fxedit" and
    // ".meter" through. PostValueChanges drops ".fxedit" keys itself, and only for strings.
    return (key.StartsWith(".app.lb.riff") || key.StartsWith(".app.lb.TAPERIFF")) &&
           !EndsWithAny(key, {".effectpresets", ".backuppresets"}) &&
           !ContainsAny(key, {".fourrex", ".rewire"});
}

bool DCollaborationBridge::RemotePathAccepted(const DString& path) {
    // The strictest of the three filters, since the path comes from a peer: it needs a riff prefix
    // and must also pass every exclusion that holds for local notices.
    return (path.StartsWith(".app.lb.riff") || path.StartsWith(".app.lb.TAPERIFF")) &&
           NoticePathShared(path);
}

// Sends a change made here on to the server. A case that breaks goes on to the reservation top-up
// at the end, one that returns skips it. The test for own notices keeps a change that came from
// another musician from being sent back.
void DCollaborationBridge::HandleLocalNotice(DMessagePtr message) {
    const int32_t what = message->What();
    const bool own = IsOwn(*message);
    DRiffBay* riff = nullptr;
    message->FindRiffBay("riff", riff);
    // Turns the notice itself into the outgoing message, so everything in it goes along. It has to
    // be the last use of the message in a case.
    auto sendValueNotice = [&] {
        DString path;
        if (!IsSynchronising() && own && message->FindString("path", path) &&
            NoticePathShared(path)) {
            message->SetWhat(kValueMessage);
            SendNet(message);
        }
    };
    DString path;
    // The id stays 0 and the path empty when the notice lacks them.
    int64_t layerId = 0;
    message->FindInt64("layerid", layerId);
    message->FindString("rifflayerpath", path);
    switch (what) {
        // These codes end here: they are neither sent nor passed on to the base class.
        case kValueMessage:
        case kEditEndedMessage:
        case kNewRiff:
        case 2566:
            return;
        case kValueChange:
            sendValueNotice();
            return;
        case kPresetApplied: {
            // Set first, because the messages PostValueChanges makes from the preset's values take
            // over this code.
            message->SetWhat(kValueMessage);
            PostValueChanges(message, false);
            sendValueNotice();
            return;
        }
        case kLayerStarted:
            if (own && IsBridged(riff)) PostLayerStarted(riff, layerId, path);
            return;
        case kLayerAdded: {
            DString observers;
            // The mere presence of an "observers" item keeps the addition from being announced,
            // whatever it holds. The top-up after the switch still takes place.
            if (!IsSynchronising() && own && !message->FindString("observers", observers) &&
                IsBridged(riff)) {
                DRiffLayerBay* layer = nullptr;
                message->FindRiffBay("rifflayer", layer);
                DString cause;
                int64_t offset = 0;
                message->FindString("cause", cause);
                message->FindInt64("startoffset", offset);
                if (layer) layer->SetCreator(UserName());
                // The layer is announced before its values are sent, so the others have heard of
                // it when the values arrive.
                PostLayerAdded(riff, layer, layerId, path, offset, cause);
                if (layer) {
                    auto values = DMessage::Make(kValueMessage);
                    layer->StoreValues(*values);
                    // Asked again because PostLayerAdded may wait for an answer from the server,
                    // and the riff can leave the shared song in that time.
                    if (IsBridged(riff)) PostValueChanges(values, false);
                }
            }
            break;
        }
        case kLayerRemoved:
            if (own && IsBridged(riff)) PostLayerRemoved(riff, layerId);
            break;
        case kLayerDropped:
            if (own && IsBridged(riff)) PostLayerDropped(riff, layerId, path);
            break;
        case kRiffAdded:
            // The song player has added a riff (its own or another musician's): it is part of
            // the shared song from now on. Announcing it is left to BridgeRiffInstance, which
            // knows whose it is.
            if (riff) AddBridgedRiff(riff);
            return;
        case kRiffRemovedNotice: {
            DString name;
            // Sent by name, which the notice carries itself, so it works even when the riff
            // pointer is missing.
            if (own && message->FindString("riffname", name)) PostRiffRemoved(name);
            if (riff) UnbridgeRiffInstance(riff);
            return;
        }
        case kSongPlaylist: {
            int64_t client = 0;
            DRiffPlaylist playlist;
            // Here the client id must really be present. IsOwn alone would also accept a notice
            // without one.
            if (own && !IsSynchronising() && message->FindInt64("clientid", client) &&
                message->FindItem<DRiffPlaylist>("songplaylist", playlist))
                PostSongPlaylist(playlist);
            return;
        }
        default:
            DNetworkLooper::Handle(std::move(message));
            return;
    }
    // Reached only after a layer was added, removed or dropped, when the reserve of ids may have
    // shrunk.
    if (IsBridged(riff)) TopUpReservations(riff);
}

// Splits a message into one network message per shared item. Each carries the key under "path" and
// the value under the key itself, which is the form ApplyRemoteChange reads.
void DCollaborationBridge::PostValueChanges(DMessagePtr message, bool riffLevelOnly) {
    if (!message || IsSynchronising() || ErrorReported()) return;
    const int32_t what = message->What();
    auto send = [&](const DString& key, auto&& add) {
        auto out = DMessage::Make(what);
        out->AddString("path", key);
        add(*out);
        SendNet(out);
    };
    // Holds back deep keys when only riff-level values are wanted. Floats with ".layer" in the key
    // and other types without it always pass; a float outside a layer or another type inside one
    // passes only with four pieces or fewer.
    auto heldBack = [&](const DString& key, bool isFloat) {
        if (!riffLevelOnly) return false;
        const bool layerKey = key.find(".layer") != DString::npos;
        if (isFloat == layerKey) return false;
        return PieceCount(key) > 4;
    };
    // Named, not a structured binding: the lambdas below capture the key, and clang 14 (the fuzz
    // build's compiler) cannot capture a structured binding.
    for (const auto& entry : message->Items()) {
        const auto& key = entry.first;
        const auto& item = entry.second;
        if (!ValueKeyShared(key)) continue;
        float f = 0;
        int32_t i = 0;
        int64_t l = 0;
        DString s;
        // Inside the switch, continue moves on to the next item, so a value that is held back or
        // cannot be read is skipped without ending the loop.
        switch (item->Code()) {
            case kItemFloat:
                if (heldBack(key, true) || !message->FindFloat(key, f)) continue;
                send(key, [&](DMessage& out) { out.AddFloat(key, f); });
                break;
            case kItemInt32:
                if (heldBack(key, false) || !message->FindInt(key, i)) continue;
                send(key, [&](DMessage& out) { out.AddInt(key, i); });
                break;
            case kItemInt64:
                if (heldBack(key, false) || !message->FindInt64(key, l)) continue;
                send(key, [&](DMessage& out) { out.AddInt64(key, l); });
                break;
            case kItemString:
                if (heldBack(key, false) || key.find(".fxedit") != DString::npos ||
                    !message->FindString(key, s))
                    continue;
                send(key, [&](DMessage& out) { out.AddString(key, s); });
                break;
            // Items of other types are not shared.
            default:
                break;
        }
    }
}

void DCollaborationBridge::PostNewRiff(DRiffBay* riff) {
    if (!riff) return;
    auto message = DMessage::Make(kNewRiff);
    message->AddInt64("clientid", ClientId());
    message->AddString("creator", UserName());
    // The tape riff travels under a fixed name, the one by which RemoteNewRiff recognises it on
    // the other side.
    message->AddString("riffname", riff->IsTapeRiff() ? DString("TAPERIFF") : riff->Name());
    SendNet(message);
}

void DCollaborationBridge::PostRiffRemoved(const DString& riffName) {
    auto message = DMessage::Make(kRiffRemoved);
    message->AddInt64("clientid", ClientId());
    message->AddString("riffname", riffName);
    SendNet(message);
}

void DCollaborationBridge::PostSongPlaylist(const DRiffPlaylist& playlist) {
    auto message = DMessage::Make(kSongPlaylist);
    for (size_t i = 0; i < playlist.Count(); ++i) {
        const auto& entry = playlist.At(i);
        const DString base = "song.edit" + DString(std::to_string(i));
        // An entry without a riff is sent with an empty name instead of being left out, so the
        // numbering "song.edit0", "song.edit1" has no gaps.
        message->AddString(base + ".riff", entry.item ? entry.item->Name() : DString());
        message->AddInt64(base + ".start", entry.start);
        message->AddInt64(base + ".length", entry.length);
        message->AddInt64(base + ".offset", entry.offset);
    }
    SendNet(message);
}

void DCollaborationBridge::PostLayerStarted(DRiffBay* riff, int64_t layerId, const DString& path) {
    if (!IsBridged(riff)) return;
    auto message = DMessage::Make(kLayerStarted);
    // Goes through an unsigned 32-bit value, so an id that is negative here leaves as a positive
    // number: -1 becomes 4294967295.
    message->AddInt64("layerid", int64_t(uint32_t(layerId)));
    message->AddString("fullpath", RelativePath(path));
    message->AddInt64("clientid", ClientId());
    message->AddString("creator", UserName());
    message->AddString("riffpath", riff->Path());
    // Sent before the live file starts. The receiver notes path, riff and id from this message and
    // looks them up when the stream ends.
    SendNet(message);
    try {
        PostLiveFile(path, DMessage::Make(0));
    } catch (const DException& e) {
        // A file that cannot be streamed is only logged. The announcement is already out and stays
        // valid.
        e.Log();
    }
}

// Announces a finished layer in one of four ways: at the end of its live stream, as a duplicate
// without a file, without a file because the server already has it, or together with an upload of
// the file.
void DCollaborationBridge::PostLayerAdded(DRiffBay* riff, DRiffLayerBay* layer, int64_t layerId,
                                          const DString& path, int64_t startOffset,
                                          const DString& cause) {
    (void)layer;
    if (!IsBridged(riff)) return;
    const DString relative = RelativePath(path);
    auto message = DMessage::Make(kLayerAdded);
    message->AddString("filename", DPath::LeafName(path));
    message->AddString("fullpath", relative);
    message->AddInt64("layerid", int64_t(uint32_t(layerId)));
    message->AddInt64("clientid", ClientId());
    message->AddString("creator", UserName());
    message->AddString("riffpath", riff->Path());
    message->AddString("riffname", riff->Name());
    message->AddInt64("startoffset", startOffset);
    // The take was streamed while it was recorded. The addition goes out before the stream is
    // ended, so the receiver can hold it and open the file once it is whole.
    if (!path.empty() && CurrentFileName() == path) {
        SendNet(message);
        EndFile(path, true);
        return;
    }
    // Any cause at all is sent as "duplicate", and no file goes with it.
    if (!cause.empty()) {
        message->AddString("cause", "duplicate");
        SendNet(message);
        return;
    }
    auto request = DMessage::Make(kProcedureMessage);
    request->AddString("file", relative);
    DMessagePtr reply = CallProcedure("hasfile", request);
    // Without an answer nothing is announced, since peers would then hear of a layer whose file
    // the server may not have. The riff may also have been unbridged during the wait.
    if (!reply || !IsBridged(riff)) return;
    DString answer;
    if (reply->FindString("answer", answer) && answer == "true") {
        SendNet(message);
        return;
    }
    try {
        // The announcement is handed over together with the file and not sent here, so that it
        // keeps its place in the file's stream.
        PostFile(path, message);
    } catch (const DException& e) {
        e.Log();
    }
}

void DCollaborationBridge::PostLayerDropped(DRiffBay* riff, int64_t layerId, const DString& path) {
    if (!IsBridged(riff)) return;
    auto message = DMessage::Make(kLayerDropped);
    message->AddInt64("layerid", int64_t(uint32_t(layerId)));
    message->AddInt64("clientid", ClientId());
    message->AddString("riffpath", riff->Path());
    message->AddString("riffname", riff->Name());
    SendNet(message);
    // The drop is announced before the stream ends. EndFile gets false here and true for a take
    // that is kept.
    EndFile(path, false);
}

void DCollaborationBridge::PostLayerRemoved(DRiffBay* riff, int64_t layerId) {
    if (!IsBridged(riff)) return;
    auto message = DMessage::Make(kLayerRemoved);
    message->AddString("removed", "removed");
    message->AddInt64("layerid", layerId);
    message->AddInt64("clientid", ClientId());
    message->AddString("riffpath", riff->Path());
    message->AddString("riffname", riff->Name());
    SendNet(message);
}

// Counts one more finished upload and shows the share. Nothing is shown while no total is known or
// once the count has passed it.
void DCollaborationBridge::FileStreamPosted() {
    const int64_t done = ++mUploadsDone;
    const int64_t total = mUploadTotal.load();
    if (total < done || total <= 0) return;
    // 3 of 4 files give 75. From 98.9 upwards the share is shown as 100.
    float percent = float(double(done) * 100.0 / double(total));
    if (percent >= 98.9f) percent = 100.0f;
    PostStatus(Formatted("UPLOADING FILES... %2.0f%%", percent), 5000);
    // Comparing floats exactly works because the value was set to this very constant above.
    if (percent == 100.0f) {
        auto uploaded = DMessage::Make(kBusyEnds);
        uploaded->AddString("source", "FileUploaded");
        PostToApplicationNode(uploaded);
    }
}

// ---------------------------------------------------------------------------------------------
// Incoming messages

void DCollaborationBridge::HandleNetworkMessage(DMessagePtr message) {
    const int32_t what = message->What();
    // Values are handled before the fields below are read, as they need none of them.
    if (what == kRemoteValue) {
        ApplyRemoteChange(message);
        return;
    }
    DString creator, riffPath, text;
    int64_t clientId = -1, layerId = 0;
    message->FindString("creator", creator);
    message->FindInt64("clientid", clientId);
    message->FindInt64("layerid", layerId);
    message->FindString("riffpath", riffPath);
    // Builds a fresh message from three known fields, so other items a peer put into the original
    // do not reach the riff.
    auto riffMessage = [&](int32_t code) {
        auto out = DMessage::Make(code);
        out->AddInt64("layerid", layerId);
        out->AddInt64("clientid", clientId);
        out->AddString("creator", creator);
        return out;
    };
    switch (what) {
        case kClientInfo:
            // The progress count starts anew with each session. The real number of changes follows
            // in its own message.
            mServerChangeCount = 1;
            mChangesReceived = 0;
            SetSessionInfo(clientId);
            PostMessage(mChat, message);
            return;
        case kServerChangeCount: {
            int64_t count = 0;
            if (message->FindInt64("serverchangecount", count)) mServerChangeCount = count;
            Log("serverchangecount = %d\n", int(mServerChangeCount));
            return;
        }
        case kBatchSize: {
            int64_t size = 0;
            if (message->FindInt64("batchsize", size)) {
                mBatch = true;
                mBatchReceived = 0;
                mBatchExpected = size;
            }
            return;
        }
        case kStreamBeginMessage:
            FileBegins(*message);
            return;
        case kStreamChunkMessage:
            FileChunk(*message);
            return;
        case kStreamEndMessage:
            FileEnds(*message);
            return;
        case kSyncEnd:
            // The top-ups and the clean-up run while the synchronising flag is still up, so
            // targets hear "end_sync" only when both are done.
            FinishSync();
            mBatch = false;
            SetSynchronising(false);
            SendToBridgeTargets("end_sync");
            PostToApplicationNode(DMessage::Make(kPopStatus));
            return;
        case kRemoteRiffRemoved:
            RemoteRemoveRiff(message);
            return;
        case kRemoteNewRiff:
            if (message->FindString("riffname", text)) {
                if (DRiffBay* riff = RemoteNewRiff(creator, text, message)) {
                    // Two attempts whatever the number of pending layers, to start a new riff off
                    // with a reserve.
                    TryReserveLayer(riff, false);
                    TryReserveLayer(riff, false);
                }
            }
            return;
        case kRemotePlaylist:
            if (DRiffSwitcher* player = SongPlayer()) PostMessage(player, message);
            return;
        case kRemoteLayerStarted:
            if (!riffPath.empty())
                RemoteLayerStarted(clientId, creator, riffPath, layerId, message);
            return;
        case kRemoteLayerDropped:
            if (riffPath.empty()) return;
            PostToRiff(riffPath, riffMessage(kRiffDropTake), false);
            break;
        case kRemoteLayerAdded:
            if (riffPath.empty()) return;
            RemoteLayerAdded(riffPath, message);
            break;
        case kRemoteLayerRemoved:
            if (riffPath.empty()) return;
            // The received message itself is given a new code and passed on whole, unlike the
            // rebuilt ones above.
            message->SetWhat(kRiffRemoveLayer);
            PostToRiff(riffPath, message, false);
            break;
        case kRemoteLayerMessage:
            if (message->FindString("message", text)) {
                auto out = riffMessage(kRiffLayerMessage);
                out->AddString("riffpath", riffPath);
                out->AddString("message", text);
                PostToRiff(riffPath, out, false);
            }
            return;
        case kChat:
            // During a synchronisation chat lines still reach the chat node but do not replace the
            // progress shown in the status.
            if (!IsSynchronising()) {
                message->FindString("message", text);
                PostStatus(creator + ":" + text);
            }
            PostMessage(mChat, message);
            return;
        case kMusicianEntered:
        case kMusicianLeft: {
            message->FindString("musician", text);
            const bool entered = what == kMusicianEntered;
            PostStatus(text + (entered ? " has entered this collaboration"
                                       : " has left this collaboration"));
            Log(entered ? "musician enter: %s\n" : "musician leave: %s\n", text.CStr());
            if (!entered) PostToApplicationNode(message);
            PostMessage(mChat, message);
            return;
        }
        default:
            return;
    }
    // A layer came, went or was dropped: the riff keeps its reserve of layer ids.
    if (DRiffBay* riff = RiffAt(riffPath)) TopUpReservations(riff);
}

void DCollaborationBridge::ApplyRemoteChange(DMessagePtr message) {
    DString path;
    if (!message->FindString("path", path) || path.empty()) return;
    // A refused path returns before the count below, so it does not move the progress.
    if (!RemotePathAccepted(path)) return;
    if (DNode* node = FindPath(path)) {
        // The node restores its whole subtree from what it is given, and the peer chooses the
        // items: passing its message on would let items for paths the filter refuses (or for
        // the nodes below the named one) through. Only the named value goes on.
        auto change = DMessage::Make(kRemoteValue);
        // The type is taken from the item itself, and the value is stored again with the same
        // type. A missing item has code 0, matches no branch and leaves nothing to post.
        const auto found = message->Items().find(path);
        const int32_t code = found == message->Items().end() ? 0 : found->second->Code();
        float f = 0;
        int64_t l = 0;
        DString s;
        bool copied = false;
        if (code == kItemFloat && message->FindFloatItem(path, f))
            copied = change->AddFloat(path, f);
        else if (code == kItemInt32 && message->FindInt64Item(path, l))
            copied = change->AddInt(path, static_cast<int32_t>(l));
        else if (code == kItemInt64 && message->FindInt64Item(path, l))
            copied = change->AddInt64(path, l);
        else if (code == kItemString && message->FindStringItem(path, s))
            copied = change->AddString(path, s);
        if (copied) PostMessage(node, change);
    }
    // A change for a node that does not exist here still counts, so the progress does not stall on
    // it.
    CountSyncProgress();
}

void DCollaborationBridge::CountSyncProgress() {
    const int64_t before = mChangesReceived++;
    // Changes beyond the announced number, or with no positive number known, leave the status
    // alone.
    if (before >= mServerChangeCount || mServerChangeCount <= 0) return;
    // Whole-number division: 1 of 300 gives 0 and is raised to 1 below, and 99 of 100 gives 99 and
    // is shown as 100.
    float percent = float(mChangesReceived * 100 / mServerChangeCount);
    if (percent >= 98.9f) percent = 100.0f;
    if (percent < 1.0f) percent = 1.0f;
    PostStatus(Formatted("SYNCHRONIZING SETTINGS... %2.0f%%", percent), 2000);
    if (percent == 100.0f) {
        Log("sync 100%%\n");
        DThread::Sleep(5);
        PostToApplicationNode(DMessage::Make(kPopStatus));
        // With the count at 1 and at least one change received, later changes stop at the test
        // above and bring the status up no more.
        mServerChangeCount = 1;
    }
}

void DCollaborationBridge::RemoteRemoveRiff(DMessagePtr message) {
    DString name;
    int64_t clientId = -1;
    if (!message->FindString("riffname", name)) return;
    message->FindInt64("clientid", clientId);
    DRiffSwitcher* player = SongPlayer();
    if (!player) return;
    DRiffBay* riff = player->FindRiffByName(name);
    // The riff is not unbridged here. The song player deals with it, and the bridge drops it from
    // its list when the removal notice comes back.
    if (riff && IsBridged(riff)) player->SwitchRiffForClient(riff, clientId);
}

// May be called from any thread. RemoteNewRiff takes its own copy under the same lock.
void DCollaborationBridge::SetRiffFactory(RiffFactory factory) {
    std::lock_guard<std::mutex> guard(mFactoryLock);
    mRiffFactory = std::move(factory);
}

DRiffBay* DCollaborationBridge::RemoteNewRiff(const DString& creator, const DString& riffName,
                                              DMessagePtr message) {
    // The name becomes a folder of the song: a leaf name only.
    if (!IsSafeLeafName(riffName)) {
        Log("DRiffBridge - refused the riff name \"%s\"\n", riffName.CStr());
        return nullptr;
    }
    RiffFactory factory;
    {
        std::lock_guard<std::mutex> guard(mFactoryLock);
        // Copied so that the factory runs without the lock; one that set a new factory while
        // running would otherwise block on it.
        factory = mRiffFactory;
    }
    DRiffSwitcher* player = SongPlayer();
    if (!factory || !player) return nullptr;
    const bool tape = riffName == "TAPERIFF";
    DRiffBay* riff = factory(riffName, tape);
    if (!riff) return nullptr;
    // The transport stays unlocked only for a riff that carries this user's name as its creator.
    if (creator != UserName()) riff->Transport().Lock();
    // The song player takes the riff up on its own looper, later than this call, which is why the
    // wait below is needed before anything looks the riff up by path.
    player->PostRiffChange(riff, message);
    if (IsSynchronising() && !tape) PostStatus("LOADING RIFF: " + riff->Title());
    if (!WaitForRiffAdded(player, riff))
        Log("DRiffBridge - the riff %s did not reach the song player in time\n", riffName.CStr());
    // Also done after a timeout, so the riff is already bridged when it does arrive and when the
    // caller reserves layers for it.
    AddBridgedRiff(riff);
    return riff;
}

namespace {

// Queued on the song player's looper behind the riff's addition, so the riff is in the song when
// it signals; it also makes the riff the current one when the song had none. The message that
// carries it keeps it alive for as long as it is queued.
class RiffArrival : public DNode, public DMessageFunctor {
public:
    RiffArrival(DRiffSwitcher* player, DRiffBay* riff)
        : DNode("riffarrival"), mPlayer(player), mRiff(riff) {}
    void Handle(DMessagePtr) override {
        // Done before the signal, so the waiting thread goes on only after the riff has been put
        // forward as the current one.
        if (!mPlayer->CurrentRiff() || mPlayer->RiffCount() == 0) mPlayer->PostRiffMessage(mRiff);
        std::lock_guard<std::mutex> guard(mLock);
        mArrived = true;
        mWake.notify_all();
    }
    // Returns false when the time runs out. The flag is tested before sleeping, so a signal that
    // came before the wait began is not lost.
    bool Wait(int64_t microseconds) {
        std::unique_lock<std::mutex> lock(mLock);
        return mWake.wait_for(lock, std::chrono::microseconds(microseconds),
                              [this] { return mArrived; });
    }

private:
    DRiffSwitcher* mPlayer;
    DRiffBay* mRiff;
    std::mutex mLock;
    std::condition_variable mWake;
    bool mArrived = false;
};

}  // namespace

bool DCollaborationBridge::WaitForRiffAdded(DRiffSwitcher* player, DRiffBay* riff) {
    auto arrival = std::make_shared<RiffArrival>(player, riff);
    auto message = DMessage::Make(kValueMessage);
    message->AddFunctor("arrival", arrival);
    DLooper* looper = player->Looper();
    // Without a looper nothing would ever take the message from a queue, so the arrival is handled
    // on this thread and counts as immediate.
    if (!looper) {
        arrival->Handle(message);
        return true;
    }
    looper->Post(arrival.get(), message);
    return arrival->Wait(mRiffArrivalWait.load());
}

void DCollaborationBridge::RemoteLayerStarted(int64_t clientId, const DString& creator,
                                              const DString& riffPath, int64_t layerId,
                                              DMessagePtr message) {
    DString fullPath;
    // Keyed by the relative path as it was sent, which is also the name the file's stream carries.
    // A second start for the same path replaces the first.
    if (message->FindString("fullpath", fullPath)) mPending[fullPath] = Pending{riffPath, layerId};
    auto out = DMessage::Make(kRiffMakeRoom);
    out->AddInt64("layerid", layerId);
    out->AddInt64("clientid", clientId);
    out->AddString("creator", creator);
    PostToRiff(riffPath, out, false);
}

void DCollaborationBridge::RemoteLayerAdded(const DString& riffPath, DMessagePtr message) {
    // A layer of the song keeps its file through the clean-up even when its riff is not here
    // (yet): the clean-up must never take what the server counts as the song's.
    DString fullPath, local;
    if (IsSynchronising() && message->FindString("fullpath", fullPath) &&
        CachePathFor(BasePath(), fullPath, local))
        mAnnounced.push_back(local);
    DRiffBay* riff = RiffAt(riffPath);
    if (!riff) return;
    message->SetWhat(kRecorderAddLayer);
    // The sender queues the addition right behind the file's begin (or, for a take streamed while
    // it was recorded, in the middle of it): the file is whole only at its end. The server may
    // also relay the addition ahead of the begin: one whose file is nowhere here yet waits for
    // the file just the same, or the recorder would find no file and drop the layer for good.
    if (message->FindString("fullpath", fullPath) && CachePathFor(BasePath(), fullPath, local) &&
        (mDownloads.count(local) != 0 || !LayerFileHere(*riff, *message, local))) {
        // A list for each file, since several layers can be waiting for the same one. FileEnds
        // posts them in the order they came.
        mHeldLayers[local].push_back(std::move(message));
        return;
    }
    PostToRiff(riffPath, message, true);
}

bool DCollaborationBridge::LayerFileHere(DRiffBay& riff, const DMessage& addition,
                                         const DString& local) {
    if (DPath::Exists(local)) return true;
    // The recorder also looks for the file by its name in the riff's layer folder.
    DString leaf;
    DRiffRecorderBay* recorder = riff.RecorderBay();
    // The leaf is joined straight to the folder, so a name with a slash is refused: it could point
    // outside the layer folder.
    return recorder && addition.FindString("filename", leaf) && !leaf.empty() &&
           leaf.find('/') == DString::npos && DPath::Exists(recorder->LayerFolder() + leaf);
}

void DCollaborationBridge::PostToRiff(const DString& riffPath, DMessagePtr message,
                                      bool toRecorder) {
    // Looked up at the moment of posting, so a message for a riff that has gone in the meantime,
    // such as a held addition, is dropped.
    DRiffBay* riff = RiffAt(riffPath);
    if (!riff) return;
    DNode* target = toRecorder ? static_cast<DNode*>(riff->RecorderBay()) : riff;
    if (target) PostMessage(target, std::move(message));
}

// ---------------------------------------------------------------------------------------------
// Synchronisation and downloads

bool DCollaborationBridge::RequestBeginSync(const DString& songName) {
    // The flag goes up before the targets are listed: a target added after the listing hears of
    // the synchronisation from TargetAdded, one on the list from here, and one on both only once.
    SetSynchronising(true);
    for (DNode* target : Targets()) TellOfSync(target);
    {
        DLockGuard guard(GetLock());
        // The list starts empty and fills again as the server's riffs arrive, so riffs of an
        // earlier session are not taken for shared ones.
        mBridged.clear();
    }
    mEndpoint->SetConnected(IsConnected());
    {
        std::lock_guard<std::mutex> guard(mSyncBaseLock);
        // Remembered so that FinishSync can tell whether the base path has changed since, and keep
        // its clean-up away from another song's files.
        mSyncBase = BasePath();
    }
    auto name = DMessage::Make(kSongName);
    name->AddString("songname", songName);
    SendNet(name);
    // The list goes out ahead of the request, so the server can know what is already here when it
    // starts to answer.
    AnnounceLocalFiles();
    SendNet(DMessage::Make(kSyncRequest));
    return true;
}

void DCollaborationBridge::AnnounceLocalFiles() {
    SendNet(DMessage::Make(kFileListBegin));
    const DString base = BasePath();
    // Without a base path the begin and end are still sent, and the server gets an empty list
    // instead of none.
    if (!base.empty()) {
        DStringList files;
        DPath::ListRecursive(base + "*", files);
        std::sort(files.begin(), files.end());
        for (const DString& file : files) {
            if (DPath::Extension(file) != "wv") continue;
            // An empty file holds no layer. It is deleted and not listed, so the server does not
            // count it as present.
            if (DPath::FileSize(file) != 0) {
                auto entry = DMessage::Make(kFileListEntry);
                entry->AddString("path", RelativePath(file));
                SendNet(entry);
            } else {
                DPath::Delete(file);
            }
        }
    }
    SendNet(DMessage::Make(kFileListEnd));
}

void DCollaborationBridge::FileBegins(const DMessage& message) {
    DString name, local;
    if (!message.FindString("bytesname", name)) return;
    if (!CachePathFor(BasePath(), name, local)) {
        Log("DRiffBridge - refused the received file name \"%s\"\n", name.CStr());
        return;
    }
    DStringList pieces;
    name.Tokenize('/', pieces);
    // A link planted where a folder or the file belongs would lead the write, or the making of
    // the folders on the way, outside the cache folder: every piece is checked before it is used.
    const auto refuse = [&name] {
        Log("DRiffBridge - refused the received file \"%s\"\n", name.CStr());
    };
    DString folder = BasePath();
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        // Tested without a trailing slash, because with one the system would follow the link and
        // report the folder behind it. For "riff1/layers/take.wv" the loop covers "riff1" and
        // "riff1/layers"; the file itself is tested below.
        if (IsLink(folder + pieces[i])) return refuse();
        folder += pieces[i] + "/";
        if (!DPath::Exists(folder)) DPath::CreateFolder(folder);
    }
    if (IsLink(local) || !DPath::IsFolder(folder)) return refuse();
    // A begin for a file already arriving starts it again; at the limit the download idle
    // longest makes room.
    if (mDownloads.count(local) != 0) DropDownload(local, "begun again");
    // Idle downloads go first, so that an active one is not closed while a dead one still takes up
    // a place.
    ExpireIdleDownloads();
    // The test for an empty map guards a limit of 0: min_element would then return the end, which
    // must not be dereferenced.
    while (!mDownloads.empty() && mDownloads.size() >= mMaxOpenDownloads.load()) {
        auto oldest = std::min_element(
            mDownloads.begin(), mDownloads.end(),
            [](const auto& a, const auto& b) { return a.second.lastActive < b.second.lastActive; });
        DropDownload(oldest->first, "closed to make room for another");
    }
    try {
        Download download;
        // Opened before it is entered in the map. If this throws, there is no entry and the chunks
        // that follow are ignored.
        download.stream = DFileStream::Create(local, DFileStream::kWrite);
        download.lastActive = MicrosecondClock();
        mDownloads[local] = std::move(download);
    } catch (const DException& e) {
        e.Log();
    }
    // An atomic copy of the map's size, for Close, which may run on another thread and must not
    // touch the map there.
    mOpenDownloads.store(mDownloads.size());
    int64_t total = 0;
    (void)message.FindInt64("totalsize", total);
}

void DCollaborationBridge::FileChunk(DMessage& message) {
    DString name, local;
    int64_t count = 0;
    if (!message.FindString("bytesname", name) || !message.FindInt64("bytescount", count)) return;
    DByteBuffer bytes = FindFrameBytes(message);
    if (!bytes || !CachePathFor(BasePath(), name, local)) return;
    auto it = mDownloads.find(local);
    // A chunk whose download was refused, dropped or never begun is ignored.
    if (it == mDownloads.end() || !it->second.stream) return;
    it->second.lastActive = MicrosecondClock();
    // The peer's count is not allowed to exceed the bytes that came: a count of 4096 with 1000
    // bytes writes 1000.
    const int64_t n = std::min<int64_t>(count, int64_t(bytes->size()));
    if (n > 0) it->second.stream->Write(bytes->data(), n);
    AddDownloadProgress(n);
    DThread::Sleep(1);
}

void DCollaborationBridge::FileEnds(const DMessage& message) {
    DString name, local;
    if (!message.FindString("bytesname", name) || !CachePathFor(BasePath(), name, local)) return;
    auto it = mDownloads.find(local);
    if (it == mDownloads.end()) return;
    // Closes the file before anyone is told about it, so the recorder opens it with everything
    // written.
    it->second.stream.reset();
    mDownloads.erase(it);
    mOpenDownloads.store(mDownloads.size());
    auto held = mHeldLayers.find(local);
    if (held == mHeldLayers.end()) {
        // No addition has come yet, as with a take still being finished, so the recorder hears of
        // the end of the stream instead.
        DownloadFinished(name);
        return;
    }
    // The held addition opens the whole file with its offset and creator; a second opening of
    // the same slot for the end of the stream would only repeat it.
    std::vector<DMessagePtr> additions = std::move(held->second);
    // Safe to erase only because the additions were moved out first.
    mHeldLayers.erase(held);
    for (DMessagePtr& addition : additions) {
        DString riffPath;
        addition->FindString("riffpath", riffPath);
        PostToRiff(riffPath, std::move(addition), true);
    }
}

// To be called on the bridge's thread, or after that thread has ended, as the maps have no lock.
void DCollaborationBridge::CloseDownloads() {
    // A file cut off in the middle is half a layer: it goes, so that the next synchronisation
    // asks for it again.
    for (auto& [path, download] : mDownloads) {
        download.stream.reset();
        DPath::Delete(path);
    }
    mDownloads.clear();
    mOpenDownloads.store(0);
    // The held additions go as well, since the files they wait for will not be completed by these
    // streams.
    mHeldLayers.clear();
}

void DCollaborationBridge::DropDownload(const DString& name, const char* why) {
    // A copy: the caller's may be the key that the erase below destroys.
    const DString local = name;
    auto it = mDownloads.find(local);
    if (it == mDownloads.end()) return;
    Log("DRiffBridge - the download \"%s\" %s\n", local.CStr(), why);
    // Closed before the file is deleted further down, so no open stream still writes to it.
    it->second.stream.reset();
    mDownloads.erase(it);
    mOpenDownloads.store(mDownloads.size());
    // Half a file is no layer: it goes, and so do the additions that waited for it.
    DPath::Delete(local);
    mHeldLayers.erase(local);
}

void DCollaborationBridge::ExpireIdleDownloads() {
    if (mDownloads.empty()) return;
    const int64_t now = MicrosecondClock();
    const int64_t idle = mDownloadIdle.load();
    // The paths are collected first, because DropDownload erases from the map and would break a
    // loop running over it.
    std::vector<DString> expired;
    for (const auto& [path, download] : mDownloads)
        if (now - download.lastActive >= idle) expired.push_back(path);
    for (const DString& path : expired) DropDownload(path, "received nothing for too long");
}

void DCollaborationBridge::Loop() {
    // DLooper's loop, waking at least every check interval so that a download whose sender
    // went quiet is closed even when nothing else arrives.
    while (IsRunning()) {
        DispatchQueue();
        // A message just handled may have stopped the looper. Without this test the thread would
        // go on to wait once more before it ended.
        if (!IsRunning()) break;
        ExpireIdleDownloads();
        WaitForWake(kDownloadCheckMicroseconds);
    }
}

// Reports the share of a batch only when its whole percent changes. With 1000 bytes expected,
// going from 5 to 9 sends nothing and going from 9 to 10 sends 1.
void DCollaborationBridge::AddDownloadProgress(int64_t bytes) {
    if (!mBatch || mBatchExpected <= 0) return;
    auto percent = [this] {
        return std::floor(float(mBatchReceived * 100) / double(mBatchExpected));
    };
    const double before = percent();
    mBatchReceived += bytes;
    const double after = percent();
    if (after != before) {
        auto message = DMessage::Make(kValueMessage);
        message->AddFloat("batch_percent", float(after));
        message->AddString(Path(), "percent_changed");
        PostToApplicationNode(message);
    }
    // Once the expected number is reached the batch is over, and further chunks are not counted
    // until a new batch size arrives.
    if (mBatchReceived >= mBatchExpected) mBatch = false;
}

// Tells the recorder that a started take's file is complete, using the riff and id noted by
// RemoteLayerStarted. A file with no such note, for example one that only belongs to a later
// addition, is passed over.
void DCollaborationBridge::DownloadFinished(const DString& name) {
    auto it = mPending.find(name);
    if (it == mPending.end()) return;
    auto message = DMessage::Make(kStreamEndMessage);
    message->AddString("riffpath", it->second.riffPath);
    message->AddInt64("layerid", it->second.layerId);
    message->AddString("fullpath", name);
    PostToRiff(it->second.riffPath, message, true);
}

void DCollaborationBridge::FinishSync() {
    std::vector<DRiffBay*> riffs;
    {
        DLockGuard guard(GetLock());
        // Copied so that the lock is not held during the top-ups, which wait for replies from the
        // server.
        riffs = mBridged;
    }
    for (DRiffBay* riff : riffs) TopUpReservations(riff);
    if (DRiffSwitcher* player = SongPlayer()) {
        // The tape riff counts as bridged without being in the list, so the loop above may not
        // have reached it.
        if (DRiffBay* tape = player->TapeRiff()) {
            if (DRiffRecorderBay* recorder = tape->RecorderBay())
                recorder->SetReservationEnabled(true);
            TopUpReservations(tape);
        } else {
            ReportError(0);
        }
    }
    // Stale layer files go, but only ".wv" files below a real cache folder: an empty or root
    // base path would make every layer file of the machine stale.
    const DString base = BasePath();
    DString began;
    {
        std::lock_guard<std::mutex> guard(mSyncBaseLock);
        began = mSyncBase;
    }
    // A base path changed since the synchronisation began belongs to another song.
    if (base == began && base.size() > 1 && base[0] == '/' && base.EndsWith("/") &&
        DPath::IsFolder(base)) {
        DStringList files;
        DPath::ListRecursive(base + "*", files);
        for (const DString& file : files) {
            if (!file.EndsWith(".wv") || !file.StartsWith(base) || DPath::FileSize(file) == 0)
                continue;
            // The server has named this file during the synchronisation, so it belongs to the song
            // even if its riff has not appeared here.
            if (std::find(mAnnounced.begin(), mAnnounced.end(), file) != mAnnounced.end()) continue;
            // A file still arriving has an open stream, and its addition may not have come yet.
            if (mDownloads.count(file) != 0) continue;
            DPath::Delete(file);
        }
    } else {
        Log("DRiffBridge - no clean-up of the cache folder \"%s\"\n", base.CStr());
    }
    // Emptied even when the clean-up was skipped, so the next synchronisation keeps only the files
    // that are announced to it.
    mAnnounced.clear();
}

}  // namespace quillfen
