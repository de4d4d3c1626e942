// The song on disk: the song folder in the temporary-items area, the ".lms" archive that saving
// packs it into and opening unpacks, the song jobs (new, open, save, save as, close, the save
// question), the loading of riff files, the start-up song and the recovery after a crash.
//
// Threads: the jobs run one at a time on the song loader ("songloader"); the open job, the save
// question and the start-up run on the application thread, which never does the packing or
// unpacking itself: a save the question asks for runs on the song loader while the application
// thread keeps the windows' events going. The graph is stopped while a song is closed or loaded,
// so the song player takes the riffs handed to it at once, on the job's thread.
//
// Archives from others are inspected before the current song is closed: an archive with unsafe
// names, links, too many entries or too many bytes, or without a readable song file, is refused
// with a message and the current song stays. A failed load, save or recovery always clears its
// marks, so later commands work.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <future>
#include <string_view>
#include <thread>

#include "app/DDrumPackInstall.h"
#include "app/DLarkspurApp.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "audio/backing/DDrumLoader.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/DMultiRexBay.h"
#include "audio/effects/DControlBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/riffs/DPelkBay.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DArchive.h"
#include "core/DDictionary.h"
#include "core/DEventPump.h"
#include "core/DException.h"
#include "core/DLog.h"
#include "core/DMessageFunctor.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "core/DSongArchive.h"
#include "ui/framework/DLarkspurWindow.h"
#include "ui/framework/DWindowMessages.h"

