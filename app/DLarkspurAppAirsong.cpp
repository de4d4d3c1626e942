// The broadcast upload and the launch page notice: the two places where the program talks to its
// web services on its own.
//
// Broadcast: the "airsonger" looper's job connects to the community host, fetches the station
// data with the service's guest account, asks the user for the song's details and account, sends
// the description, and then renders the song into an Ogg file that the link uploads while it
// grows (after a bundle of the song's riff files). The render's end comes back through the
// mix-down's end (FinishMixDown), which hands over to FinishAirsongUpload to wait for the link.
//
// Secrets: the guest account is a setting with the service's default, and no password (the
// guest's or the user's) is written to the log, to meta text or to the preferences; the user's
// password lives only in the dialog until it is taken for the login.
//
// Launch page: after a quick first connection to the web site, the site is asked whether it has
// a notice for this user; every value of the request is percent-encoded, and only an http or
// https answer is ever opened.

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/DLarkspurApp.h"
#include "app/DLarkspurAppMixState.h"
#include "audio/effects/DControlBay.h"
#include "audio/effects/DLimiterBay.h"
#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/graph/DDriverBay.h"
#include "audio/riffs/DOggFile.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DArchive.h"
#include "core/DException.h"
#include "core/DHttpStream.h"
#include "core/DLog.h"
#include "core/DOpenURL.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "net/DNetworkLooper.h"
#include "net/DWebLinks.h"
#include "ui/dialogs/DAirsongDialog.h"
#include "ui/dialogs/DWindowUser.h"
#include "ui/framework/DLarkspurWindow.h"

