#include "app/DLarkspurApp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/DDriverSetupSource.h"
#include "app/DDrumPackInstall.h"
#include "audio/backing/DDrumLoader.h"
#include "audio/backing/DDrumStreaming.h"
#include "audio/backing/DMultiRexBay.h"
#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DDriverBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DPortAudioBay.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DEventPump.h"
#include "core/DException.h"
#include "core/DOpenURL.h"
#include "core/DLog.h"
#include "core/DMessageFunctor.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "core/DSearchPath.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "net/DNetworkLooper.h"
#include "net/DWebLinks.h"
#include "platform/Clock.h"
#include "platform/rex/Rex.h"
#include "ui/dialogs/DIdentity.h"
#include "ui/dialogs/DWindowUser.h"
#include "ui/framework/DFont.h"
#include "ui/framework/DLarkspurWindow.h"
#include "ui/framework/DWindowMessages.h"
#include "ui/framework/DWindowSystem.h"

namespace quillfen {

namespace {

std::atomic<DLarkspurApp*> gLarkspurApp{nullptr};
std::mutex gLarkspurTutorialMakerLock;
DTutorialMaker gLarkspurTutorialMaker;
std::mutex gLarkspurAudioNoticeMakerLock;
DAudioNoticeMaker gLarkspurAudioNoticeMaker;

// Loopers get this long to end after a quit; one that takes longer is left alive, never freed.
constexpr int64_t kLooperStopMicroseconds = 5000000;
// A song job running at shutdown gets as long to end (loading a large song takes a while).
constexpr int64_t kSongJobEndMicroseconds = 60000000;
// The main window gets as long to close.
constexpr int64_t kWindowCloseMicroseconds = 5000000;

// The private fonts in "main.dat", in the order the program loads them.
constexpr const char* kLarkspurFonts[] = {"fonts/COMSAT NAVY/comsat_navy_unit.ttf",
                                          "fonts/AAUX/aaux_md.ttf", "fonts/AAUX/aaux_bd.ttf"};

// Windows go on the display when there is one and the run does not ask for none.
bool LarkspurWantsDisplay() {
    const char* display = std::getenv("DISPLAY");
    const char* headless = std::getenv("LM_HEADLESS");
    return display && *display && !(headless && *headless && std::string(headless) != "0");
}

// Closes the window on its own thread: the platform window belongs to that thread's drawing.
struct LarkspurWindowClose : DMessageFunctor {
    explicit LarkspurWindowClose(DLarkspurWindow* w) : window(w) {}
    void Invoke() override { window->Close(); }
    DLarkspurWindow* window;
};

DString LarkspurDateStamp() {
    const platform::SystemTime now = platform::LocalTime();
    char text[32] = {};
    std::snprintf(text, sizeof text, "%04d%02d%02d", now.year, now.month, now.day);
    return text;
}

}  // namespace

DLarkspurApp::DLarkspurApp(const DString& documentPath) : DLarkspurApp(documentPath, Options()) {}

DLarkspurApp::DLarkspurApp(const DString& documentPath, const Options& options)
    : DApplication("app"), mOptions(options) {
    if (!options.user) mOwnUser = std::make_unique<DRecordingUser>();
    mUser = options.user ? options.user : mOwnUser.get();
    Construct(documentPath);
}

void DLarkspurApp::Construct(const DString& documentPath) {
    mStatus = new DStringNode("status", "Starting Up...");
    mSongName = new DStringNode("currentsongname", "Untitled");
    mVersionNode = new DStringNode("version", kVersion);
    mOutDevice = new DControlStringNode("outdevice", "none");
    mInDevice = new DControlStringNode("indevice", "none");
    mOutChannel = new DControlStringNode("outchannel", "none");
    mInChannel = new DControlStringNode("inchannel", "none");
    mStereo = new DControlStringNode("stereo", "on");
    mInputMonitor = new DStringNode("inputmonitor", "off");
    gLarkspurApp.store(this);

    OpenLogFile(DPath::NewLogFile(kName));
    Log("Launching %s\n", kName);
    Log("Date %s\n", LarkspurDateStamp().CStr());
    DPreferences::Create(DIdentity::CompanyName(), kName);
    Preferences();

    Log("Version %s\n", kVersion);
    AddChild(mVersionNode);
    mVersionNode->SetValue(DString(kName) + " build " + kVersion);

    mSkinPath = ChooseSkinPath();
    InitDefaultPaths();
    DPath::InitSearchPaths();
    if (!documentPath.empty() && DPath::Exists(documentPath)) mStartupFile = documentPath;
    // Riff files in the song folder at start: the last run ended without closing its song.
    try {
        DStringList leftover;
        DPath::ListRecursive(CachePath() + "riffs/*.rif", leftover);
        mLeftoverRiffs = !leftover.empty();
    } catch (const DException& e) {
        e.Log();
    }
    SetCurrentAppUser(mUser);
    // The preset lists of every layer and riff offer the user's presets and the factory's.
    SetEffectPresetFolders(EffectPresetPath(), FactoryEffectPresetPath());
    SetBackupPresetFolders(BackupPresetPath(), FactoryBackupPresetPath());

    AddChild(mSongName);
    AddChild(mStatus);
    AddChild(mInputMonitor);
    mInputMonitor->AddTarget(this);
    for (DControlStringNode* node : {mOutDevice, mOutChannel, mInDevice, mInChannel}) {
        AddChild(node);
        node->AddTarget(this);
    }
    mStereo->SetChoices({"on", "off"});
    AddChild(mStereo);
    mStereo->AddTarget(this);
    // A job of a worker looper that fails is told to the user here; the program goes on.
    DLooper::SetFailureReporter([](DLooper& looper, const DException& failure) {
        DLarkspurApp* app = gLarkspurApp.load();
        if (!app) return;
        auto message = DMessage::Make(kJobFailed);
        message->AddString("looper", looper.Name());
        message->AddString("text", failure.Text());
        message->AddString("source", failure.SourceFile());
        message->AddInt64("code", failure.Code());
        message->AddInt64("line", failure.Line());
        app->PostMessage(app, message);
    });
}

DLarkspurApp::~DLarkspurApp() {
    SetOpenURLFailureHandler(nullptr);
    // The application thread calls our overrides: it must end before anything here goes. The
    // shutdown then runs on this thread (nothing when it already ran).
    if (!IsLooperThread() && IsRunning()) {
        Quit(false);
        WaitForThread(INT64_MAX);
    }
    TearDown(true);
    {
        std::lock_guard<std::mutex> guard(mStatusLock);
        mStatusStack.clear();
    }
    mDefaultFolders.clear();
    DSearchPath::DeleteAll();
    for (DNode* node :
         std::vector<DNode*>{mVersionNode, mSongName, mStatus, mInputMonitor, mOutDevice,
                             mOutChannel, mInDevice, mInChannel, mStereo}) {
        node->Condemn(false);
        if (node->Parent()) node->Parent()->RemoveChild(node);
        delete node;
    }
    if (CurrentAppUser() == mUser) SetCurrentAppUser(nullptr);
    if (gLarkspurApp.load() == this) DLooper::SetFailureReporter(nullptr);
    Log("Lutemill ended\n");
    CloseLogFile();
    DLarkspurApp* self = this;
    gLarkspurApp.compare_exchange_strong(self, nullptr);
}

DLarkspurApp* DLarkspurApp::Instance() { return gLarkspurApp.load(); }

void DLarkspurApp::SetTutorialMaker(DTutorialMaker maker) {
    std::lock_guard<std::mutex> guard(gLarkspurTutorialMakerLock);
    gLarkspurTutorialMaker = std::move(maker);
}

void DLarkspurApp::SetAudioNoticeMaker(DAudioNoticeMaker maker) {
    std::lock_guard<std::mutex> guard(gLarkspurAudioNoticeMakerLock);
    gLarkspurAudioNoticeMaker = std::move(maker);
}

// Without a device the program plays silently, which a user would take for a fault: once the
// start-up has finished, and whenever a device the user chose could not be opened either, the
// notice leads to the audio set-up; it goes once a device plays (or the user asked for silence).
void DLarkspurApp::UpdateAudioNotice() {
    if (!mNoAudioDevice || mQuitting.load()) {
        if (mAudioNotice) Log("DLarkspurApp: an audio device plays, the notice goes\n");
        mAudioNotice.reset();
        return;
    }
    // While the start-up's song is being opened the set-up cannot be opened: the notice that
    // leads there waits for the song.
    if (!mStarted.load() || mAudioNoticeWaitsForSong) return;
    Log("DLarkspurApp: %s\n", kNoAudioDeviceText);
    if (!mAudioNotice) {
        DAudioNoticeMaker maker;
        {
            std::lock_guard<std::mutex> guard(gLarkspurAudioNoticeMakerLock);
            maker = gLarkspurAudioNoticeMaker;
        }
        if (maker) mAudioNotice = maker(this, mWindow.load());
    }
    if (mAudioNotice) mAudioNotice->Show(kNoAudioDeviceCaption, kNoAudioDeviceText);
}

// The start-up's song is in, or none is being opened after all.
void DLarkspurApp::AudioNoticeSongSettled() {
    if (std::exchange(mAudioNoticeWaitsForSong, false)) UpdateAudioNotice();
}

// One tutorial at most; a second "walkthrough" starts the running one again from its first step.
void DLarkspurApp::StartTutorial(bool asioNoticeOnly) {
    DTutorialMaker maker;
    {
        std::lock_guard<std::mutex> guard(gLarkspurTutorialMakerLock);
        maker = gLarkspurTutorialMaker;
    }
    if (!maker) return;
    DNode* firstRiff = nullptr;
    if (!FindNode(".app.lb.riff1", firstRiff) || !firstRiff) {
        mUser->Ask(kDialogInformation, "Unable to Start Tutorial",
                   "Please start a new song by clicking the NEW button at the top of the window.");
        return;
    }
    // The tutorial walks through the first riff: it is shown.
    if (auto* riff = dynamic_cast<DRiffBay*>(firstRiff); riff && mSongPlayer)
        mSongPlayer->PostRiffMessage(riff);
    if (!mTutorial) {
        mTutorial = maker(mDriver != nullptr && mDriver == mPortAudio, mWindow.load());
        if (!mTutorial) return;
        AddChild(mTutorial);
    }
    Log("Tutorial started\n");
    mTutorial->Load(asioNoticeOnly);
}

void DLarkspurApp::EndTutorial() {
    DTutorialNode* tutorial = mTutorial;
    if (!tutorial) return;
    mTutorial = nullptr;
    tutorial->Condemn();
    RemoveChild(tutorial);
    delete tutorial;
}

DMessagePtr DLarkspurApp::Preferences() {
    DPreferences* preferences = DPreferences::Get();
    DMessagePtr message = preferences ? preferences->GetMessage() : nullptr;
    return message ? message : DMessage::Make();
}

void DLarkspurApp::SavePreference(const DString& key, const DString& value) {
    DMessage message(kRestoreStateMessage);
    message.AddString(key, value);
    if (DPreferences* preferences = DPreferences::Get()) preferences->Save(message);
}

void DLarkspurApp::SavePreference(const DString& key, int64_t value) {
    DMessage message(kRestoreStateMessage);
    message.AddInt64(key, value);
    if (DPreferences* preferences = DPreferences::Get()) preferences->Save(message);
}

// ---------------------------------------------------------------------------------------------
// Status stack and the song-modified mark

void DLarkspurApp::PushStatus(const DString& text) {
    {
        std::lock_guard<std::mutex> guard(mStatusLock);
        mStatusStack.push_back(text);
    }
    mStatus->SetValue(text);
}

void DLarkspurApp::PopStatus() {
    DString newest;
    bool empty = true;
    {
        std::lock_guard<std::mutex> guard(mStatusLock);
        if (!mStatusStack.empty()) mStatusStack.pop_back();
        if (!mStatusStack.empty()) newest = mStatusStack.back(), empty = false;
    }
    if (empty)
        mStatus->Clear();
    else
        mStatus->SetValue(newest);
}

void DLarkspurApp::ClearStatus() {
    {
        std::lock_guard<std::mutex> guard(mStatusLock);
        mStatusStack.clear();
    }
    mStatus->Clear();
}

DString DLarkspurApp::StatusText() const { return mStatus->Value(); }

size_t DLarkspurApp::StatusDepth() const {
    std::lock_guard<std::mutex> guard(mStatusLock);
    return mStatusStack.size();
}

void DLarkspurApp::NodeChanged(const DString& path) {
    if (mModified.load() || mLoading.load()) return;
    // The live input layer is the user's instrument, not part of the song.
    if (path.StartsWith(".app.lb.mlyr")) return;
    mModified.store(true);
    // The audio thread posts nothing it would have to allocate: the loop picks the flag up.
    const bool realtime = IsRealtimeThread();
    // Which change first made the song differ from its file, for the log a user sends along.
    if (!realtime) Log("Song changed: %s\n", path.CStr());
    if (!mWindow.load()) return;
    if (realtime)
        mTitleStale.store(true);
    else
        PostMessage(this, kRefreshTitle);
}

void DLarkspurApp::PumpEvents() {
    DApplication::PumpEvents();
    if (mTitleStale.exchange(false)) {
        Log("Song changed on the audio thread\n");
        RefreshWindowTitle();
    }
}

void DLarkspurApp::ClearModified() {
    mModified.store(false);
    if (mWindow.load()) PostMessage(this, kRefreshTitle);
}

DString DLarkspurApp::WindowTitle() const {
    std::lock_guard<std::mutex> guard(mTitleLock);
    return mWindowTitle;
}

// Application thread. A modified song shows "Lutemill - " and its name with a "*"; clearing the
// mark only takes the "*" off a title that has one.
void DLarkspurApp::RefreshWindowTitle() {
    DLarkspurWindow* window = mWindow.load();
    if (!window) return;
    DString title;
    {
        std::lock_guard<std::mutex> guard(mTitleLock);
        if (mModified.load()) {
            title = DString("Lutemill - ") + mSongName->Value() + "*";
        } else if (mWindowTitle.EndsWith("*")) {
            title = mWindowTitle.substr(0, mWindowTitle.size() - 1);
        }
        if (title.empty() || title == mWindowTitle) return;
        mWindowTitle = title;
    }
    auto message = DMessage::Make(kTitleMessage);
    message->AddString("title", title);
    PostMessage(window, message);
}

// ---------------------------------------------------------------------------------------------
// Worker loopers

// Jobs on the song loader and the application thread both ask for the loopers (a song close lets
// the drum loader and the file looper go, and the next job asks again): the check and the making
// are one step under the lock, so each is made once and the riffs' drum loader is the one the
// next close stops. Nothing waits for a thread under it: a new looper's Run only starts one.
void DLarkspurApp::StartLoopers() {
    std::lock_guard<std::mutex> guard(mLoopersLock);
    if (!mSongLoader) {
        mSongLoader = new DLooper("songloader");
        mSongLoader->SetPriority(2);
        AddChild(mSongLoader);
        mSongLoader->Run();
    }
    if (!mOwnDrumLoader) {
        mOwnDrumLoader = new DDrumLoader();
        mOwnDrumLoader->SetPriority(2);
        AddChild(mOwnDrumLoader);
        mOwnDrumLoader->Run();
        DDrumLoader* none = nullptr;
        mDrumLoader.compare_exchange_strong(none, mOwnDrumLoader);
    }
    if (!mFileLooper) {
        mFileLooper = new DLooper("filelooper");
        mFileLooper->SetPriority(4);
        mFileLooper->SetIdleWait(50);
        AddChild(mFileLooper);
        mFileLooper->Run();
    }
}

// A looper whose thread has not ended is detached and kept (its thread still uses it); it is
// never deleted under a running thread.
void DLarkspurApp::StopLooper(DLooper*& looper, int64_t waitMicroseconds) {
    if (!looper) return;
    looper->Quit(false);
    const bool ended = looper->WaitForThread(waitMicroseconds);
    if (looper->Parent()) looper->Parent()->RemoveChild(looper);
    if (ended) {
        looper->Condemn();
        delete looper;
    } else {
        Log("DLarkspurApp: looper %s did not end; it is left to finish\n", looper->Name().CStr());
    }
    looper = nullptr;
}

// The loopers are taken out under the lock and stopped outside it: a job of a looper being waited
// for may itself ask for the loopers.
void DLarkspurApp::StopLoaders() {
    DLooper* drums = nullptr;
    DLooper* files = nullptr;
    {
        std::lock_guard<std::mutex> guard(mLoopersLock);
        if (mOwnDrumLoader) {
            DDrumLoader* own = mOwnDrumLoader;
            mDrumLoader.compare_exchange_strong(own, nullptr);
            drums = std::exchange(mOwnDrumLoader, nullptr);
        }
        files = std::exchange(mFileLooper, nullptr);
    }
    StopLooper(drums, kLooperStopMicroseconds);
    StopLooper(files, kLooperStopMicroseconds);
}

// The riffs' drum bays post their loads to the drum loader and drop what they left queued there
// as they go: its thread ends (a part load under way is aborted, queued loads are dropped) before
// the riffs go, and the looper itself after them.
void DLarkspurApp::QuitDrumLoader() {
    DDrumLoader* loader = nullptr;
    {
        std::lock_guard<std::mutex> guard(mLoopersLock);
        loader = mOwnDrumLoader;
    }
    if (!loader) return;
    loader->Quit(true);
    loader->WaitForThread(kLooperStopMicroseconds);
}

// ---------------------------------------------------------------------------------------------
// Start-up, messages and shutdown

void DLarkspurApp::Init() {
    if (LarkspurWantsDisplay()) {
        mGuiInstalled = true;
        if (!DWindowSystem::InstallOnApplicationThread())
            Log("DLarkspurApp::Init - the display cannot be opened; the window runs without it\n");
    }
    // A page that no browser shows (none installed, the desktop's opener failing) would leave
    // the user's click without an answer: the address is shown to open by hand.
    SetOpenURLFailureHandler([this](const DString& url) {
        auto unopened = DMessage::Make(kUnopenedAddress);
        unopened->AddString("url", url);
        PostMessage(this, unopened);
    });
    if (!LoadRexLibrary()) return;
    // Drum streaming is on unless the user turned it off.
    int64_t stream = 1;
    Preferences()->FindInt64(kDrumStreamPreference, stream);
    DDrumStreaming::SetSwitch(stream != 0);
    ConfigureBays();
    CreateMainWindow();
    SetPriority(2);
    ClearModified();
    PopStatus();
}

// Drum parts, the metronome and the loop slots all decode through the REX library: without it
// the program cannot play a song. The user is told, and the program ends in order rather than
// failing at the first drum part (an exception here would end the application thread uncaught).
bool DLarkspurApp::LoadRexLibrary() {
    const platform::rex::Result result = platform::rex::LoadLibrary();
    if (result == platform::rex::kOK || result == platform::rex::kDLLAlreadyLoaded) return true;
    Log("DLarkspurApp::Init - rex dll load error (code %d)\n", int(result));
    mStartFailed.store(true);
    mUser->Ask(kDialogInformation, "rex dll load error",
               "Lutemill could not load its REX loop library (code " + DString(int(result)) +
                   "), which drum parts, the metronome and loops need.\nPlease re-install "
                   "Lutemill to repair the situation.");
    TearDown(false);
    return false;
}

// Start-up loads them beside the skin panels; here only when that did not happen.
void DLarkspurApp::LoadFonts() {
    if (PrivateFontCount() >= 3) return;
    const DString archive = DPath::ResourcesPath() + "main.dat?";
    for (const char* font : kLarkspurFonts) {
        if (!LoadPrivateFont(archive + font)) Log("Font %s%s not loaded\n", archive.CStr(), font);
    }
}

void DLarkspurApp::CreateMainWindow() {
    LoadFonts();
    auto* window = new DLarkspurWindow();
    AddChild(window);
    window->MapKey(' ', ".app.lb.rs", "playtoggle");
    window->MapKey(13, ".app.lb.rs", "recordtoggle");
    SetMainWindow(window);
    mWindow.store(window);
    window->Start();
    AttachTracker();
    BuildBridge();
}

// The riff bridge waits, unconnected, for a collaboration to open: until then the riffs' notices
// stop at it. Without the song's cache folder as its base path it writes no received file.
void DLarkspurApp::BuildBridge() {
    std::lock_guard<std::mutex> guard(mBridgeLock);
    if (mBridge.load()) return;
    auto* bridge = new DCollaborationBridge("bridge");
    AddChild(bridge);
    bridge->AddTarget(this);
    bridge->Install();
    // Another musician's new riff gets a folder of its own in the song, like the user's riffs.
    bridge->SetRiffFactory([this](const DString& name, bool tape) {
        const DString folder = RiffListPath() + name + "/";
        if (!DPath::IsFolder(folder)) DPath::CreateFolder(folder);
        return MakeRiffBay(name, folder, tape);
    });
    bridge->Run();
    if (mSongPlayer) mSongPlayer->AddTarget(bridge->Endpoint());
    mBridge.store(bridge);
}

void DLarkspurApp::BurnBridge() {
    std::lock_guard<std::mutex> guard(mBridgeLock);
    DCollaborationBridge* bridge = mBridge.exchange(nullptr);
    if (!bridge) {
        Log("DRiffBridge::BurnBridge() nothing to burn\n");
        return;
    }
    if (mSongPlayer) mSongPlayer->RemoveTarget(bridge->Endpoint());
    bridge->RemoveTarget(this);
    {
        // A window's timer may be following the bridge to its looper right now.
        std::unique_lock<std::shared_mutex> alone(RiffBridgeLifeLock());
        bridge->Uninstall();
    }
    if (bridge->IsConnected()) bridge->Close(true);
    bridge->Condemn(false);
    RemoveChild(bridge);
    delete bridge;
    Log("DRiffBridge::BurnBridge() burnt\n");
}

// The tracker client outlives any one application object (tests make several in one process):
// it is lent to the tree while this application runs and taken back at tear-down.
void DLarkspurApp::AttachTracker() {
    DCollaborationTrackerClient* tracker = TheTrackerClient();
    AddChild(tracker);
    tracker->SetApplicationNode(this);
    tracker->AddTarget(this);
    if (!tracker->IsRunning()) tracker->Run();
}

void DLarkspurApp::DetachTracker() {
    DCollaborationTrackerClient* tracker = TheTrackerClient();
    if (tracker->Parent() != this) return;
    tracker->RemoveTarget(this);
    tracker->SetApplicationNode(nullptr);
    RemoveChild(tracker);
    SetLoggedInUserName(DString());
    StopTrackerThread();
}

// The tracker's thread stops with the application that ran it (the next one runs it again): left
// running, it would outlive the process's static objects at exit.
void DLarkspurApp::StopTrackerThread() {
    DCollaborationTrackerClient* tracker = TheTrackerClient();
    tracker->Quit(false);
    if (!tracker->WaitForThread(kLooperStopMicroseconds))
        Log("DLarkspurApp: the tracker client's thread did not end\n");
}

// Once, on the window's first kWindowOpened.
void DLarkspurApp::FinishStartUp() {
    if (mStarted.exchange(true)) return;
    if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(false);
    StartWebPing();
    StartUp();
    mAudioNoticeWaitsForSong = mStartupSongPosted.load();
    UpdateAudioNotice();
    if (mOptions.started) mOptions.started();
}

void DLarkspurApp::HandOverCommandLine(const DString& commandLine) {
    auto message = DMessage::Make(kSecondInstance);
    message->AddString("CommandLine", commandLine);
    PostMessage(this, message);
}

void DLarkspurApp::Handle(DMessagePtr message) {
    if (!message) return;
    if (mQuitting.load()) return;
    switch (message->What()) {
        case DLooperBay::kAudioError:
            ReportAudioError(*message);
            return;
        case DDriverBay::kAudioResetRequest:
            ResetAudio();
            return;
        case kQuitRequest:
            QuitRequested();
            return;
        case DRiffSwitcher::kRecordSpace:
            TakeSaved(*message);
            return;
        case kWindowOpened:
            FinishStartUp();
            return;
        case kRefreshTitle:
            RefreshWindowTitle();
            return;
        case DNetworkLooper::kConnectedMessage:
            WebPingAnswered(*message);
            return;
        case DNetworkLooper::kNetworkFailureMessage:
            NetworkFailure(*message);
            return;
        case DRiffSwitcher::kRecordingDisabled:
            // The system's default device records nothing: the tutorial shows how to pick one.
            if (!mTutorial && mDriver && mDriver == static_cast<DDriverBay*>(mPortAudio))
                StartTutorial(true);
            return;
        case kDrummersPage:
            OpenWebPage(DrummersURL());
            return;
        case kAmpsPage:
            OpenWebPage(AmpsURL());
            return;
        case kUnopenedAddress: {
            DString url;
            message->FindString("url", url);
            mUser->Ask(kDialogInformation, "Cannot Open Web Page",
                       "Lutemill could not open this address in a web browser:\n\n" + url +
                           "\n\nPlease open it in your browser yourself.");
            return;
        }
        case DCollaborationTrackerClient::kOpenSongMessage:
            RemoteOpenLinkSong(message);
            return;
        case kJobEnded: {
            DString source;
            message->FindString("source", source);
            Log("%s ended\n", source.CStr());
            if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(false);
            // The first start's song is in: the tutorial walks the user through it.
            if (std::exchange(mTutorialAtLaunch, false)) StartTutorial(false);
            AudioNoticeSongSettled();
            return;
        }
        case kSongReady:
            SongReady();
            return;
        case DMultiRexBay::kMissingFile:
            // A restored riff's REX file is not where it was: looked for off this thread.
            StartLoopers();
            PostRunFunction(mSongLoader, &DLarkspurApp::FindMissingRex, message);
            return;
        case DRiffSwitcher::kCurrentRiff:
            FollowCurrentRiff(*message);
            return;
        case DRiffSwitcher::kRiffDeleted: {
            // The song player let the riff go: the application owns its bay.
            DRiffBay* riff = nullptr;
            if (message->FindRiffBay("riff", riff) && riff) RemoveRiffFiles(riff);
            return;
        }
        // The window's moves carry the tutorial's bubble along; its activation and the
        // display's own messages need nothing here.
        case kWindowMoved:
            if (mTutorial) mTutorial->PositionBubble();
            if (mAudioNotice) mAudioNotice->PositionBubble();
            return;
        case kApplicationActivated:
        case kApplicationDeactivated:
        case kWindowsMessage:
            return;
        case kSecondInstance: {
            // Through the main window, as a second instance's hand-over always came; straight
            // here while there is none.
            DString commandLine;
            message->FindString("CommandLine", commandLine);
            DLarkspurWindow* window = mWindow.load();
            auto handed =
                DMessage::Make(window ? DLarkspurWindow::kHandOverMessage : int32_t(kHandOver));
            handed->AddString("CommandLine", commandLine);
            PostMessage(window ? static_cast<DNode*>(window) : this, handed);
            return;
        }
        // The graph's jobs and the tempo detector tell the user how they are getting on.
        case DRiffSwitcher::kShowStatus: {
            DString text;
            if (message->FindString("status", text)) PushStatus(text);
            return;
        }
        case DRiffRecorderBay::kPopStatus:
            PopStatus();
            return;
        case DRiffSwitcher::kClearStatus:
            ClearStatus();
            return;
        case kHandOver: {
            // Another process of this user handed its command line over; only an existing
            // drum pack or song, or a collaboration song's link, is acted on.
            DString path;
            if (!message->FindString("CommandLine", path) || path.empty()) return;
            if (!DPath::Exists(path)) {
                // Joined as the tracker's lists join it (the join checks the address again).
                if (IsCollaborationSongURL(path)) {
                    auto open = DMessage::Make(DCollaborationTrackerClient::kOpenSongMessage);
                    open->AddString("url", path);
                    PostMessage(this, open);
                }
                return;
            }
            path = DPath::FromNative(path);
            if (path.ToLower().EndsWith(".qfd")) {
                InstallDrumPack(path);
            } else if (path.EndsWith(".lms")) {
                auto open = DMessage::Make(kCommandMessage);
                open->AddString("path", path);
                CommandReceived("opensong", open);
            }
            return;
        }
        case DAudioFileDriverBay::kMixdownStopped:
        case DAudioFileDriverBay::kMixdownFinished: {
            const bool cancelled = message->What() == DAudioFileDriverBay::kMixdownStopped;
            Log(cancelled ? "LARKSPURMIXCANCELLED\n" : "LARKSPURMIXCOMPLETE\n");
            // The files and the graph are put back on the song loader, off this thread.
            auto finish = DMessage::Make();
            if (cancelled) finish->AddString("cancelled", "yes");
            StartLoopers();
            PostRunFunction(mSongLoader, &DLarkspurApp::FinishMixDown, finish);
            return;
        }
        case kCommandMessage: {
            DString command;
            if (message->FindString("CommandValue", command) && command == "setshoulddrumstream") {
                SetDrumStreaming(*message);
                return;
            }
            DApplication::Handle(std::move(message));
            return;
        }
        case DAudioFileDriverBay::kShowError: {
            DString title = "Unexpected Error", text;
            message->FindString("title", title);
            message->FindString("contents", text);
            if (title == kLowDiskSpaceTitle) {
                WarnLowDiskSpace();
                return;
            }
            mUser->Ask(kDialogInformation, title, text);
            return;
        }
        case kJobFailed: {
            DString text, source;
            int64_t code = -1, line = 0;
            message->FindString("text", text);
            message->FindString("source", source);
            message->FindInt64("code", code);
            message->FindInt64("line", line);
            TellFailure(text, code, source, line);
            return;
        }
        default:
            DApplication::Handle(std::move(message));
    }
}

void DLarkspurApp::ShowAudioSetup() {
    if (mDriver && mDriver == static_cast<DDriverBay*>(mPortAudio)) {
        mUser->Ask(kDialogInformation, "Using DirectSound",
                   "Lutemill is using your system default audio device.\nAudio Setup requires an "
                   "ASIO device.");
        return;
    }
    if (mAudioSetup || (!mOptions.dialogs && !DWindowSystem::IsDisplayUp())) return;
    // The source reads the installed driver at each look: a driver installed while the window
    // is up (an audio reset) is what it shows once it is told (ResetAudio). Without a device
    // (the silent driver) the set-up offers the drivers themselves: a JACK server started since
    // the program began is chosen there.
    DDriverSetupSource source([this] { return mDriver; }, &ListPortAudioOutputs,
                              &ListAsioDriverNames);
    DWindowDialogRunner windowRunner;
    DDialogRunner& runner = mOptions.dialogs ? *mOptions.dialogs : windowRunner;
    // The box shows the user's own switch, whether or not a server is connected now.
    DAudioSetupDialog dialog(this, false, DDrumStreaming::Switch());
    mAudioSetup = &dialog;
    try {
        dialog.Show(runner, source);
    } catch (...) {
        mAudioSetup = nullptr;
        throw;
    }
    mAudioSetup = nullptr;
}

// The song, riff and preset commands; the rest of the program's commands reach their nodes.
void DLarkspurApp::CommandReceived(const DString& keyword, DMessagePtr message) {
    if (!message) message = DMessage::Make(kCommandMessage);
    DString command = keyword;
    if (command == "save") command = "savesong";
    if (command == "saveas") command = "savesongas";
    if (command == "new") command = "newsong";
    if (command == "open") command = "opensong";
    // Nothing may change the song while one is being opened or a collaboration song arrives.
    if (LoadingCollaborationSong() || mOpeningSong.load()) return;
    message->AddString("usercommand", command);
    auto stop = [this] {
        if (mSongPlayer) mSongPlayer->StopAll();
    };
    if (command == "audio setup") {
        ShowAudioSetup();
        return;
    }
    if (command == "brokendrums") {
        // The drum loader names the drummers it could not load.
        DString text;
        if (message->FindString("brokendrums", text))
            mUser->Ask(kDialogInformation, "Unloadable Drummer", text);
        return;
    }
    if (command == "help") {
        mUser->ShowHelpTopic("");
        return;
    }
    if (command == "walkthrough") {
        StartTutorial(message->HasItem("showasio"));
        return;
    }
    if (command == "endwalkthrough") {
        EndTutorial();
        return;
    }
    if (DispatchSessionCommand(command, message)) return;
    // Refused riff commands reach neither a job nor the tutorial.
    if (command == "newriff" || command == "copyriff" || command == "openriff") {
        stop();
        if (!CanCreateRiff()) {
            if (command == "newriff" || command == "copyriff") ClearBrickLoading(message);
            return;
        }
    }
    // The tutorial follows the user's commands ("copyriff", "newriff") to its next step.
    if (mTutorial) mTutorial->CommandReceived(command, message);
    if (command == "opensong") {
        if (message->HasItem("delayedopen")) {
            mOpeningSong.store(true);
            StartLoopers();
            PostRunFunction(mSongLoader,
                            message->HasItem("openlink") ? &DLarkspurApp::LoadLinkSong
                                                         : &DLarkspurApp::LoadSong,
                            message);
            return;
        }
        if (CollaborationBusy()) {
            mUser->Ask(kDialogInformation, "Cannot Open Song",
                       "Cannot Open a Song while a Jamtether Session. Please Logout.");
            return;
        }
        DString path;
        message->FindString("path", path);
        if (path.ToLower().EndsWith(".qfd")) {
            InstallDrumPack(path);
            return;
        }
        if (!mStartupSongPosted.load() && path.EndsWith(".lms") && DPath::IsFile(path)) {
            Log("Setting %s as startup song.\n", path.CStr());
            mStartupFile = path;
            return;
        }
        if (mLoading.load()) return;
        stop();
        if (!AskToSaveIfDirty()) return;
        if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(true);
        PostRunFunction(this, &DLarkspurApp::RemoteOpenSong, message);
    } else if (command == "newsong") {
        stop();
        if (CollaborationBusy()) {
            mUser->Ask(kDialogInformation, "Cannot Open Song",
                       "Cannot Open a Song while a Jamtether Session. Please Logout.");
            return;
        }
        if (AskToSaveIfDirty()) PostSongJob(&DLarkspurApp::RemoteNewSong, nullptr, "New Song");
    } else if (command == "savesong" || command == "savesongas") {
        const bool saveAs = command == "savesongas";
        if (DrumKitLoading()) {
            mUser->Ask(kDialogInformation, "Cannot Save Song",
                       "Cannot Save a Song while loading an Groovecrate.");
            return;
        }
        if (mCollaborationSong.load()) {
            if (mUser->Ask(kDialogYesNo, "Disconnect and Save Locally?",
                           "Jamtether songs are continuously saved to the server.\nIf you save "
                           "the song locally, you will be disconnected.\nDo you want to save a "
                           "copy locally?") != kAnswerYes) {
                PopStatus();
                return;
            }
        } else if (!saveAs && !mModified.load()) {
            return;
        }
        if (mSaving.load()) return;
        stop();
        if (saveAs)
            PostSongJob(&DLarkspurApp::RemoteSaveSongAs, nullptr, "Save Song As");
        else
            PostSongJob(&DLarkspurApp::RemoteSaveSong, nullptr, "Save Song");
    } else if (command == "mixsong") {
        if (mMixing.load()) return;
        DRiffBay* tape = mSongPlayer ? mSongPlayer->TapeRiff() : nullptr;
        const bool tapeHasTakes = tape && tape->RecorderBay()->UsedLayerCount() > 0;
        if (mSongPlayer && mSongPlayer->UpdateSongLength() == 0 && !tapeHasTakes) {
            mUser->Ask(kDialogInformation, "Nothing To Mix",
                       "There are no Riffs in the Song.  Drag some Riffs up from the Riff List.");
            return;
        }
        stop();
        if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(true);
        StartLoopers();
        PostRunFunction(mSongLoader, &DLarkspurApp::MixDownSong, message);
    } else if (command == "cancelmix") {
        CancelMixDown();
    } else if (command == "saveriff" || command == "exportallriffs") {
        stop();
        if (DrumKitLoading()) {
            mUser->Ask(kDialogInformation, "Cannot Save Song",
                       "Cannot Save a Song while loading an Groovecrate.");
            return;
        }
        if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(true);
        StartLoopers();
        PostRunFunction(mSongLoader,
                        command == "saveriff" ? &DLarkspurApp::ExportCurrentRiffToWAV
                                              : &DLarkspurApp::ExportAllRiffsToWAV,
                        message);
    } else if (command == "deleteall") {
        // Busy until the riff has let its layers go; its busy mark is cleared whatever happens,
        // a message without a riff included.
        if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(true);
        DRiffBay* riff = nullptr;
        if (message->FindRiffBay("target", riff) && riff) {
            auto clear = DMessage::Make(kCommandMessage);
            clear->AddString("CommandValue", "deleteall");
            PostMessage(riff, clear);
            NodeChanged(Path());
            // The graph's looper handles the riff's command first, then this end.
            PostRunFunction(mRoot->GraphLooper(), &DLarkspurApp::EndDeleteAll, nullptr);
        } else {
            EndDeleteAll(nullptr);
        }
    } else if (command == "newriff") {
        stop();
        PostSongJob(&DLarkspurApp::NewRiff, message, "New Riff");
    } else if (command == "copyriff") {
        stop();
        PostSongJob(&DLarkspurApp::CopyRiff, message, "Duplicate Riff");
    } else if (command == "deletelayer") {
        PostSongJob(&DLarkspurApp::DeleteLayer, message, "Delete Layer");
    } else if (command == "duplicatelayer") {
        if (DrumKitLoading()) {
            mUser->Ask(kDialogInformation, "Cannot Duplicate Layer",
                       "Cannot Duplicate a Layer while loading an Groovecrate.");
            return;
        }
        PostSongJob(&DLarkspurApp::DuplicateLayer, message, "Duplicate Layer");
    } else if (command == "deleteriff") {
        PostSongJob(&DLarkspurApp::DeleteRiff, message, "Delete Riff");
    } else if (command == "exportriff") {
        PostSongJob(&DLarkspurApp::ExportRiffToLMF, message, "Export Riff");
    } else if (command == "importriff") {
        PostSongJob(&DLarkspurApp::ImportRiff, message, "Import Riff");
    } else if (command == "openriff") {
        stop();
        PostSongJob(&DLarkspurApp::OpenRiff, message, "Load Riff");
    } else if ((command.size() == 8 && command.StartsWith("openrex")) ||
               (command.size() == 9 && command.StartsWith("clearrex"))) {
        const char digit = command.back();
        if (digit < '0' || digit > '3') return;
        auto job = DMessage::Make(kCommandMessage);
        job->AddInt("slot", digit - '0');
        if (command.StartsWith("openrex"))
            PostSongJob(&DLarkspurApp::OpenRexSlot, job, "Open Rex");
        else
            PostSongJob(&DLarkspurApp::ClearRexSlot, job, "Clear Rex");
    } else if (command == "OpenEffectPreset") {
        PostSongJob(&DLarkspurApp::OpenEffectPreset, message, "Load Effect Preset");
    } else if (command == "SaveEffectPreset") {
        PostSongJob(&DLarkspurApp::SaveEffectPreset, message, "Save Effect Preset");
    } else if (command == "OpenBackupPreset") {
        PostSongJob(&DLarkspurApp::OpenBackupPreset, message, "Load Backup Preset");
    } else if (command == "SaveBackupPreset") {
        PostSongJob(&DLarkspurApp::SaveBackupPreset, message, "Save Backup Preset");
    }
}

void DLarkspurApp::EndDeleteAll(DMessagePtr) {
    auto ended = DMessage::Make(kJobEnded);
    ended->AddString("source", "deleteall");
    PostMessage(this, ended);
}

// The audio setup's check box; a message without the value changes and stores nothing.
void DLarkspurApp::SetDrumStreaming(const DMessage& message) {
    int64_t value = 0;
    if (!message.FindInt64("shoulddrumstream", value)) return;
    const bool on = value == 1;
    DDrumStreaming::SetSwitch(on);
    Log("ShouldStreamDrums set to %s\n", on ? "1" : "0");
    SavePreference(kDrumStreamPreference, int64_t(on ? 1 : 0));
}

// The graph stopped itself (and its driver) in a failed period; the user is told here, on the
// application thread, never from the audio thread. The driver stays installed but stopped: the
// failure may repeat in the next period, so audio starts again only when the user asks for it
// (an audio restart, a new device or a song load), never behind the user's back.
void DLarkspurApp::ReportAudioError(const DMessage& message) {
    DString text, source;
    int32_t code = 0, line = 0;
    message.FindString("text", text);
    message.FindString("source", source);
    message.FindInt("code", code);
    message.FindInt("line", line);
    Log("DException caught: %s, %s, %ld\n", text.CStr(), source.CStr(), long(line));
    // A period of a mix-down's render failed: the render's end tells the user what it means.
    if (mMixing.load()) return;
    char shown[1024];
    std::snprintf(shown, sizeof shown, "%s\n\rCode %ld at %s:line %ld", text.CStr(), long(code),
                  source.CStr(), long(line));
    mUser->Ask(kDialogInformation, "An exception has occurred", shown);
}

void DLarkspurApp::ResetAudio() {
    Log("ASIORESETREQUEST\n");
    PushStatus("RESETTING AUDIO ENGINE...");
    RemoveDriverBay();
    InstallDriverBay(true);
    if (mAudioSetup) mAudioSetup->DriverReplaced();
    PopStatus();
}

// A failed message of the application thread ends that message only (the looper logged it): the
// user is told what failed and keeps working, and can save. Ending the program here would lose
// the takes of the session, and a question the user did not ask for is no help either.
bool DLarkspurApp::HandleException(const DException& exception) {
    TellFailure(exception.Text(), exception.Code(), exception.SourceFile(), exception.Line());
    return true;
}

// A full disk is behind most failed writes: when the song folder's disk is low the user hears
// about the disk (once), not about each write that failed on it. Any other failure is told the
// first time only (among the last few different ones), so a job failing on every take does not
// bury the user in messages.
void DLarkspurApp::TellFailure(const DString& text, int64_t code, const DString& source,
                               int64_t line) {
    try {
        if (FreeDiskSpace(CachePath()) < kLowDiskSpaceBytes) {
            WarnLowDiskSpace();
            return;
        }
    } catch (const DException& e) {
        e.Log();
    }
    char shown[1024];
    std::snprintf(shown, sizeof shown, "%s\n\rCode %ld at %s:line %ld", text.CStr(), long(code),
                  source.CStr(), long(line));
    {
        std::lock_guard<std::mutex> guard(mFailureLock);
        if (std::find(mFailuresShown.begin(), mFailuresShown.end(), DString(shown)) !=
            mFailuresShown.end())
            return;
        mFailuresShown.push_back(shown);
        if (mFailuresShown.size() > kFailuresRemembered) mFailuresShown.pop_front();
    }
    mUser->Ask(kDialogInformation, "An exception has occurred", shown);
}

// The window closes on its own thread, which needs the display's message thread (this one, with
// a display) to let its platform window go: the wait keeps the display's events going. A window
// whose thread does not end in time is left alive, never freed under its thread.
void DLarkspurApp::CloseMainWindow() {
    DLarkspurWindow* window = mWindow.exchange(nullptr);
    if (!window) return;
    PushStatus("CLOSING WINDOW...");
    SetMainWindow(nullptr);
    auto close = DMessage::Make(kRunFunctionMessage);
    close->AddFunctor("runfunction", std::make_shared<LarkspurWindowClose>(window));
    PostMessage(window, close);
    // On the window's own thread (a close handled there while this looper did not run) the
    // window cannot be waited for: it is left to finish.
    bool ended = false;
    if (!window->IsLooperThread()) {
        // Only the application thread may pump the display's events; on any other thread the
        // application's own loop (while it runs) lets the window's platform window go.
        if (HasEventPump() && IsLooperThread()) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::microseconds(kWindowCloseMicroseconds);
            while (!window->IsFinished() && std::chrono::steady_clock::now() < deadline)
                RunEventPump(DApplication::kPumpSliceMicroseconds);
        }
        ended = window->WaitForThread(window->IsFinished() ? INT64_MAX : kWindowCloseMicroseconds);
    }
    PopStatus();
    RemoveChild(window);
    if (ended) {
        window->Condemn();
        delete window;
    } else {
        Log("DLarkspurApp: the main window did not close; it is left to finish\n");
    }
}

