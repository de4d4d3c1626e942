// The dispatch's guards and the commands that concern the session rather than the song: the
// record path, logging out of a collaboration, the amplifier's editor and the broadcast.
//
// Threads: the application thread (CommandReceived's).

#include "app/DLarkspurApp.h"

#include <algorithm>

#include "audio/backing/DDrumLoader.h"
#include "audio/effects/DEffectBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/riffs/DPelkBay.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DException.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DStringNode.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "ui/framework/DLarkspurWindow.h"

namespace quillfen {

bool DLarkspurApp::LoadingCollaborationSong() const {
    DCollaborationBridge* bridge = mBridge.load();
    return bridge && bridge->IsConnected() && bridge->IsSynchronising();
}

bool DLarkspurApp::CollaborationBusy() const {
    if (TheTrackerClient()->IsLoggedIn()) return true;
    DCollaborationBridge* bridge = mBridge.load();
    return bridge && bridge->IsConnected() && !bridge->IsSynchronising();
}

// A drum kit still loading holds files the song jobs would write or replace.
bool DLarkspurApp::DrumKitLoading() const {
    DDrumLoader* loader = mDrumLoader.load();
    return loader && loader->IsLoading();
}

// True when the command was one of these rows (handled, refused or ignored).
bool DLarkspurApp::DispatchSessionCommand(const DString& command, DMessagePtr message) {
    if (command == "selecttemppath") {
        SelectRecordPath();
    } else if (command == "logout") {
        LogoutCommand();
    } else if (command == "AMP") {
        if (mAmp) mAmp->Display(mWindow.load());
    } else if (command == "airsong") {
        if (mSongPlayer && mSongPlayer->UpdateSongLength() == 0) {
            mUser->Ask(kDialogInformation, "Nothing To Mix",
                       "There are no Riffs in the Song.  Drag some Riffs up from the Riff List.");
            return true;
        }
        StartAirsong(message);
    } else {
        return false;
    }
    return true;
}

void DLarkspurApp::SelectRecordPath() {
    DString folder;
    if (!mUser->ChooseFolder("Select Record Path",
                             DPath::WithTrailingSlash(DPath::TemporaryItemsPath()), folder))
        return;
    Log("TempPath set to %s\n", folder.CStr());
    bool cleared = false;
    if (DPath::SelectTempPath(folder, cleared) || cleared) {
        mUser->Ask(kDialogInformation, "Record Path Changed",
                   "New Record Path Settings will take effect next time Lutemill is launched.");
    } else {
        mUser->Ask(kDialogInformation, "Record Path Not Changed",
                   "Lutemill cannot set Record Path Settings, Settings unchanged.");
    }
}

// After the tracker logged out: a collaboration song gives way to a new one; an ordinary song
// stays, and the busy state the logout began ends.
void DLarkspurApp::LogoutCommand() {
    if (mSongPlayer) mSongPlayer->StopAll();
    if (mCollaborationSong.load()) {
        ClearModified();
        PostSongJob(&DLarkspurApp::RemoteNewSong, DMessage::Make(), "New Song");
    } else {
        auto ended = DMessage::Make(kJobEnded);
        ended->AddString("source", "logout");
        PostMessage(this, ended);
    }
    PopStatus();
}

// A collaboration whose server does not let this user add riffs refuses every command that
// would make one (new, copy, import, mix to riff), and says why; anything else may.
bool DLarkspurApp::CanCreateRiff() {
    DCollaborationBridge* bridge = mBridge.load();
    if (!bridge || !bridge->IsConnected() || bridge->MayCreateRiffs()) return true;
    mUser->Ask(kDialogInformation, "Cannot Create Riff",
               "This Jamtether session does not let you add riffs.");
    return false;
}

// The tempo detector counts in and sets the tempo of the riff the user works on. The notice was
// posted: a riff that a closed song let go meanwhile is no longer below the root and is not
// followed.
void DLarkspurApp::FollowCurrentRiff(const DMessage& message) {
    if (!mPelk || !mRoot) return;
    DRiffBay* riff = nullptr;
    if (!message.FindRiffBay("riff", riff)) return;
    if (riff) {
        const std::vector<DNode*> live = mRoot->Children();
        if (std::find(live.begin(), live.end(), static_cast<DNode*>(riff)) == live.end()) return;
    }
    mPelk->Attach(mPelk, riff ? &riff->Transport() : nullptr);
}

// A riff the song player let go: its bay goes, and so do its riff file and, when no other riff
// file shares it, its folder with the layer files. Only folders below the song's riff list are
// ever removed.
void DLarkspurApp::RemoveRiffFiles(DRiffBay* riff) {
    const DString folder = DPath::WithTrailingSlash(riff->FolderPath());
    const DString file = folder + riff->Name() + ".rif";
    DeleteRiffBays({riff});
    DString riffs;
    try {
        riffs = RiffListPath();
    } catch (const DException& e) {
        e.Log();
        return;
    }
    if (riffs.empty() || !folder.StartsWith(riffs) || folder.size() <= riffs.size() ||
        folder.Find("/../") != DString::npos)
        return;
    if (DPath::Exists(file) && !DPath::Delete(file)) {
        mUser->Ask(kDialogInformation, "Delete Riff Failed",
                   "Lutemill couldn't delete the riff completely.");
        return;
    }
    DStringList others;
    DPath::List(folder + "*.rif", others);
    if (others.empty() && !DPath::Delete(folder))
        Log("DLarkspurApp: the riff folder %s could not be removed\n", folder.CStr());
}

// The collaboration's own links failed (any other link's failure is its owner's business): the
// tracker logs out, and a collaboration song gives way to a new song; an ordinary song stays,
// with the offer to save it.
void DLarkspurApp::NetworkFailure(const DMessage& message) {
    DNode* client = nullptr;
    message.FindNode(".app.network.message.client", client);
    DCollaborationTrackerClient* tracker = TheTrackerClient();
    DCollaborationBridge* bridge = mBridge.load();
    if (!client || (client != static_cast<DNode*>(bridge) &&
                    client != static_cast<DNode*>(tracker->NetworkLooper())))
        return;
    int64_t error = 0;
    message.FindInt64(".app.network.message.error", error);
    Log("DISCONNECTING WITH ERROR status: %d\n", int(error));
    if (tracker->IsDisconnecting()) return;
    DLarkspurWindow* window = mWindow.load();
    if (window) window->SetBusy(true);
    tracker->SetDisconnecting(true);
    if (bridge && bridge->IsConnected()) bridge->Close(false);
    const bool collaborationSong = mCollaborationSong.load();
    if (tracker->IsLoggedIn()) {
        tracker->Logout();
        if (!collaborationSong) {
            mUser->Ask(kDialogInformation, "Cannot reach server",
                       "Could not connect to server. Check your internet connection.");
            if (mSongPlayer) mSongPlayer->StopAll();
            if (!AskToSaveIfDirty()) {
                if (window) window->SetBusy(false);
                PopStatus();
                return;
            }
        }
    }
    // A collaboration song stays as it was when the link went: the user keeps working on it
    // and may save it (making a new song in its place here brings the windows down while their
    // collaboration views still hold the old song).
    if (collaborationSong) {
        mOpeningSong.store(false);
        mLoading.store(false);
        if (mSongPlayer) mSongPlayer->StopAll();
    }
    if (window) window->SetBusy(false);
    PopStatus();
}

// A recording began or ended: the current riff's file and the song's meta file are written, so
// that a crash loses no take, and the disk must hold the next one. A disk too full is told to the
// user, once, and the program goes on: the takes made so far are whole on the disk, the recorder
// ends a take its file cannot hold, and the user decides where to save and what to delete.
void DLarkspurApp::TakeSaved(const DMessage& message) {
    StartLoopers();
    PostRunFunction(mSongLoader, &DLarkspurApp::RemoteSaveRiffFile, DMessage::Make());
    PostRunFunction(mSongLoader, &DLarkspurApp::RemoteWriteSongMeta, DMessage::Make());
    int64_t needed = 0;
    message.FindInt64("recordmin", needed);
    if (!CheckDiskSpace(needed)) return;
    if (mInputMonitor && mInputMonitor->Value() == "on") StoreInputPreset();
}

// The close box: a collaboration's link closes (its song is kept on the server, so nothing asks
// to save it) and the tracker logs out before the program goes.
void DLarkspurApp::QuitRequested() {
    if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(true);
    DCollaborationTrackerClient* tracker = TheTrackerClient();
    if (!tracker->IsDisconnecting()) {
        DCollaborationBridge* bridge = mBridge.load();
        if (bridge && bridge->IsConnected()) {
            bridge->Close(true);
            ClearModified();
        }
        if (tracker->IsLoggedIn()) tracker->Logout();
    }
    TearDown(true);
}

// A song is in: missing loops are asked about again, and input monitoring comes back as the user
// left it, with the input chain of the preset file (a song recovered after a crash keeps it off).
void DLarkspurApp::SongReady() {
    mSkipMissingRex.store(false);
    DString monitor;
    if (!mLeftoverRiffs && Preferences()->FindString("InputMonitor", monitor) && monitor == "on" &&
        mInputMonitor && mInputMonitor->Value() != "on") {
        const DString presetFile = InputPresetPath();
        if (DPath::IsFile(presetFile)) {
            try {
                if (DMessagePtr preset = DPath::MessageFromPath(presetFile)) {
                    std::lock_guard<std::mutex> guard(mPresetLock);
                    mInputPreset = preset;
                }
            } catch (const DException& e) {
                e.Log();
            }
        }
        SwitchInputMonitorOn("on");
    }
    // The modified mark is the load's own business: a song recovered after a crash stays marked,
    // so that what was recovered is offered for saving.
}

}  // namespace quillfen