namespace quillfen {

namespace {

constexpr const char* kSongFolderName = "com.lutemill.caches.rcs";
constexpr const char* kLinkFolderName = "com.lutemill.caches.lnk";
constexpr const char* kSongMetaName = "song.sng";
constexpr const char* kTapeRiffName = "TAPERIFF";
constexpr int32_t kLayersPerRiff = 24;
// Making the song folder is tried this often before the job gives up.
constexpr int kFolderAttempts = 3;
constexpr const char* kLowDiskSpaceText =
    "The disk used for recording is running low on space. \n Please save your song and make more "
    "room by deleting some files.\n Lutemill should have at least a gigabyte (1 GB) available for "
    "recording.\n";

bool BridgeConnected() {
    DRiffBridge* bridge = TheRiffBridge();
    return bridge && bridge->IsConnected();
}

// Whether the plain file at 'path' holds exactly 'text' (false when it cannot be read).
bool HoldsText(const DString& path, const DString& text) {
    if (!DPath::IsFile(path) || DPath::FileSize(path) != int64_t(text.size())) return false;
    try {
        DString held;
        DPath::ReadText(path, held);
        return held == text;
    } catch (const DException&) {
        return false;
    }
}

// Runs a job on the song loader for RunSongJobAndWait and tells the waiter it ended.
struct SongJobAndSignal : DMessageFunctor {
    SongJobAndSignal(DLarkspurApp* a, void (DLarkspurApp::*m)(DMessagePtr), DMessagePtr arg)
        : app(a), member(m), argument(std::move(arg)) {}
    void Invoke() override {
        // Whatever ends the job, the waiter hears of it.
        try {
            (app->*member)(argument);
        } catch (const DException& e) {
            e.Log();
        } catch (const std::exception& e) {
            Log("Song job failed: %s\n", e.what());
        } catch (...) {
            Log("Song job failed\n");
        }
        done.set_value();
    }
    DLarkspurApp* app;
    void (DLarkspurApp::*member)(DMessagePtr);
    DMessagePtr argument;
    std::promise<void> done;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Jobs

void DLarkspurApp::PostRunFunction(DLooper* looper, void (DLarkspurApp::*member)(DMessagePtr),
                                   DMessagePtr message) {
    if (!message) message = DMessage::Make();
    DLooper* target = looper ? looper : this;
    PostMessage(target, MakeRunFunctionMessage(this, member, std::move(message)));
}

void DLarkspurApp::PostSongJob(void (DLarkspurApp::*member)(DMessagePtr), DMessagePtr message,
                               const DString& status) {
    StartLoopers();
    if (!message) message = DMessage::Make();
    Log("PostSongJob %s\n", status.CStr());
    PostMessage(mSongLoader,
                MakeRunFunctionMessage(this, member, std::move(message), mWindow.load()));
}

void DLarkspurApp::RunSongJobAndWait(void (DLarkspurApp::*member)(DMessagePtr),
                                     DMessagePtr message) {
    if (!message) message = DMessage::Make();
    if (!mSongLoader || !mSongLoader->IsRunning() || mSongLoader->IsLooperThread()) {
        (this->*member)(message);
        return;
    }
    auto job = std::make_shared<SongJobAndSignal>(this, member, message);
    std::future<void> done = job->done.get_future();
    auto run = DMessage::Make(kRunFunctionMessage);
    run->AddFunctor("runfunction", job);
    PostMessage(mSongLoader, run);
    // The display's events keep flowing while the job runs: a window that changes its title or
    // cursor meanwhile is never stalled for the length of the save.
    const bool pump = HasEventPump() && IsLooperThread();
    while (done.wait_for(std::chrono::milliseconds(pump ? 0 : 50)) != std::future_status::ready) {
        if (pump) RunEventPump(DApplication::kPumpSliceMicroseconds);
    }
}

void DLarkspurApp::PostToWindowOrSelf(DMessagePtr message) {
    DLarkspurWindow* window = mWindow.load();
    PostMessage(window ? static_cast<DNode*>(window) : this, std::move(message));
}

void DLarkspurApp::PostOpenCommand(const DString& path, bool savable) {
    auto open = DMessage::Make(kCommandMessage);
    open->AddString("CommandValue", "opensong");
    open->AddInt64("delayedopen", 1);
    open->AddString("path", path);
    open->AddInt64("savable", savable ? 1 : 0);
    PostToWindowOrSelf(open);
}

// ---------------------------------------------------------------------------------------------
// Song folder

DString DLarkspurApp::SongArchivePath() const {
    std::lock_guard<std::mutex> guard(mSongLock);
    return mSongArchive;
}

DString DLarkspurApp::SongName() const { return mSongName->Value(); }

DString DLarkspurApp::LinkCacheRoot() {
    {
        std::lock_guard<std::mutex> guard(mSongLock);
        if (mTemporaryItems.empty())
            mTemporaryItems = DPath::WithTrailingSlash(DPath::TemporaryItemsPath());
    }
    std::lock_guard<std::mutex> guard(mSongLock);
    return mTemporaryItems + kLinkFolderName;
}

DString DLarkspurApp::CachePath() {
    const DString linkRoot = LinkCacheRoot();
    DString temporaryItems;
    {
        std::lock_guard<std::mutex> guard(mSongLock);
        temporaryItems = mTemporaryItems;
    }
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        DString path;
        if (BridgeConnected()) {
            const DString root = linkRoot + "/";
            if (!DPath::Exists(root)) DPath::CreateFolder(root);
            DStringList pieces;
            mSongName->Value().Tokenize('/', pieces);
            // The song's name comes from the server: reduced to a plain leaf, it names a folder
            // below the root and nothing else.
            const DString leaf =
                DDrumPackInstall::SafeFileName(pieces.empty() ? DString() : pieces.back());
            path = root + leaf + "/";
        } else {
            path = temporaryItems + kSongFolderName + "/";
        }
        {
            std::lock_guard<std::mutex> guard(mSongLock);
            mCachePath = path;
        }
        if (DPath::IsFolder(path) || DPath::CreateFolder(path)) return path;
    }
    DTHROW("Unable to create CachePath!");
}

DString DLarkspurApp::SongMetaPath() { return CachePath() + kSongMetaName; }

DString DLarkspurApp::RiffListPath() {
    const DString song = CachePath();
    const DString path = song + "riffs/";
    if (DPath::IsFolder(path)) return path;
    if (DPath::Exists(song + "riffs") && !DPath::Delete(song + "riffs"))
        DTHROW("Unable to delete RiffListPath!");
    if (!DPath::CreateFolder(path)) DTHROW("Unable to create RiffListPath!");
    return path;
}

void DLarkspurApp::ClearSongFolder() {
    if (BridgeConnected()) return;
    DStringList entries;
    DPath::List(CachePath() + "*", entries);
    for (const DString& entry : entries) {
        if (!DPath::Delete(entry)) Log("ClearSongFolder: %s stays\n", entry.CStr());
    }
    std::lock_guard<std::mutex> guard(mSongLock);
    mRiffCounter = 1;
    mSongArchive.clear();
}

uint64_t DLarkspurApp::FreeDiskSpace(const DString& path) {
    if (mOptions.freeDiskSpace) return mOptions.freeDiskSpace(path);
    return DPath::FreeDiskSpace(path);
}

bool DLarkspurApp::CheckDiskSpace(int64_t) {
    if (FreeDiskSpace(CachePath()) >= kLowDiskSpaceBytes) {
        mLowDiskTold.store(false);
        return true;
    }
    WarnLowDiskSpace();
    return false;
}

// Every take, every failed write and the recorder itself find the disk full within moments of
// each other: one warning says it all, and the next comes only after the disk had room again.
void DLarkspurApp::WarnLowDiskSpace() {
    if (mLowDiskTold.exchange(true)) {
        Log("Running Low on Disk Space (told already)\n");
        return;
    }
    mUser->Ask(kDialogInformation, kLowDiskSpaceTitle, kLowDiskSpaceText);
}

// ---------------------------------------------------------------------------------------------
// Window title and the save question

void DLarkspurApp::UpdateWindowTitle() {
    DString title = DString("Lutemill - ") + mSongName->Value();
    if (mModified.load() && !BridgeConnected()) title += "*";
    {
        std::lock_guard<std::mutex> guard(mTitleLock);
        // A collaboration song is named by its title, not by its address.
        if (BridgeConnected() && mCollaborationSong.load())
            title = "Lutemill - " + mLinkTitle + " - Jamtether Active";
        mWindowTitle = title;
    }
    DLarkspurWindow* window = mWindow.load();
    if (!window) return;
    auto message = DMessage::Make(kTitleMessage);
    message->AddString("title", title);
    PostMessage(window, message);
}

bool DLarkspurApp::AskToSaveIfDirty() {
    // A collaboration song lives on its server: there is nothing here to save.
    if (!mModified.load() || (mCollaborationSong.load() && BridgeConnected())) return true;
    const int answer = AskSaveChanges(*mUser, mSongName->Value());
    auto ended = [this] {
        auto message = DMessage::Make(kJobEnded);
        message->AddString("source", "AskToSaveIfDirty");
        PostMessage(this, message);
    };
    if (answer == kSaveChangesSave) {
        RunSongJobAndWait(&DLarkspurApp::RemoteSaveSong, DMessage::Make());
        if (mModified.load()) {
            ended();
            return false;
        }
        return true;
    }
    if (answer == kSaveChangesCancel) {
        ended();
        return false;
    }
    ClearModified();
    return true;
}

// ---------------------------------------------------------------------------------------------
// New, open, save, close

void DLarkspurApp::RemoteNewSong(DMessagePtr) {
    Log("DLarkspurApp::RemoteNewSong\n");
    mLoading.store(true);
    // The song layers of another song no longer come from the mobile recorder.
    mFromPocketdeck.store(false);
    auto status = DMessage::Make(DRiffSwitcher::kShowStatus);
    status->AddString("status", "CREATING NEW SONG...");
    PostMessage(this, status);
    try {
        CloseSong(true);
    } catch (const DException& e) {
        e.Log();
    }
    PostOpenCommand(DPath::ResourcesPath() + "default.lms", false);
}

void DLarkspurApp::RemoteOpenSong(DMessagePtr message) {
    Log("DLarkspurApp::RemoteOpenSong\n");
    auto open = DMessage::Make(kCommandMessage);
    if (message) open->CopyItems(*message);
    DString path;
    open->FindString("path", path);
    if (!path.EndsWith(".lms")) {
        path = AskOpenFilePath(*mUser, "Open Song", SongFolder(), "*.lms", "Lutemill Song File");
        open->AddString("path", path);
        if (!path.empty()) SetSongFolder(DPath::ParentFolder(path));
    }
    DString why;
    if (path.EndsWith(".lms") && !DSongArchive::Inspect(path, why)) {
        // Refused before anything of the current song is touched.
        Log("RemoteOpenSong refused %s: %s\n", path.CStr(), why.CStr());
        mUser->Ask(
            kDialogInformation, "Unable to Open Song",
            DString("Lutemill cannot open the song ") + DPath::LeafName(path) + ": " + why + ".\n");
    } else if (path.EndsWith(".lms")) {
        mLoading.store(true);
        try {
            CloseSong(true);
        } catch (const DException& e) {
            e.Log();
        }
        open->AddString("CommandValue", "opensong");
        open->AddInt64("delayedopen", 1);
        PostToWindowOrSelf(open);
    }
    // Refused or not chosen: no song job follows.
    if (!open->HasItem("delayedopen")) AudioNoticeSongSettled();
    if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(false);
    UpdateWindowTitle();
    mLoading.store(false);
}

void DLarkspurApp::RemoteSaveSong(DMessagePtr) {
    mSaving.store(true);
    PushStatus("SAVING SONG...");
    DString archive = SongArchivePath();
    const DString previousArchive = archive, previousName = mSongName->Value();
    try {
        if (archive.empty() || !DPath::Exists(archive)) {
            archive =
                AskSaveFilePath(*mUser, "Save Song", SongFolder(), "*.lms", "Lutemill Song File");
            std::lock_guard<std::mutex> guard(mSongLock);
            mSongArchive = archive;
        }
        if (!archive.empty()) {
            if (!BridgeConnected()) mSongName->SetValue(DPath::BaseName(archive));
            // A collaboration song saved locally leaves the collaboration, as the user agreed
            // to: the saved copy comes back as an ordinary song. Only a copy that was written
            // takes the song's place.
            if (WriteSongArchive() && mCollaborationSong.load()) {
                CloseSong(true);
                TheTrackerClient()->Logout();
                mCollaborationSong.store(false);
                Log("DLarkspurApp::RemoteSaveSong saved the collaboration song to %s\n",
                    archive.CStr());
                PostOpenCommand(archive, true);
            }
        }
    } catch (const DException& e) {
        // The song folder and the old archive stay as they were: nothing is lost, the song stays
        // modified and the next save asks again.
        e.Log();
        {
            std::lock_guard<std::mutex> guard(mSongLock);
            mSongArchive = previousArchive;
        }
        mSongName->SetValue(previousName);
        mUser->Ask(kDialogInformation, "Unable to Save Song",
                   DString("Lutemill was unable to save the song to: ") + archive + "\n" +
                       e.Text() + "\n");
    }
    PopStatus();
    mSaving.store(false);
    UpdateWindowTitle();
}

void DLarkspurApp::RemoteSaveSongAs(DMessagePtr message) {
    DString before;
    {
        std::lock_guard<std::mutex> guard(mSongLock);
        before.swap(mSongArchive);
    }
    RemoteSaveSong(std::move(message));
    // Cancelled or failed: the song keeps the archive it had.
    std::lock_guard<std::mutex> guard(mSongLock);
    if (mSongArchive.empty()) mSongArchive = before;
}

void DLarkspurApp::RemoteWriteSongMeta(DMessagePtr) { WriteSongMeta(); }

DMessagePtr DLarkspurApp::SongMetaMessage() {
    auto meta = DMessage::Make(kRestoreStateMessage);
    meta->AddString("productname", "Lutemill");
    meta->AddString("productversion", kVersion);
    mSongName->StoreValues(*meta);
    if (mMasterGain) mMasterGain->StoreValues(*meta);
    if (mSongPlayer) mSongPlayer->StoreValues(*meta);
    return meta;
}

void DLarkspurApp::WriteSongMeta() {
    if (!DPath::MessageToPath(SongMetaPath(), SongMetaMessage()))
        DTHROW("Unable to write the song playlist.");
}

// The riff files and the song file first, each written aside and renamed into place, then the
// riff files of riffs that are gone: a crash in between leaves a song folder with every riff file
// it needs. Answers the files the archive takes: the song file, the riff files and the layer files
// they name (takes made ahead for recording and takes of deleted layers stay out).
DStringList DLarkspurApp::SaveSongFiles() {
    DStringList before;
    DPath::ListRecursive(CachePath() + "*.rif", before);
    mSavedLayerFiles.clear();
    // The song file goes with the riff files: one disk round trip for all of them.
    WriteRiffFiles({{SongMetaPath(), DDictionary::MessageToText(SongMetaMessage())}});
    DStringList files{SongMetaPath()};
    if (mSongPlayer) {
        std::vector<DRiffBay*> riffs = mSongPlayer->Riffs();
        if (DRiffBay* tape = mSongPlayer->TapeRiff()) riffs.push_back(tape);
        for (DRiffBay* riff : riffs) files.push_back(riff->FolderPath() + riff->Name() + ".rif");
    }
    for (const DString& stale : before) {
        if (std::find(files.begin(), files.end(), stale) == files.end()) DPath::Delete(stale);
    }
    for (const DString& layer : mSavedLayerFiles) {
        if (DPath::IsFile(layer) && std::find(files.begin(), files.end(), layer) == files.end())
            files.push_back(layer);
    }
    return files;
}

bool DLarkspurApp::WriteSongArchive() {
    const DString archive = SongArchivePath();
    if (archive.size() <= 1) return false;
    const DStringList files = SaveSongFiles();
    SetSongFolder(DPath::ParentFolder(archive));
    PushStatus("COMPRESSING FILES...");
    // Stored, not deflated: layer audio hardly shrinks, and saving stays as fast as copying.
    const bool packed = PackFilesToArchive(files, CachePath(), archive, false);
    PopStatus();
    if (!packed) DTHROW("The song archive could not be written (is the disk full?).");
    ClearModified();
    UpdateWindowTitle();
    return true;
}

void DLarkspurApp::DeleteRiffBays(const std::vector<DRiffBay*>& riffs) {
    for (DRiffBay* riff : riffs) {
        // A window's notice naming the riff and handled from here on finds it gone; a view that
        // took it up before is among its watchers.
        riff->Retire();
        // Its watchers are told (on their own loopers): a view still naming the riff would let go
        // of it through a dangling pointer when it next watches another riff.
        riff->Condemn(true);
        // Messages still queued for the riff or its parts (notices to the application, jobs)
        // go with it: no looper may hand them to a node that is gone.
        for (DLooper* looper :
             {static_cast<DLooper*>(this), mSongLoader, mFileLooper,
              static_cast<DLooper*>(mOwnDrumLoader), mRoot ? mRoot->GraphLooper() : nullptr})
            if (looper) looper->ChildRemoved(riff);
        delete riff;
    }
}

void DLarkspurApp::CloseSong(bool showStatus) {
    Log("CLOSING Song\n");
    DLarkspurWindow* window = mWindow.load();
    const bool status = window && showStatus && mStarted.load();
    if (window) PostMessage(window, kSongClosing);
    if (status) PushStatus("CLOSING SONG...");
    // A collaboration ends with its song; the next join builds a new bridge.
    if (DCollaborationBridge* bridge = mBridge.load(); bridge && bridge->IsConnected()) {
        BurnBridge();
        BuildBridge();
    }
    mCollaborationSong.store(false);
    GraphHold hold(*this);
    if (mRoot) {
        hold.StopGraph();
        // What the graph was handed for its next period (slot changes, their release jobs) runs
        // now, on this thread, while the riffs it names still exist.
        mRoot->GraphLooper()->DispatchQueue();
    }
    if (mPelk) mPelk->SetTransport(nullptr);
    if (mSongPlayer) {
        // The graph is stopped: the song player lets its riffs go at once, on this thread. The
        // riffs hand their layer files to the file looper to close, so it stops after them. The
        // drum loader stops first: its loads read the riffs' nodes, which leaving the song
        // moves, and what is posted to it from now on runs here.
        std::vector<DRiffBay*> riffs = mSongPlayer->Riffs();
        if (DRiffBay* tape = mSongPlayer->TapeRiff()) riffs.push_back(tape);
        QuitDrumLoader();
        mSongPlayer->ClearSong();
        DeleteRiffBays(riffs);
        if (mRoot) mRoot->GraphLooper()->DispatchQueue();
    }
    StopLoaders();
    ClearSongFolder();
    if (status) PopStatus();
}

// ---------------------------------------------------------------------------------------------
// Loading

DRiffBay* DLarkspurApp::MakeRiffBay(const DString& name, const DString& folder, bool songLayers) {
    auto* riff = new DRiffBay(name, mFileLooper, CachePath(), folder, mLiveLayer, kLayersPerRiff,
                              songLayers, mFloatLayers);
    // A REX file that is not where the riff says is looked for by the application.
    if (DMultiRexBay* rex = riff->MultiRexBay()) rex->SetNoticeNode(this);
    // Drum parts and metronome sounds load on the drum loader, never on the audio thread; the
    // drummer tells the application how its loads go.
    DDrumLoader* loader = mDrumLoader.load();
    if (DDrummerBay* drums = riff->DrummerBay()) {
        drums->SetDrumLoader(loader);
        drums->SetApplicationNode(this);
    }
    if (DMetronome* metronome = riff->Metronome()) metronome->SetLoaderNode(loader);
    return riff;
}

void DLarkspurApp::FailLoad(const DString& text) {
    Log("LoadSong failed: %s\n", text.CStr());
    mUser->Ask(kDialogInformation, "Unable to Open Song", text);
    ClearStatus();
    // A load refused before the song was closed keeps that song; after a close the user gets the
    // untitled song with one riff.
    if (mSongPlayer && !mSongPlayer->Riffs().empty())
        PostRunFunction(this, &DLarkspurApp::RunAudioJob, DMessage::Make());
    else
        LoadCancelled();
    mLoading.store(false);
    mOpeningSong.store(false);
    auto ended = DMessage::Make(kJobEnded);
    ended->AddString("source", "LoadSong");
    PostMessage(this, ended);
}

void DLarkspurApp::LoadSong(DMessagePtr message) {
    GraphHold hold(*this);
    mLoading.store(true);
    mFromPocketdeck.store(false);
    DString path;
    int64_t savable = 1;
    if (message) {
        message->FindString("path", path);
        message->FindInt64("savable", savable);
    }
    Log("LoadSong %s\n", path.CStr());
    PushStatus(DString("LOADING SONG : ") + DPath::BaseName(path));
    bool unpackFailed = false;
    try {
        StartLoopers();
        if (!CheckDiskSpace(DPath::FileSize(path))) {
            PopStatus();
            mLoading.store(false);
            mOpeningSong.store(false);
            LoadCancelled();
            return;
        }
        hold.StopGraph();
        DString why;
        // The song folder is a working copy of the archive, which stays as it was: its files are
        // synced once together rather than one by one, while the riffs join the song (which
        // keeps the processor busy, not the disk). The song opens only once its copy is durable.
        // The song and riff files come out first; the layer audio, nearly all of the archive,
        // is unpacked on a thread of its own while the riffs are built, which needs none of it.
        const DString folder = CachePath();
        // Whatever the riff list is read from: the song and riff files, and what stands under
        // their names (a riff file that turns out to be a folder is skipped like any unreadable
        // one).
        const auto isMeta = [](const std::string& entry) {
            size_t start = 0;
            while (start < entry.size()) {
                size_t end = entry.find_first_of("/\\", start);
                if (end == std::string::npos) end = entry.size();
                const std::string_view piece(entry.data() + start, end - start);
                if (piece.ends_with(".rif") || piece.ends_with(".sng")) return true;
                start = end + 1;
            }
            return false;
        };
        std::vector<std::string> metaFiles;
        if (!InspectArchive(path, why)) {
            Log("LoadSong %s: %s\n", path.CStr(), why.CStr());
            DTHROW("Failed to Decompress song.");
        }
        if (!UnpackArchiveLeavingSync(path, folder, metaFiles, isMeta)) {
            unpackFailed = true;
            Log("LoadSong %s: the song and riff files cannot be unpacked\n", path.CStr());
            DTHROW("Failed to Decompress song.");
        }
        // Before the layers' unpack starts: it holds the archive layer until it is done.
        if (!DPath::IsFile(SongMetaPath()) || !DSongArchive::Inspect(path, why))
            DTHROW("Failed to find song playlist.");
        std::promise<bool> layersOut;
        std::future<bool> layersUnpacked = layersOut.get_future();
        std::future<bool> synced = std::async(std::launch::async, [&layersOut, path, folder,
                                                                   metaFiles, isMeta] {
            std::vector<std::string> files;
            bool unpacked = false;
            try {
                unpacked = UnpackArchiveLeavingSync(
                    path, folder, files, [&](const std::string& entry) { return !isMeta(entry); });
            } catch (...) {}
            layersOut.set_value(unpacked);
            if (!unpacked) return false;
            files.insert(files.end(), metaFiles.begin(), metaFiles.end());
            try {
                return SyncUnpacked(files);
            } catch (...) {
                return false;
            }
        });
        // Waited for on every way out: the unpack and the sync never outlive the job.
        struct WaitFor {
            std::future<bool>& work;
            ~WaitFor() {
                if (work.valid()) work.wait();
            }
        } waitForWork{synced};
        bool layersChecked = false;
        const auto awaitLayers = [&] {
            if (layersChecked) return;
            layersChecked = true;
            if (!layersUnpacked.get()) {
                unpackFailed = true;
                Log("LoadSong %s: the layer files cannot be unpacked\n", path.CStr());
                DTHROW("Failed to Decompress song.");
            }
        };
        LoadRiffs(awaitLayers);
        awaitLayers();
        if (!synced.get()) {
            // As when the unpack itself fails: no riff of a copy that may not last is kept.
            Log("LoadSong %s: the song folder cannot be synced\n", path.CStr());
            CloseSong(false);
            DTHROW("Failed to Decompress song.");
        }
        DMessagePtr meta = DPath::MessageFromPath(SongMetaPath());
        const DString name = savable != 0 ? DPath::BaseName(path) : DString("Untitled");
        {
            std::lock_guard<std::mutex> guard(mSongLock);
            mSongArchive = savable != 0 ? path : DString();
        }
        mSongName->SetValue(name);
        meta->SetWhat(kRestoreValuesMessage);
        if (mMasterGain) mMasterGain->RestoreValues(*meta);
        if (mSongPlayer) mSongPlayer->RestoreValues(*meta);
        // The audio starts on the application thread, the driver's one.
        PostRunFunction(this, &DLarkspurApp::RunAudioJob, DMessage::Make());
        PopStatus();
        mLoading.store(false);
        mOpeningSong.store(false);
        // A song just opened has no changes of its own.
        ClearModified();
        UpdateWindowTitle();
        auto ended = DMessage::Make(kJobEnded);
        ended->AddString("source", "LoadSong");
        PostMessage(this, ended);
        Log("LoadSong %s loaded\n", path.CStr());
    } catch (const DException& e) {
        e.Log();
        // What came out of an archive that failed half-way (one whose entry ran past its size,
        // say) is no song: once the song was closed for it, the folder is emptied again. The
        // unpack has ended by now (its wait is left behind with the try block).
        if (unpackFailed && (!mSongPlayer || mSongPlayer->Riffs().empty())) {
            try {
                ClearSongFolder();
            } catch (const DException& cleared) {
                cleared.Log();
            }
        }
        FailLoad(e.Text());
    }
}

void DLarkspurApp::LoadRiffs(const std::function<void()>& awaitLayers) {
    PushStatus("LOADING RIFFS...");
    // Recovery looks for takes that no riff file names: all of them must be there.
    if (mRecovering && awaitLayers) {
        try {
            awaitLayers();
        } catch (...) {
            PopStatus();
            throw;
        }
    }
    DStringList folders;
    DPath::List(RiffListPath() + "*", folders);
    std::vector<std::pair<DString, DMessagePtr>> pairs;
    for (const DString& folder : folders) {
        if (!DPath::IsFolder(folder)) continue;
        DStringList files;
        DPath::List(DPath::WithTrailingSlash(folder) + "*.rif", files);
        for (const DString& file : files) {
            // A riff file that cannot be read is left out; the rest of the song loads.
            DMessagePtr meta;
            try {
                if (DPath::FileSize(file) > DSongArchive::kMaxMetaFileBytes)
                    DTHROW("riff file too large");
                meta = DPath::MessageFromPath(file);
            } catch (const DException& e) {
                Log("LoadRiffs skips %s: %s\n", file.CStr(), e.Text().CStr());
                continue;
            }
            if (!meta) continue;
            const DString base = DPath::BaseName(file);
            if (mRecovering) AdoptUnlistedTakes(DPath::WithTrailingSlash(folder), base, *meta);
            DString drummer;
            if (meta->FindString("." + base + ".drumbay.Drummer", drummer))
                CheckBackingSettings(*meta, "." + base);
            pairs.emplace_back(file, meta);
        }
    }
    std::vector<RiffLoad> loads;
    try {
        for (auto& [file, meta] : pairs) {
            RiffLoad load = MakeRiff(file, meta);
            if (load.riff) loads.push_back(std::move(load));
        }
        // A riff reads its layer files once it joins the song.
        if (awaitLayers) awaitLayers();
    } catch (...) {
        std::vector<DRiffBay*> made;
        for (const RiffLoad& load : loads) made.push_back(load.riff);
        DeleteRiffBays(made);
        PopStatus();
        throw;
    }
    bool tapeLoaded = false;
    DRiffBay* last = nullptr;
    for (size_t i = 0; i < loads.size(); ++i) {
        try {
            JoinRiff(loads[i]);
        } catch (...) {
            // The riffs that joined go with the song; those still waiting are this job's.
            std::vector<DRiffBay*> waiting;
            for (size_t j = i + 1; j < loads.size(); ++j) waiting.push_back(loads[j].riff);
            DeleteRiffBays(waiting);
            PopStatus();
            throw;
        }
        if (loads[i].tape)
            tapeLoaded = true;
        else
            last = loads[i].riff;
    }
    if (!tapeLoaded) CreateTapeRiff();
    PopStatus();
    if (last && mSongPlayer) mSongPlayer->PostRiffMessage(last);
}

// A take is written to its file as it is recorded, but its riff file lists it only once saved:
// after a crash the takes with frames that no layer of the riff names become layers of their own.
void DLarkspurApp::AdoptUnlistedTakes(const DString& folder, const DString& base, DMessage& meta) {
    const DString prefix = "." + base + ".recorder.layer";
    std::vector<DString> listed;
    int32_t next = 0;
    for (const auto& [key, item] : meta.Items()) {
        if (!key.StartsWith(prefix)) continue;
        const DString rest = key.substr(prefix.size());
        if (rest.empty() || rest.find_first_not_of("0123456789") != DString::npos) continue;
        // The riff file comes from disk: an index no slot has is left out rather than read into
        // a number it does not fit.
        int32_t index = -1;
        const auto [end, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
        if (failed != std::errc() || end != rest.data() + rest.size() || index >= kLayersPerRiff) {
            Log("Recovery skips the layer key %s\n", key.CStr());
            continue;
        }
        DString leaf;
        if (meta.FindStringItem(key, leaf)) listed.push_back(DPath::LeafName(leaf));
        next = std::max(next, index + 1);
    }
    DStringList takes;
    for (const char* pattern : {"*.psi", "*.psf"}) DPath::List(folder + pattern, takes);
    const DString song = CachePath();
    for (const DString& take : takes) {
        const DString leaf = DPath::LeafName(take);
        if (next >= kLayersPerRiff || DPath::FileSize(take) <= 0 || !take.StartsWith(song) ||
            std::find(listed.begin(), listed.end(), leaf) != listed.end())
            continue;
        const DString key = prefix + DString(long(next++));
        meta.AddString(key, leaf);
        meta.AddString(key + ".fullpath", take.substr(song.size()));
        meta.AddString(key + ".title", "Recovered");
        // Its layer bay sounds, as that of a take that was recorded to the end.
        const DString layer = "." + base + ".layer" + DString(long(next - 1));
        meta.AddString(layer + ".title", "Recovered");
        meta.AddString(layer + ".mute", "off");
        Log("Recovering the take %s\n", take.CStr());
    }
}

DLarkspurApp::RiffLoad DLarkspurApp::MakeRiff(const DString& file, DMessagePtr meta) {
    RiffLoad load;
    if (!meta || !mSongPlayer) return load;
    const DString base = DPath::BaseName(file);
    DString ignored;
    load.tape = base == kTapeRiffName || meta->FindString(kTapeRiffName, ignored) ||
                meta->FindString(DString(".") + kTapeRiffName, ignored);
    const DString name = load.tape ? DString(kTapeRiffName) : base;
    load.path = ".app.lb." + name;
    meta->RebaseKeys("." + base, load.path);
    meta->SetWhat(kRestoreValuesMessage);
    meta->FindString(load.path + ".title", load.title);
    if (!load.tape) PushStatus("LOADING RIFF : " + load.title);
    load.riff = MakeRiffBay(name, DPath::ParentFolder(file), load.tape);
    if (!load.tape) PopStatus();
    load.meta = std::move(meta);
    return load;
}

void DLarkspurApp::JoinRiff(RiffLoad& load) {
    CheckBackingSettings(*load.meta, load.path);
    if (!load.tape && !load.title.empty()) {
        const DString unique = mSongPlayer->UniqueRiffName(load.title, nullptr);
        load.meta->AddString(load.path + ".title", unique);
        load.riff->SetTitle(unique);
    }
    mSongPlayer->PostRiffChange(load.riff, load.meta);
}

void DLarkspurApp::CreateTapeRiff() {
    const DString folder = RiffListPath() + kTapeRiffName + "/";
    if (!DPath::IsFolder(folder)) DPath::CreateFolder(folder);
    DRiffBay* riff = MakeRiffBay(kTapeRiffName, folder, true);
    auto values = DMessage::Make(kRestoreValuesMessage);
    if (mSongPlayer) {
        values->AddInt64(".app.lb.SongLayers.transport.tempo",
                         mSongPlayer->LoopTransport().Tempo());
        mSongPlayer->PostRiffChange(riff, values);
    }
}

void DLarkspurApp::SaveRiffs(DMessagePtr) { WriteRiffFiles({}); }

void DLarkspurApp::WriteRiffFiles(std::vector<std::pair<DString, DString>> files) {
    if (!mSongPlayer) {
        if (!files.empty() && !DPath::WriteTextsToPaths(files))
            DTHROW("Unable to write the song playlist.");
        return;
    }
    PushStatus("SAVING RIFFS...");
    std::vector<DRiffBay*> riffs = mSongPlayer->Riffs();
    if (DRiffBay* tape = mSongPlayer->TapeRiff()) riffs.push_back(tape);
    // Written together: one sync of the song folder for all riff files, not one for each.
    for (DRiffBay* riff : riffs) {
        const DString path = riff->FolderPath() + riff->Name() + ".rif";
        PushStatus("SAVING RIFF: " + riff->Title());
        files.emplace_back(path, DDictionary::MessageToText(RiffFileMessage(riff, path)));
        PopStatus();
    }
    // A file that already holds its text stays as it is: the song folder's files are on the disk
    // (an open syncs what it unpacked, a save what it writes), so rewriting one that has not
    // changed since cost its write and a share of the sync and gained nothing.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::pair<DString, DString>& file) {
                                   return HoldsText(file.first, file.second);
                               }),
                files.end());
    try {
        if (!files.empty() && !DPath::WriteTextsToPaths(files))
            DTHROW("Unable to write the riff files");
    } catch (...) {
        PopStatus();
        throw;
    }
    PopStatus();
}

