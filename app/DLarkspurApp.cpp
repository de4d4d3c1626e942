#include "app/DLarkspurApp.h"

#include <algorithm>
#include <cstdio>

#include "app/DDrumPackInstall.h"
#include "audio/backing/DDrumStreaming.h"
#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DDriverBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "core/DSearchPath.h"
#include "platform/Clock.h"

namespace quillfen {

namespace {

std::atomic<DLarkspurApp*> gLarkspurApp{nullptr};

// Loopers get this long to end after a quit; one that takes longer is left alive, never freed.
constexpr int64_t kLooperStopMicroseconds = 5000000;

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
    DPreferences::Create(kMaker, kName);
    Preferences();

    Log("Version %s\n", kVersion);
    AddChild(mVersionNode);
    mVersionNode->SetValue(DString(kName) + " build " + kVersion);

    mSkinPath = ChooseSkinPath();
    InitDefaultPaths();
    DPath::InitSearchPaths();
    if (!documentPath.empty() && DPath::Exists(documentPath)) mStartupFile = documentPath;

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
}

DLarkspurApp::~DLarkspurApp() {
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
    Log("Lutemill ended\n");
    CloseLogFile();
    DLarkspurApp* self = this;
    gLarkspurApp.compare_exchange_strong(self, nullptr);
}

DLarkspurApp* DLarkspurApp::Instance() { return gLarkspurApp.load(); }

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
}

// ---------------------------------------------------------------------------------------------
// Worker loopers

void DLarkspurApp::StartLoopers() {
    if (!mSongLoader) {
        mSongLoader = new DLooper("songloader");
        mSongLoader->SetPriority(2);
        AddChild(mSongLoader);
        mSongLoader->Run();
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

void DLarkspurApp::StopLoaders() { StopLooper(mFileLooper, kLooperStopMicroseconds); }

// ---------------------------------------------------------------------------------------------
// Start-up, messages and shutdown

void DLarkspurApp::Init() {
    // Drum streaming is on unless the user turned it off.
    int64_t stream = 1;
    Preferences()->FindInt64(kDrumStreamPreference, stream);
    DDrumStreaming::SetSwitch(stream != 0);
    ConfigureBays();
    SetPriority(2);
    ClearModified();
    PopStatus();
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
            TearDown(true);
            return;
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
            // drum pack is acted on.
            DString path;
            if (!message->FindString("CommandLine", path) || path.empty() || !DPath::Exists(path))
                return;
            path = DPath::FromNative(path);
            if (path.ToLower().EndsWith(".qfd")) DDrumPackInstall::Install(path, *mUser);
            return;
        }
        case DAudioFileDriverBay::kMixdownStopped:
            Log("LARKSPURMIXCANCELLED\n");
            return;
        case DAudioFileDriverBay::kMixdownFinished:
            Log("LARKSPURMIXCOMPLETE\n");
            return;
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
            mUser->Ask(kDialogInformation, title, text);
            return;
        }
        default:
            DApplication::Handle(std::move(message));
    }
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
    PopStatus();
}

bool DLarkspurApp::HandleException(const DException& exception) {
    exception.Log();
    char shown[1024];
    std::snprintf(shown, sizeof shown, "%s\n\rCode %ld at %s:line %ld", exception.Text().CStr(),
                  long(exception.Code()), exception.SourceFile().CStr(), long(exception.Line()));
    mUser->Ask(kDialogInformation, "An exception has occurred", shown);
    mUser->Ask(kDialogInformation, "Unexpected Error",
               "An unexpected error has occured, please save your changes before Lutemill quits.");
    try {
        TearDown(true);
    } catch (...) {}
    return false;
}

void DLarkspurApp::TearDown(bool askToSave) {
    if (mQuitting.exchange(true)) return;
    try {
        if (mRoot) mRoot->Stop();
        PushStatus("STOPPING AUDIO ENGINE...");
        DeleteBays();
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
