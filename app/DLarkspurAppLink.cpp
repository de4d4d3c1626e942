// Joining a collaboration song by its address: the song on this computer is closed, the tracker
// says which collaboration server serves the song, the riff bridge connects and logs in there
// and the synchronisation brings the song.

#include "app/DLarkspurApp.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "ui/framework/DLarkspurWindow.h"
#include "ui/framework/DView.h"

namespace quillfen {

namespace {

constexpr int kJoinAttempts = 4;

}  // namespace

// A song's address from the tracker's lists or a link: a web address of the service. Nothing
// else (a local path, another scheme, text with spaces or control characters) opens anything.
bool IsCollaborationSongURL(const DString& url) {
    if (!url.StartsWith("http://") && !url.StartsWith("https://")) return false;
    for (unsigned char c : url)
        if (c <= ' ' || c == 127) return false;
    const size_t at = url.find("lutemill");
    return at != DString::npos && at > 0;
}

void DLarkspurApp::RemoteOpenLinkSong(DMessagePtr message) {
    Log("DLarkspurApp::RemoteOpenLinkSong\n");
    DString url;
    // The tracker client names the address "url"; other senders "songurl".
    const bool named =
        message && (message->FindString("songurl", url) || message->FindString("url", url));
    const bool accepted = named && !DPath::Exists(url) && IsCollaborationSongURL(url);
    DLarkspurWindow* window = mWindow.load();
    if (!accepted) {
        // The open request made the window busy; a refused address must not leave it so.
        if (window) window->SetBusy(false);
        return;
    }
    // As for any other open: nothing changes the song while one is being opened or a
    // collaboration song arrives. A join under way connects and logs in through the bridge on the
    // song loader, and closing the song would burn that bridge under it; during the
    // synchronisation it would delete the arriving riffs while the window's views take them up.
    // The join ends the window's busy state.
    if (mOpeningSong.load() || mLoading.load() || LoadingCollaborationSong()) {
        Log("DLarkspurApp::RemoteOpenLinkSong %s refused: a song is being opened\n", url.CStr());
        return;
    }
    CloseSong(true);
    auto open = DMessage::Make(kCommandMessage);
    open->AddString("CommandValue", "opensong");
    open->AddInt64("delayedopen", 1);
    open->AddInt64("openlink", 1);
    open->AddString("path", url);
    PostMessage(window ? static_cast<DNode*>(window) : this, open);
}

DCollaborationBridge* DLarkspurApp::AttachBridge() {
    BuildBridge();
    DCollaborationBridge* bridge = mBridge.load();
    if (bridge) bridge->SetBasePath(CachePath());
    // The views are the window's: they are wired on its thread.
    if (DLarkspurWindow* window = mWindow.load(); bridge && window)
        PostRunFunction(window, &DLarkspurApp::ConnectBridgeViews, nullptr);
    return bridge;
}

// A joined song's bridge is a new one: the chat shows its chat node's lines, the link view hears
// its "end_sync" (which offers the chat channel) and the riff list its riffs.
void DLarkspurApp::ConnectBridgeViews(DMessagePtr) {
    DLarkspurWindow* window = mWindow.load();
    DCollaborationBridge* bridge = mBridge.load();
    DView* root = window ? window->RootView() : nullptr;
    if (!bridge || !root) return;
    if (DView* link = root->FindView("larkspurmainview.riffrecorder.LayerView.jamtether")) {
        if (DView* chat = link->FindView("chatview")) chat->Watch(bridge->Chat());
        bridge->AddTarget(link);
        // A synchronisation that ended before the page heard the bridge still offers the chat.
        if (bridge->IsConnected() && !bridge->IsSynchronising()) {
            auto ended = DMessage::Make(kValueMessage);
            ended->AddString(bridge->Path(), "end_sync");
            PostMessage(link, ended);
        }
    }
    if (DView* riffs = root->FindView("larkspurmainview.rifflistview.RiffList"))
        bridge->AddTarget(riffs);
}

void DLarkspurApp::LoadLinkSong(DMessagePtr message) {
    mLoading.store(true);
    DString url;
    if (!message || !message->FindString("path", url)) {
        auto ended = DMessage::Make(DCollaborationTrackerClient::kBusyEndsMessage);
        ended->AddString("source", "LoadLinkSong");
        PostMessage(this, ended);
        mOpeningSong.store(false);
        mLoading.store(false);
        return;
    }
    PushStatus("CONNECTING TO COLLABORATION...");
    DCollaborationTrackerClient* tracker = TheTrackerClient();
    DCollaborationBridge* bridge = tracker->IsLoggedIn() ? AttachBridge() : nullptr;
    DString title;
    bool joined = false;
    for (int attempt = 0; attempt < kJoinAttempts && !joined && bridge && tracker->IsLoggedIn() &&
                          !tracker->IsDisconnecting();
         ++attempt) {
        auto request = DMessage::Make(DNetworkLooper::kProcedureMessage);
        request->AddString("songname", url);
        DMessagePtr reply = tracker->OpenSong(request);
        if (!reply) break;
        DString status, server, creator;
        int64_t port = 0;
        if (reply->FindString("status", status) && status == "disconnected") {
            mCollaborationSong.store(true);
            PopStatus();
            return;
        }
        reply->FindString("server", server);
        reply->FindInt64("port", port);
        reply->FindString("title", title);
        reply->FindString("creator", creator);
        if (port <= 0 || port > 65535) continue;
        if (bridge->Connect(server, uint16_t(port)) == 0) {
            // Open from here on: the riffs' notices reach the bridge, the song folder is the
            // collaboration's.
            bridge->Activate();
            mCollaborationSong.store(true);
            joined = bridge->Login(tracker->UserName(), tracker->Password(), Name());
            if (!joined) bridge->SetSynchronising(false);
        }
    }
    PopStatus();
    if (joined) {
        Log("LoadLinkSong %s\n", url.CStr());
        {
            std::lock_guard<std::mutex> guard(mTitleLock);
            mLinkTitle = title;
        }
        mSongName->SetValue(url);
        bridge->SetBasePath(CachePath());
        // Closing the song before the join stopped the audio: the joined song plays and records
        // like any other (the audio starts on the application thread, the driver's one).
        PostRunFunction(this, &DLarkspurApp::RunAudioJob, DMessage::Make());
        PushStatus("LOADING COLLABORATION...");
        if (bridge->RequestBeginSync(url)) UpdateWindowTitle();
        mOpeningSong.store(false);
        mLoading.store(false);
        Log("LoadLinkSong %s opening session\n", url.CStr());
        return;
    }
    if (bridge && bridge->IsConnected()) bridge->Close(true);
    mOpeningSong.store(false);
    if (tracker->IsDisconnecting()) {
        mLoading.store(false);
        auto ended = DMessage::Make(DCollaborationTrackerClient::kBusyEndsMessage);
        ended->AddString("source", "LoadLinkSong");
        PostMessage(this, ended);
        Log("LoadLinkSong %s failed\n", url.CStr());
        return;
    }
    // As after the tracker's own failure: logged out, and a new song from the template. The song
    // stays marked as loading until that new song's open ends it: an address opened meanwhile
    // would otherwise close the song on the application's thread while the new song's job
    // closes it again on this one, or replace the song the next join brings.
    mCollaborationSong.store(false);
    tracker->Logout();
    Log("LoadLinkSong %s failed\n", url.CStr());
    PostSongJob(&DLarkspurApp::RemoteNewSong, nullptr, "New Song");
}

}  // namespace quillfen