void DLarkspurApp::RemoteSaveRiffFile(DMessagePtr message) {
    DRiffBay* riff = nullptr;
    if (!message || !message->FindRiffBay("riff", riff) || !riff)
        riff = mSongPlayer ? mSongPlayer->CurrentRiff() : nullptr;
    if (!riff) return;
    DString path;
    if (!message || !message->FindString("path", path) || path.empty())
        path = riff->FolderPath() + riff->Name() + ".rif";
    WriteRiffFile(riff, path);
}

DMessagePtr DLarkspurApp::RiffFileMessage(DRiffBay* riff, const DString& path) {
    auto message = DMessage::Make(kRestoreStateMessage);
    message->AddString("riffdoc.savepath", path);
    riff->StoreValues(*message);
    const DString song = CachePath();
    for (const auto& [key, item] : message->Items()) {
        DString relative;
        if (key.EndsWith(".fullpath") && message->FindStringItem(key, relative) &&
            !relative.empty() && relative.Find("..") == DString::npos && relative[0] != '/')
            mSavedLayerFiles.push_back(song + relative);
    }
    message->RebaseKeys(riff->Path(), "." + DPath::BaseName(path));
    return message;
}

void DLarkspurApp::WriteRiffFile(DRiffBay* riff, const DString& path) {
    // Written aside and renamed into place: the riff's old file stays whole until the new one is.
    if (!DPath::MessageToPath(path, RiffFileMessage(riff, path)))
        DTHROW("Unable to write the riff file " + path);
}