void DLarkspurApp::TearDown(bool askToSave) {
    if (mQuitting.exchange(true)) return;
    if (mRoot) mRoot->Stop();
    try {
        if (askToSave && mWindow.load() && !AskToSaveIfDirty()) {
            // The user keeps working: the shutdown is abandoned and the audio runs again.
            mQuitting.store(false);
            RunAudio();
            if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(false);
            return;
        }
    } catch (const DException& e) {
        e.Log();
    }
    try {
        if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(true);
        PushStatus("STOPPING AUDIO ENGINE...");
        // A song job under way (a load the user quit during) works on the graph: it ends before
        // the graph goes, and the jobs not started yet are dropped.
        if (mSongLoader && !mSongLoader->IsLooperThread()) {
            mSongLoader->Quit(true);
            StopLooper(mSongLoader, kSongJobEndMicroseconds);
        }
        // The tutorial's bubbles belong to the display's message loop, which ends below.
        EndTutorial();
        mAudioNotice.reset();
        // The tracker's thread notifies the window's views: once the window's thread has ended,
        // a notice would be handled at once on the tracker's thread while the window is taken
        // apart. It stops first; it leaves the tree below.
        if (TheTrackerClient()->Parent() == this) StopTrackerThread();
        CloseMainWindow();
        BurnBridge();
        DetachTracker();
        DeleteBays();
        StopNetworkLinks();
        // The display's message loop belongs to this thread; from any other it is left to the
        // process's end.
        if (mGuiInstalled && (IsLooperThread() || !IsRunning())) {
            mGuiInstalled = false;
            DWindowSystem::UninstallFromApplicationThread();
        }
        StopLooper(mSongLoader, kLooperStopMicroseconds);
        Log("TearDown SongLoader stopped\n");
        PopStatus();
    } catch (const DException& e) {
        e.Log();
    } catch (...) {
        Log("TearDown failed\n");
    }
    // The application thread's loop ends; the entry thread resumes and deletes the object.
    Quit(false);
}

}  // namespace quillfen
