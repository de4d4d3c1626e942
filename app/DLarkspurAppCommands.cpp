// The dispatch's guards and the commands that concern the session rather than the song: the
// record path, logging out of a collaboration, the amplifier's editor and the broadcast.
//
// Threads: the application thread (CommandReceived's).

#include "app/DLarkspurApp.h"
#include "audio/backing/DDrumLoader.h"
#include "audio/effects/DEffectBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DLog.h"
#include "core/DPath.h"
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
bool DLarkspurApp::DrumKitLoading() const { return mDrumLoader && mDrumLoader->IsLoading(); }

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

}  // namespace quillfen