void DLarkspurApp::LoadCancelled() {
    Log("DLarkspurApp::LoadCancelled\n");
    GraphHold hold(*this);
    try {
        StartLoopers();
        hold.StopGraph();
        RiffListPath();
        if (mSongPlayer && mSongPlayer->Riffs().empty()) {
            DString name;
            if (NewRiffName(name, true)) {
                DRiffBay* riff = MakeRiffBay(name, RiffListPath() + name + "/", false);
                mSongPlayer->PostRiffChange(riff, DMessage::Make(kRestoreValuesMessage));
                mSongPlayer->PostRiffMessage(riff);
            }
            if (!mSongPlayer->TapeRiff()) CreateTapeRiff();
        }
    } catch (const DException& e) {
        e.Log();
    }
    PostRunFunction(this, &DLarkspurApp::RunAudioJob, DMessage::Make());
    mSongName->SetValue("Untitled");
    {
        std::lock_guard<std::mutex> guard(mSongLock);
        mSongArchive.clear();
    }
    // A fresh untitled song has no changes.
    ClearModified();
    UpdateWindowTitle();
    PostMessage(this, kSongReady);
}

void DLarkspurApp::RemoteRecoverSongAfterCrash(DMessagePtr) {
    Log("DLarkspurApp::RemoteRecoverSongAfterCrash\n");
    StartLoopers();
    mLoading.store(true);
    // The riffs are made with the graph stopped; the audio starts as the hold ends.
    GraphHold hold(*this);
    try {
        hold.StopGraph();
        mRecovering = true;
        LoadRiffs();
        mRecovering = false;
        if (DPath::IsFile(SongMetaPath())) {
            DMessagePtr meta = DPath::MessageFromPath(SongMetaPath());
            meta->SetWhat(kRestoreValuesMessage);
            if (mMasterGain) mMasterGain->RestoreValues(*meta);
            if (mSongPlayer) mSongPlayer->RestoreValues(*meta);
        }
        RunAudio();
        mSongName->SetValue("Untitled");
        {
            std::lock_guard<std::mutex> guard(mSongLock);
            mSongArchive.clear();
        }
        ClearStatus();
        mLoading.store(false);
        // What was recovered is not saved anywhere yet.
        mModified.store(true);
        UpdateWindowTitle();
        if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(false);
        Log("DLarkspurApp::RemoteRecoverSongAfterCrash done\n");
        AudioNoticeSongSettled();
    } catch (const DException& e) {
        e.Log();
        mRecovering = false;
        mLoading.store(false);
        auto open = DMessage::Make();
        open->AddString("path", DPath::ResourcesPath() + "default.lms");
        open->AddInt64("savable", 0);
        PostRunFunction(this, &DLarkspurApp::RemoteOpenSong, open);
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up song and drum packs

void DLarkspurApp::StartUp() {
    mFloatLayers = false;
    int64_t firstLaunch = 0;
    Preferences()->FindInt64("FirstLaunch", firstLaunch);
    const bool first = firstLaunch == 0;
    if (first) SavePreference("FirstLaunch", int64_t(1));
    // The box on the tutorial's first bubble decides for every start, not only the first: the
    // tutorial comes with whatever song this start opens while it is ticked (or never set).
    int64_t tutorial = 1;
    Preferences()->FindInt64("ShowTutorialOnLaunch", tutorial);
    mTutorialAtLaunch = tutorial == 1;
    const DString songs = SongFolder();
    const DString defaultSong = DPath::ResourcesPath() + "default.lms";
    auto open = [this](const DString& path, bool savable) {
        auto message = DMessage::Make();
        message->AddString("path", path);
        message->AddInt64("savable", savable ? 1 : 0);
        PostRunFunction(this, &DLarkspurApp::RemoteOpenSong, message);
    };
    if (mStartupFile.size() > 1) {
        open(mStartupFile, true);
        mStartupFile.clear();
        mStartupSongPosted.store(true);
        return;
    }
    if (first) {
        DString chosen = defaultSong;
        for (const char* demo : {"DemoSongMultitrack.lms", "DemoSongHuge.lms", "DemoSongMedium.lms",
                                 "DemoSongMixed.lms"}) {
            if (DPath::IsFile(songs + demo)) {
                chosen = songs + demo;
                break;
            }
        }
        if (AskToSaveIfDirty()) open(chosen, false);
        mStartupSongPosted.store(true);
        return;
    }
    if (mLeftoverRiffs &&
        mUser->Ask(kDialogYesNo, "Recover Files",
                   "Lutemill did not exit correctly. \nWould you like to try to recover the last "
                   "song file?") == kAnswerYes) {
        if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(true);
        PostRunFunction(this, &DLarkspurApp::RemoteRecoverSongAfterCrash, DMessage::Make());
        mStartupSongPosted.store(true);
        return;
    }
    open(defaultSong, false);
    mStartupSongPosted.store(true);
}

void DLarkspurApp::InstallDrumPack(const DString& path) {
    // Any failure ends the installation without a word (the pack is then simply not listed).
    try {
        const DString folder = DPath::DrumPacksPath();
        // Named after the drum, made a safe file name: a pack's descriptor names no place.
        const DString target =
            folder + DDrumPackInstall::SafeFileName(DPath::DrumName(path)) + ".qfd";
        if (!DPath::Copy(path, target)) Log("InstallDrumPack: %s not copied\n", path.CStr());
        DStringList packs;
        DDrummerBay::FindDrumLibraries(packs, true);
        if (mSongPlayer) {
            for (DRiffBay* riff : mSongPlayer->Riffs())
                if (riff->DrummerBay()) riff->DrummerBay()->SetPartChoices(packs);
        }
        mUser->Ask(kDialogInformation, "Groove Crate installed",
                   "The Groove Crate file is installed and ready to use.");
    } catch (const DException& e) {
        e.Log();
    }
}

}  // namespace quillfen