namespace quillfen {

namespace {

// The broadcast service's guest account, which only fetches the station data.
constexpr const char* kAirsongDefaultGuest = "airsonger";
constexpr int64_t kAirsongLaunchPingMicroseconds = 7'000'000;
constexpr int kAirsongPollMilliseconds = 30;
constexpr int64_t kAirsongLinkStopMicroseconds = 5'000'000;

DString AirsongSetting(const char* key, const char* fallback) {
    DString value;
    DPreferences* preferences = DPreferences::Get();
    DMessagePtr settings = preferences ? preferences->GetMessage() : nullptr;
    if (settings && settings->FindString(key, value) && !value.empty()) return value;
    return fallback;
}

DString AirsongAccountName() {
    DString name = LoggedInUserName();
    if (name.empty()) name = TheTrackerClient()->UserName();
    return name;
}

DString AirsongItem(const DMessage& reply, const char* prefix, int index) {
    DString value;
    reply.FindString(DString(prefix) + DString(std::to_string(index)), value);
    return value;
}

}  // namespace

bool DLarkspurApp::OpenWebPage(const DString& url) {
    if (!IsBrowsableURL(url)) {
        Log("DLarkspurApp: a page address that is not http or https was not opened\n");
        return false;
    }
    return mOptions.openURL ? mOptions.openURL(url) : OpenURL(url);
}

// The "airsong" command, on the application thread: the job runs on the broadcast link's own
// looper, made on first use.
void DLarkspurApp::StartAirsong(DMessagePtr message) {
    // One broadcast at a time, from the command to the end of its upload.
    if (mMixing.load() || mAirsongRunning.exchange(true)) return;
    if (DLarkspurWindow* window = mWindow.load()) window->SetBusy(true);
    // A closed link takes no more jobs: each broadcast after an ended one gets a fresh link.
    if (mAirsonger && !mAirsonger->IsConnected()) {
        DLooper* closed = std::exchange(mAirsonger, nullptr);
        static_cast<DNetworkLooper*>(closed)->Close(true);
        StopLooper(closed, kAirsongLinkStopMicroseconds);
    }
    if (!mAirsonger) {
        mAirsonger = new DNetworkLooper("airsonger", this);
        AddChild(mAirsonger);
        mAirsonger->AddTarget(this);
        mAirsonger->SetApplicationNode(this);
        mAirsonger->Run();
    }
    if (mTutorial) mTutorial->CommandReceived("airsong", message);
    PostRunFunction(mAirsonger, &DLarkspurApp::RemoteAirsong, DMessage::Make());
}

void DLarkspurApp::EndAirsongJob() {
    mAirsongRunning.store(false);
    auto ended = DMessage::Make(kJobEnded);
    ended->AddString("source", "RemoteAirsong");
    PostMessage(this, ended);
}

void DLarkspurApp::RemoteAirsong(DMessagePtr) {
    Log("DLarkspurApp::RemoteAirsong\n");
    DNetworkLooper* link = mAirsonger;
    DAudioFileDriverBay* waveOut = WaveOut();
    if (!link || !waveOut || !mDriver || !mSongPlayer || mMixing.load()) {
        EndAirsongJob();
        return;
    }
    const char* kNoServer = "Cannot connect to server";
    if (link->Connect(CommunityHost(), uint16_t(AirsongerPort())) != 0 || !link->IsConnected()) {
        mUser->Ask(kDialogInformation, kNoServer,
                   "Cannot connect to the Airsonger server.  Please try again later.");
        EndAirsongJob();
        return;
    }
    // The guest login only opens the station data; its answer does not matter.
    link->Login(AirsongSetting(kAirsongGuestUserSetting, kAirsongDefaultGuest),
                AirsongSetting(kAirsongGuestPasswordSetting, kAirsongDefaultGuest), kName);
    mAirsongMessage = DMessage::Make(DNetworkLooper::kProcedureMessage);
    DMessagePtr station = link->CallProcedure("airsong_msg", mAirsongMessage);
    if (!station) {
        link->Close(true);
        mUser->Ask(kDialogInformation, kNoServer,
                   "Cannot connect to the Airsonger server. Please try again later.");
        EndAirsongJob();
        return;
    }
    const DString account = AirsongAccountName();
    DCollaborationBridge* bridge = mBridge.load();
    const bool collaborating = bridge && bridge->IsConnected();
    DString songFile = SongArchivePath();
    DString title = DPath::LeafName(songFile.empty() ? SongName() : songFile);
    if (title.ToLower().EndsWith(".lms")) title = title.substr(0, title.size() - 4);
    station->AddString("User", account);
    station->AddString("Artist", account);
    station->AddString("title", title);
    if (collaborating) station->AddInt("collaboration", 1);
    station->AddString("Copyright", account + " " + DString(DateStamp().substr(0, 4)));

    DWindowDialogRunner windowRunner;
    DDialogRunner& runner = mOptions.dialogs ? *mOptions.dialogs : windowRunner;
    DAirsongDialog dialog(station);
    bool cancelled = dialog.Go(runner) != kResultOk;
    while (!cancelled) {
        DString password = dialog.TakePassword();
        const bool in = link->Login(dialog.UserName(), password, kName);
        std::fill(password.begin(), password.end(), '\0');
        if (in) break;
        mUser->Ask(kDialogInformation, kNoServer, "Authentication failed. Please try again.");
        cancelled = dialog.Go(runner) != kResultOk;
    }
    if (cancelled) {
        link->Close(true);
        EndAirsongJob();
        return;
    }
    DMessagePtr stations = link->CallProcedure("airsong_msg", mAirsongMessage);
    if (!stations || dialog.Title().empty()) {
        link->Close(true);
        EndAirsongJob();
        return;
    }

    auto mix = std::make_shared<MixDownState>();
    mix->airsonger = link;
    mix->limiterWasOff = mLimiter && mLimiter->SwitchNode().Value() == "off";
    mix->savedMasterGain = mMasterGain ? mMasterGain->Value() : 1.0f;
    try {
        const DString placeholder = DPath::NewTemporaryFile();
        if (placeholder.empty()) DTHROW("Cannot make a temporary file for the broadcast.");
        link->SetBasePath(DPath::ParentFolder(placeholder));
        const DString ogg = placeholder.EndsWith(".ogg") ? placeholder : placeholder + ".ogg";
        if (ogg != placeholder) {
            // Made exclusively beside the placeholder, which then goes.
            mix->stream = DFileStream::CreateNew(ogg, DFileStream::kWrite);
            DPath::Delete(placeholder);
        } else {
            mix->stream = DFileStream::Create(ogg, DFileStream::kWrite);
        }
        if (!mix->stream) DTHROW("Cannot write " + ogg);
        mix->output = ogg;
    } catch (const DException& e) {
        e.Log();
        if (!mix->output.empty()) DPath::Delete(mix->output);
        link->Close(true);
        mUser->Ask(kDialogInformation, "Error", e.Text());
        EndAirsongJob();
        return;
    }
    const bool fromPocketdeck = mFromPocketdeck.load();
    const int licence = dialog.LicenceIndex();
    auto description = DMessage::Make(DNetworkLooper::kProcedureMessage);
    description->AddString("Title", dialog.Title());
    description->AddString("Artist", dialog.Artist());
    description->AddString("Credits", dialog.Credits());
    description->AddString("Genre",
                           dialog.Genre().ToLower() + (fromPocketdeck ? " pocketdeck" : ""));
    description->AddString("Pocketdeck", fromPocketdeck ? "1" : "0");
    description->AddString("Description", dialog.Description());
    description->AddString("Organization", dialog.Organization());
    description->AddString("Copyright", dialog.Copyright());
    if (collaborating) {
        std::lock_guard<std::mutex> guard(mTitleLock);
        description->AddString("Jamtether", mLinkTitle);
    }
    description->AddString("Collaboration", collaborating ? "1" : "0");
    description->AddString("Creator", account);
    description->AddString("Station",
                           AirsongItem(*stations, "destination_", dialog.StationIndex()));
    const DString licenceURL = AirsongItem(*stations, "license_url_", licence);
    description->AddString("License", AirsongItem(*stations, "license_name_", licence));
    description->AddString("LicenseURL", licenceURL);

    auto ogg = std::make_unique<DOggFile>(mix->stream.get(), mDriver->SampleRate(), 2, 0.3f);
    ogg->AddComment("TITLE", dialog.Title());
    ogg->AddComment("ARTIST", dialog.Artist());
    ogg->AddComment("GENRE", dialog.Genre());
    ogg->AddComment("DESCRIPTION", dialog.Description());
    ogg->AddComment("COPYRIGHT", dialog.Copyright());
    ogg->AddComment("LICENSE", "Licensed to the public under " + licenceURL + " verify at " +
                                   AirsongItem(*stations, "license_verify_", licence));
    mix->file = std::move(ogg);

    auto abandon = [&](bool tellUser, const DString& why) {
        mix->file.reset();
        mix->stream.reset();
        DPath::Delete(mix->output);
        if (!mix->bundle.empty()) DPath::Delete(mix->bundle);
        link->Close(true);
        if (tellUser) mUser->Ask(kDialogInformation, "Error", why);
        EndAirsongJob();
    };
    if (!link->CallProcedure("file_meta", description)) {
        abandon(false, DString());
        return;
    }
    try {
        // The riff files go out as they are now.
        RunSongJobAndWait(&DLarkspurApp::RemoteWriteSongMeta, DMessage::Make());
        RunSongJobAndWait(&DLarkspurApp::RemoteSaveRiffFile, DMessage::Make());
        const DString cache = CachePath();
        DStringList files;
        DPath::ListRecursive(cache + "*.rif", files);
        if (DPath::IsFile(SongMetaPath())) files.push_back(SongMetaPath());
        const DString bundle = DPath::NewTemporaryFile();
        if (bundle.empty()) DTHROW("Cannot make a temporary file for the broadcast.");
        mix->bundle = bundle + ".lmm";
        if (!DPath::Move(bundle, mix->bundle)) DTHROW("Cannot name " + mix->bundle);
        if (!PackFilesToArchive(files, cache, mix->bundle))
            DTHROW("The song's riffs could not be bundled.");
        // The link strips its base path from the names it sends: both files live in one folder.
        if (DPath::ParentFolder(mix->bundle) != DPath::ParentFolder(mix->output))
            DTHROW("The broadcast files are not in one folder.");
        link->PostFile(mix->bundle, nullptr);
        link->PostLiveFile(mix->output, nullptr);
    } catch (const DException& e) {
        e.Log();
        abandon(true, e.Text());
        return;
    }
    mMix = mix;
    mMixing.store(true);
    // Nothing on the limiter or the master gain changes for a broadcast: they are put back as
    // they are.
    StartRender(0);
}

// After the render: the song loader waits for the link to send the rest, showing how far it
// got, then closes it and drops the temporary files. Each poll is a job of its own, so other
// jobs and the application's messages are handled between two polls.
void DLarkspurApp::FinishAirsongUpload(DMessagePtr message) {
    DNetworkLooper* link = mAirsonger;
    DString output, bundle;
    message->FindString("output", output);
    message->FindString("bundle", bundle);
    const bool cancelled = message->HasItem("cancelled");
    if (link && !message->HasItem("polling")) {
        if (cancelled)
            link->EndFile(output, false);
        else if (link->IsConnected())
            link->EndFile(output, true);
        message->AddString("polling", "yes");
    }
    if (link && !cancelled && link->IsConnected() && link->IsSendingFiles()) {
        float percent = link->FileProgress() * 100.0f;
        if (percent >= 98.9f) percent = 100.0f;
        char text[64];
        std::snprintf(text, sizeof text, "UPLOADING AIRSONG... %2.0f%%", double(percent));
        if (message->HasItem("shown")) PopStatus();
        PushStatus(text);
        message->AddString("shown", "yes");
        std::this_thread::sleep_for(std::chrono::milliseconds(kAirsongPollMilliseconds));
        PostRunFunction(mSongLoader, &DLarkspurApp::FinishAirsongUpload, message);
        return;
    }
    if (message->HasItem("shown")) PopStatus();
    if (link) link->Close(true);
    if (!bundle.empty() && DPath::Exists(bundle) && !DPath::Delete(bundle))
        Log("LARKSPURMIXCOMPLETE: Couldn't delete the broadcast's riff bundle.\n");
    if (!output.empty() && DPath::Exists(output)) DPath::Delete(output);
    Log("DLarkspurApp::FinishAirsongUpload %s\n", cancelled ? "cancelled" : "sent");
    EndAirsongJob();
}

// Shutdown: the links close before the loopers they post to go.
void DLarkspurApp::StopNetworkLinks() {
    for (DNetworkLooper** slot : {&mAirsonger, &mWebPing}) {
        DNetworkLooper* link = *slot;
        if (!link) continue;
        link->Close(true);
        DLooper* looper = link;
        StopLooper(looper, kAirsongLinkStopMicroseconds);
        *slot = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Launch page

bool DLarkspurApp::ShouldCheckLaunchPage(int64_t connectMicroseconds) {
    return connectMicroseconds != 0 && connectMicroseconds < kAirsongLaunchPingMicroseconds;
}

void DLarkspurApp::StartWebPing() {
    if (!mOptions.pingWebSite || mWebPing) return;
    mWebPing = new DNetworkLooper("ping", this);
    AddChild(mWebPing);
    mWebPing->AddTarget(this);
    mWebPing->Run();
    // A developer configuration may name the site's port with its host.
    DString host = WebHostName();
    uint16_t port = 80;
    const size_t colon = host.rfind(':');
    if (colon != DString::npos) {
        port = uint16_t(std::strtoul(host.c_str() + colon + 1, nullptr, 10));
        host = host.substr(0, colon);
    }
    mWebPing->StartConnectThread(host, port);
}

void DLarkspurApp::WebPingAnswered(const DMessage& message) {
    DString path;
    if (!mWebPing || !message.FindString("path", path) || path != mWebPing->Path()) return;
    int64_t connectTime = 0;
    message.FindInt64("connecttime", connectTime);
    mConnectTime.store(connectTime);
    if (ShouldCheckLaunchPage(connectTime)) CheckLaunchPage();
    DNetworkLooper* ping = std::exchange(mWebPing, nullptr);
    ping->Close(false);
    DLooper* looper = ping;
    StopLooper(looper, kAirsongLinkStopMicroseconds);
}

DString DLarkspurApp::LaunchPageRequestURL() {
    DMessagePtr settings = Preferences();
    DString url = LaunchPageURL() + "?username=" + PercentEncode(AirsongAccountName()) +
                  "&version=" + PercentEncode(kBuild) + "&title=" + PercentEncode(kName) +
                  "&os=win32";
    DString device;
    if (settings->FindString("DeviceName", device)) url += "&device=" + PercentEncode(device);
    if (settings->HasItem("OwnsPocketdeck")) url += "&pocketdeck=true";
    if (mLeftoverRiffs) url += "&rcs=true";
    return url;
}

void DLarkspurApp::CheckLaunchPage() {
    const DString url = LaunchPageRequestURL();
    try {
        DHTTPStream request(url, false, false);
        if (!request.IsOpen()) return;
        DMessagePtr answer = DPath::MessageFromStream(request);
        DString link;
        if (!answer || !answer->FindStringItem("url", link)) return;
        // Only a web page is offered: the site's answer never names a file or a program.
        if (!IsBrowsableURL(link)) {
            Log("DLarkspurApp::CheckLaunchPage: the answer's address is not a web page\n");
            return;
        }
        DString title, text, error;
        if (!answer->FindStringItem("title", title)) title = link;
        answer->FindString("message", text);
        answer->FindString("error", error);
        if (mUser->Ask(kDialogYesNo, title, text) == kAnswerYes) OpenWebPage(link);
    } catch (const DException& e) {
        Log("DLarkspurApp::CheckLaunchPage: %s\n", e.Text().CStr());
    } catch (const std::exception&) {
        Log("DLarkspurApp::CheckLaunchPage: the answer could not be read\n");
    }
}

}  // namespace quillfen
