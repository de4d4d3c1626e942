#pragma once
// The one application object of the studio program, node ".app". Every other live object hangs
// below it: the audio graph root "lb" with the input, amplifier slot, live layer, song player,
// tempo detector, master gain, limiter and output bays, the driver bay that runs the graph, the
// worker loopers,
// and the value nodes the screens observe. It keeps the program-wide state that belongs to no
// bay: the status stack, the song-modified mark, the default folders, the input preset and the
// shutdown flags.
//
// Life: constructed on the entry thread; Run starts the application thread, which runs Init
// (the graph and the driver) and then the message loop until TearDown makes the looper quit;
// the entry thread then deletes the object. TearDown is the one way out: a second call does
// nothing, and the destructor calls it too. Loopers are never deleted while their threads run:
// a looper whose thread does not end in its bound is left alive (and logged) rather than freed.
//
// Driver life: at most one driver bay is current. A device that refuses to start asks the user
// to retry or to continue silently; a device that goes away (a JACK server that ended) posts a
// reset request, on which the driver is removed and installed again from the preferences, with
// the fallbacks PortAudio and then the silent driver, so the program keeps running.
//
// Main window: Init makes it (a child node, started on a thread of its own) after the graph; it
// opens busy and posts kWindowOpened, on which the start-up finishes once and the window is
// cleared busy. Its close box posts kQuitRequest; TearDown closes it (on its own thread, while
// this thread keeps the display's events going) before the graph and the loopers go. With a
// display (DISPLAY set, LM_HEADLESS not) the application thread is the display's message thread;
// without one the window runs headless.
//
// Threads: Init, messages, commands and notices run on the application thread (or on the
// caller's thread before the looper runs, as tests do). Status and the modified mark may be
// changed from any thread; the status stack has its own lock. Only the application thread
// touches the window object and its title copy: other threads post to this node. Nothing here
// runs on the audio thread: the graph posts its failures (kAudioError) and reset requests to
// this node.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/DPocketdeck.h"
#include "app/DAudioNotice.h"
#include "app/DTutorialNode.h"
#include "core/DAppUser.h"
#include "core/DApplication.h"
#include "core/DMessage.h"
#include "core/DStringNode.h"

namespace quillfen {

class DAsioBay;
class DAudioSetupDialog;
class DCollaborationBridge;
class DAudioFileDriverBay;
class DBay;
class DControlBay;
class DControlFloatNode;
class DControlStringNode;
class DDialogRunner;
class DDriverBay;
class DDrumLoader;
class DEffectBay;
class DInputBay;
class DLarkspurWindow;
class DLimiterBay;
class DLooperBay;
class DMultiRexBay;
class DNetworkLooper;
class DOutputBay;
class DPelkBay;
class DPortAudioBay;
class DRiffBay;
class DRiffLayerBay;
class DRiffSwitcher;
class DTestDriverBay;

class DLarkspurApp : public DApplication {
public:
    static constexpr const char* kName = "LutemillQ7";
    static constexpr const char* kVersion = "2.6.5.3383";
    static constexpr const char* kBuild = "3383";
    static constexpr const char* kInputPresetFile = "LutemillInputPreset.dat";
    static constexpr const char* kDrumStreamPreference = "ShouldDrumStream";

    // Options for runs without the full program around them (tests, the start-up bench).
    struct Options {
        // Asked instead of dialogs; null: a DRecordingUser of the application's own.
        DAppUser* user = nullptr;
        // The desktop's client size for the skin choice (the display's when one is up).
        int desktopWidth = 1280;
        int desktopHeight = 1024;
        // The pause between taking a driver out and deleting it (the device finishes closing).
        int64_t driverClosePauseMilliseconds = 3500;
        // Called once the start-up has finished (the window is up and no longer busy), on the
        // thread that handled the window's opening: the application thread while it runs. The
        // start-up bench quits from here.
        std::function<void()> started;
        // The free bytes of the song folder's volume (the disk check); null: the volume's own.
        std::function<uint64_t(const DString&)> freeDiskSpace;
        // The template dialogs of the jobs (the broadcast's) and of the audio setup; null: real
        // windows.
        DDialogRunner* dialogs = nullptr;
        // Opens a web page the program was answered with; null: the desktop's browser (OpenURL).
        std::function<bool(const DString&)> openURL;
        // Whether the start-up times a connection to the web site, whose quick answer lets the
        // launch page be asked. The program's entry turns it on; tests never reach outside.
        bool pingWebSite = false;
    };

    explicit DLarkspurApp(const DString& documentPath);
    DLarkspurApp(const DString& documentPath, const Options& options);
    ~DLarkspurApp() override;

    static DLarkspurApp* Instance();
    // The maker of the first-run tutorial (see app/DTutorialNode.h); installed once by the
    // program before the application starts.
    static void SetTutorialMaker(DTutorialMaker maker);
    DTutorialNode* Tutorial() const { return mTutorial; }
    // The maker of the notice that no audio device could be opened (see app/DAudioNotice.h);
    // installed once by the program before the application starts.
    static void SetAudioNoticeMaker(DAudioNoticeMaker maker);
    static constexpr const char* kNoAudioDeviceCaption = "No Audio Device";
    static constexpr const char* kNoAudioDeviceText =
        "Lutemill could not open an audio device, so it is running silently: you will not hear "
        "anything and cannot record.\nStart your JACK server or connect your audio interface, "
        "then press Audio Setup and choose the device.";
    DAudioNotice* AudioNotice() const { return mAudioNotice.get(); }
    // Set while the silent driver plays because no device could be opened (not because the
    // user asked for silence).
    bool HasNoAudioDevice() const { return mNoAudioDevice; }

    // Node operations.
    void Handle(DMessagePtr message) override;
    void NodeChanged(const DString& path) override;
    void Notify(DMessagePtr notice) override;
    void Init() override;
    void PumpEvents() override;
    bool HandleException(const DException& exception) override;
    void PushStatus(const DString& text) override;
    void PopStatus() override;
    void ClearStatus() override;
    DString ApplicationName() const override { return kName; }
    DString Version() const override { return kVersion; }
    DString BuildNumber() const override { return kBuild; }

    // Start-up and shutdown.
    bool LoadRexLibrary();
    void ConfigureBays();
    void LoadFonts();
    void CreateMainWindow();
    void AttachTracker();
    void BuildBridge();
    void BurnBridge();
    void DetachTracker();
    void StopTrackerThread();
    // The main window, or null before Init made it and after TearDown closed it. Any thread may
    // read it; only the application thread may use the window it names.
    DLarkspurWindow* LarkspurWindow() const { return mWindow.load(); }
    bool IsStarted() const { return mStarted.load(); }
    // True once start-up was given up (the REX library could not be loaded): the entry's exit
    // status says so.
    bool StartFailed() const { return mStartFailed.load(); }
    // From any thread: a second instance's command line, which reaches this node as kHandOver
    // through the main window (directly while there is none).
    void HandOverCommandLine(const DString& commandLine);
    void DeleteBays();
    void TearDown(bool askToSave);
    bool IsQuitting() const { return mQuitting.load(); }
    void StartLoopers();
    void StopLoaders();
    void QuitDrumLoader();

    // Drivers.
    void InstallDriverBay(bool run);
    void RunAudio();
    void RemoveDriverBay();
    void UseSilentDriver(bool run);
    DDriverBay* CurrentDriver() const { return mDriver; }
    bool IsSilentRequested() const { return mSilentRequest; }

    // Status and the modified mark.
    DString StatusText() const;
    size_t StatusDepth() const;
    bool IsModified() const { return mModified.load(); }
    // Also takes the "*" off the window's title.
    void ClearModified();
    // The title last given to the window ("Lutemill - " and the song name, "*" while modified).
    DString WindowTitle() const;
    void SetLoading(bool loading) { mLoading.store(loading); }

    // Folders.
    void InitDefaultPaths();
    void SetDefaultPath(const DString& key, const DString& folder);
    DString DefaultPath(const DString& key);
    DString FolderPreference(const DString& key);
    void SetFolderPreference(const DString& key, const DString& folder);
    DString SongFolder() { return FolderPreference("SongPath"); }
    void SetSongFolder(const DString& folder) { SetFolderPreference("SongPath", folder); }
    DString MixFolder() { return FolderPreference("MixPath"); }
    void SetMixFolder(const DString& folder) { SetFolderPreference("MixPath", folder); }
    DString ExportFolder() { return FolderPreference("ExportPath"); }
    void SetExportFolder(const DString& folder) { SetFolderPreference("ExportPath", folder); }
    DString RiffFolder() { return FolderPreference("RiffPath"); }
    void SetRiffFolder(const DString& folder) { SetFolderPreference("RiffPath", folder); }
    DString RexFolder() { return FolderPreference("RexPath"); }
    void SetRexFolder(const DString& folder) { SetFolderPreference("RexPath", folder); }
    DString DocumentPath();
    DString EffectPresetPath();
    DString BackupPresetPath();
    DString InputPresetPath();

    // Input monitoring.
    void SetInputMonitoring(const DString& value);
    void SwitchInputMonitorOn(const DString& value);
    // Writes the live layer's and the amplifier's values to the input preset file and keeps
    // them as the held input preset.
    void StoreInputPreset();
    DMessagePtr HeldInputPreset() const {
        std::lock_guard<std::mutex> guard(mPresetLock);
        return mInputPreset;
    }

    // The skin width for a desktop: the widest skin w with w x 0.7 <= height - 40 and w <= width;
    // when none fits, the narrowest (fits false); 0 when there is none.
    static int ChooseSkinWidth(std::vector<int> widths, int desktopWidth, int desktopHeight,
                               bool& fits);
    DString SkinPath() const { return mSkinPath; }
    // Reads every skin panel the screens load from a width's folder; the first failure's text
    // (which names the file), or empty when all of them read. What it read is kept for the screens.
    static DString CheckSkinPanels(const DString& folder);
    const DString& StartupFile() const { return mStartupFile; }

    // Nodes and bays.
    DStringNode* StatusNode() const { return mStatus; }
    DStringNode* VersionNode() const { return mVersionNode; }
    DStringNode* InputMonitorNode() const { return mInputMonitor; }
    DControlStringNode* OutDeviceNode() const { return mOutDevice; }
    DControlStringNode* InChannelNode() const { return mInChannel; }
    DControlStringNode* OutChannelNode() const { return mOutChannel; }
    DControlStringNode* StereoNode() const { return mStereo; }
    DLooperBay* Root() const { return mRoot; }
    DInputBay* InputBay() const { return mInput; }
    DOutputBay* OutputBay() const { return mOutput; }
    DEffectBay* AmpBay() const { return mAmp; }
    DRiffLayerBay* LiveLayer() const { return mLiveLayer; }
    DControlFloatNode* LiveLayerGain() const { return mLayerGain; }
    DControlFloatNode* LiveLayerPan() const { return mLayerPan; }
    DRiffSwitcher* SongPlayer() const { return mSongPlayer; }
    DCollaborationBridge* Bridge() const { return mBridge.load(); }
    DPelkBay* Pelk() const { return mPelk; }
    int64_t TailLength() const { return mTailLength; }
    DLimiterBay* Limiter() const { return mLimiter; }
    DControlBay* MasterGain() const { return mMasterGain; }
    DLooper* SongLoader() const { return mSongLoader; }
    DLooper* FileLooper() const { return mFileLooper; }
    DAppUser& User() { return *mUser; }

    // Song folder and archive. The song being edited is a folder of plain files ("song.sng" and
    // "riffs/<riff>/<riff>.rif" with the layer audio beside it) that saving packs into one ".lms"
    // zip archive and opening unpacks. Song jobs run one at a time on the song loader; the paths
    // keep no lock.
    DString CachePath();
    DString SongMetaPath();
    DString RiffListPath();
    DString LinkCacheRoot();
    void ClearSongFolder();
    bool CheckDiskSpace(int64_t byteCount);
    DString SongArchivePath() const;
    DString SongName() const;
    int32_t RiffCounter() const { return mRiffCounter; }

    // Song jobs: "runfunction" members taking their message (DMessageFunctorTemplate).
    void RemoteNewSong(DMessagePtr message);
    void RemoteOpenSong(DMessagePtr message);
    void RemoteSaveSong(DMessagePtr message);
    void RemoteSaveSongAs(DMessagePtr message);
    void RemoteWriteSongMeta(DMessagePtr message);
    bool WriteSongArchive();
    void WriteSongMeta();
    DMessagePtr SongMetaMessage();
    void CloseSong(bool showStatus);
    void RemoteCloseSong(DMessagePtr) { CloseSong(true); }
    // Application thread: asks "Save Changes?" of a modified song; true when the caller may go on.
    bool AskToSaveIfDirty();
    void UpdateWindowTitle();
    void LoadSong(DMessagePtr message);
    // Joining a collaboration song by its address (message item "songurl", or the tracker's
    // "url"), on the application thread; the join itself runs on the song loader.
    void RemoteOpenLinkSong(DMessagePtr message);
    void LoadLinkSong(DMessagePtr message);
    DCollaborationBridge* AttachBridge();
    // On the window's thread: the main window's collaboration page and riff list hear the bridge.
    void ConnectBridgeViews(DMessagePtr message);
    bool IsCollaborationSong() const { return mCollaborationSong.load(); }
    // 'awaitLayers' (when given) returns once the song's layer files are on the disk, or throws:
    // the riffs are built before it is called and read their layers only after it returned.
    void LoadRiffs(const std::function<void()>& awaitLayers = nullptr);
    // A riff read from its file is built apart from joining the song, so that the building can
    // run while the song's layer files are still being unpacked.
    struct RiffLoad {
        DRiffBay* riff = nullptr;
        DMessagePtr meta;
        DString path, title;
        bool tape = false;
    };
    RiffLoad MakeRiff(const DString& file, DMessagePtr meta);
    void JoinRiff(RiffLoad& load);
    void CreateTapeRiff();
    void SaveRiffs(DMessagePtr message);
    // The riff files of the song and the given files (path, text), written together.
    void WriteRiffFiles(std::vector<std::pair<DString, DString>> files);
    void RemoteSaveRiffFile(DMessagePtr message);
    void WriteRiffFile(DRiffBay* riff, const DString& path);
    // What the riff's file holds, its keys based on the file's name; notes its layer files.
    DMessagePtr RiffFileMessage(DRiffBay* riff, const DString& path);
    void LoadCancelled();
    void RemoteRecoverSongAfterCrash(DMessagePtr message);
    void InstallDrumPack(const DString& path);
    bool HasLeftoverRiffs() const { return mLeftoverRiffs; }
    bool IsLoading() const { return mLoading.load(); }
    bool IsSaving() const { return mSaving.load(); }
    bool IsOpeningSong() const { return mOpeningSong.load(); }
    // Posts a job to a looper ("runfunction"); PostSongJob runs it on the song loader with the
    // main window busy, after pushing the status text.
    void PostRunFunction(DLooper* looper, void (DLarkspurApp::*member)(DMessagePtr),
                         DMessagePtr message);
    void PostSongJob(void (DLarkspurApp::*member)(DMessagePtr), DMessagePtr message,
                     const DString& status);
    // From any thread but the song loader's: runs the job there and waits for it; the
    // application thread keeps the display's events going meanwhile.
    void RunSongJobAndWait(void (DLarkspurApp::*member)(DMessagePtr), DMessagePtr message);

    // Riffs.
    bool NewRiffName(DString& name, bool clearFolder);
    void CheckBackingSettings(DMessage& settings, const DString& riffPath);
    void NewRiff(DMessagePtr message);
    // Tells the riff-list brick a new-riff command came from (its link "brickviewlink") that the
    // command is over, made a riff or not, so that it stops showing itself loading.
    void ClearBrickLoading(const DMessagePtr& message);
    // A layer dropped on an empty cell: the new riff's recorder takes it from the drop's items.
    void PassOnDroppedLayer(DRiffBay& riff, const DMessage& drop);
    void DeleteRiff(DMessagePtr message);
    void CopyRiff(DMessagePtr message);
    void DeleteLayer(DMessagePtr message);
    void DuplicateLayer(DMessagePtr message);
    void ExportRiffToLMF(DMessagePtr message);
    void RemoteImportRiff(const DString& path);
    void ImportRiff(DMessagePtr message);
    // The riff import command ("openriff", a song loader job): from the mobile recorder when one
    // is on the local network and the message names no "filepath", else from that file or from
    // one the user picks. ImportFromPocketdeck replaces the song layers riff with a device song;
    // the song is left as it was by every failure before the new riff is in place.
    void OpenRiff(DMessagePtr message);
    void FindPocketdeck();
    void ImportFromPocketdeck(const DString& baseURL);
    // Writes the chosen device song's riff file into 'folder' and keeps its track flags.
    void ReadPocketdeckSongInfo(const DString& baseURL, const DString& folder);
    const DPocketdeckRecord& PocketdeckRecord() const { return mPocketdeck; }
    bool ImportedFromPocketdeck() const { return mFromPocketdeck.load(); }
    // The DNS-SD the discovery asks (null: the system's) and its quiet spell; tests replace them.
    static void SetServiceDiscovery(std::function<std::unique_ptr<DServiceDiscovery>()> maker,
                                    int quietMilliseconds);
    // Riff groups of an archive: entry names per riff, and the song-layers group (-1: none).
    static std::vector<DStringList> GroupArchiveRiffs(const DString& path,
                                                      const DStringList& entries,
                                                      int& songLayersGroup);

    // REX slots of the current riff.
    DMultiRexBay* CurrentMultiRexBay();
    void ClearRexSlot(DMessagePtr message);
    void OpenRexSlot(DMessagePtr message);
    void FindMissingRex(DMessagePtr message);

    // Presets.
    DString FactoryEffectPresetPath();
    DString FactoryBackupPresetPath();
    void SaveEffectPreset(DMessagePtr message);
    void OpenEffectPreset(DMessagePtr message);
    void SaveBackupPreset(DMessagePtr message);
    void OpenBackupPreset(DMessagePtr message);

    // Mix-down. MixDownSong is the song loader's job behind "mixsong": it asks for the format
    // and the file and starts the render of "wave out" on its own thread; FinishMixDown runs on
    // the song loader when the render reported its end ("cancelled" set for 1283), packs and
    // imports a mix to riff and gives the graph back to the audio device. Neither runs on the
    // application thread, which only passes the render's end on.
    void MixDownSong(DMessagePtr message);
    void FinishMixDown(DMessagePtr message);
    // Any thread: asks a running render to stop; it ends as cancelled.
    void CancelMixDown();
    bool IsMixing() const { return mMixing.load(); }
    // False, after telling the user, while a collaboration does not let this user add riffs.
    bool CanCreateRiff();
    DAudioFileDriverBay* WaveOut() const;

    // WAV export of riffs (song loader jobs): a folder named by the user beside the chosen
    // place, with one folder of loop files per riff; names are safe leaf names.
    void ExportCurrentRiffToWAV(DMessagePtr message);
    void ExportAllRiffsToWAV(DMessagePtr message);
    // The riffs of the song from the export index on, into the export root; a riff whose drums
    // are rendered returns here when its render ended.
    void ExportRiffByIndex(DMessagePtr message);
    uint32_t ExportIndex() const { return mExportIndex.load(); }
    // The tempo as export names carry it: every "000" taken out, "0" in front below 100 BPM.
    static DString ExportTempoText(int64_t tempo);
    static DString ExportRiffFolderName(DRiffBay& riff);

    void CommandReceived(const DString& command, DMessagePtr message) override;

    // The broadcast upload (the "airsonger" looper's job) and the start-up's launch page notice
    // (application thread). The broadcast service's guest account is a setting.
    void RemoteAirsong(DMessagePtr message);
    void CheckLaunchPage();
    DString LaunchPageRequestURL();
    static bool ShouldCheckLaunchPage(int64_t connectMicroseconds);
    static constexpr const char* kAirsongGuestUserSetting = "airsongguestuser";
    static constexpr const char* kAirsongGuestPasswordSetting = "airsongguestpassword";
    DNetworkLooper* Airsonger() const { return mAirsonger; }
    // Set by an import from the mobile recorder (tests set it too): the broadcast tells the
    // station so.
    void SetFromPocketdeck(bool on) { mFromPocketdeck.store(on); }
    // Tests: the looper that loads drum kits in place of the application's own (none: the
    // application's own, or nothing loads while it has none).
    void SetDrumLoader(DDrumLoader* loader) { mDrumLoader.store(loader ? loader : mOwnDrumLoader); }
    DDrumLoader* DrumLoader() const { return mDrumLoader.load(); }

    // Messages the application handles (besides the graph's kAudioError and reset request).
    enum : int32_t {
        kApplicationActivated = 256,
        kApplicationDeactivated = 257,
        kHandOver = 259,
        kWindowsMessage = 262,
        kQuitRequest = 788,
        kWindowMoved = 798,
        kWindowOpened = 800,
        // The application's own: a second instance's command line to route through the window,
        // and a refresh of the window's title after the modified mark changed.
        kSecondInstance = 1791,
        kRefreshTitle = 1792,
        // A web address that no browser could show ("url"): the user is told, with the address.
        kUnopenedAddress = 1793,
        kSongClosing = 770,
        kDrummersPage = 1285,
        kAmpsPage = 1292,
        kJobEnded = 1297,
        kSongReady = 2570,
        // A worker looper's job failed ("looper", "text", "source", "code", "line").
        kJobFailed = 1794,
    };
    static constexpr const char* kLowDiskSpaceTitle = "Running Low on Disk Space";
    static constexpr uint64_t kLowDiskSpaceBytes = 2097152;
    // Shows the low disk space warning unless it was shown since the disk last had room.
    void WarnLowDiskSpace();

protected:
    // The start-up song (run once, after the window is up).
    virtual void StartUp();
    // The silent driver; tests put a probe in its place.
    virtual std::unique_ptr<DTestDriverBay> CreateSilentDriverBay();
    virtual std::unique_ptr<DPortAudioBay> CreatePortAudioBay();

private:
    struct MixDownState;
    void Construct(const DString& documentPath);
    void SavePreference(const DString& key, const DString& value);
    void SavePreference(const DString& key, int64_t value);
    DMessagePtr Preferences();
    void WireDriver(DDriverBay* driver);
    void DetachDriver();
    void ReportAudioError(const DMessage& message);
    void TellFailure(const DString& text, int64_t code, const DString& source, int64_t line);
    void SetDrumStreaming(const DMessage& message);
    // The "audio setup" command: the set-up dialog over the installed driver, in a window.
    void ShowAudioSetup();
    void ResetAudio();
    void ReinstallDriver();
    void StopLooper(DLooper*& looper, int64_t waitMicroseconds);
    DString ChooseSkinPath();
    DString ChooseSkinFolder();
    void FinishStartUp();
    void RefreshWindowTitle();
    void CloseMainWindow();
    void StartTutorial(bool asioNoticeOnly);
    void EndTutorial();
    void UpdateAudioNotice();
    void AudioNoticeSongSettled();

    void PostToWindowOrSelf(DMessagePtr message);
    void PostOpenCommand(const DString& path, bool savable);
    void DeleteRiffBays(const std::vector<DRiffBay*>& riffs);
    void FailLoad(const DString& text);
    uint64_t FreeDiskSpace(const DString& path);
    DRiffBay* MakeRiffBay(const DString& name, const DString& folder, bool songLayers);
    DStringList SaveSongFiles();
    void RunAudioJob(DMessagePtr) { RunAudio(); }
    // A song job that edits the graph on its own thread (riffs and mixer channels made or let go
    // of) stops the graph through a hold, and it stays stopped until the job ends: an audio start
    // asked for meanwhile (one an earlier job posted to the application thread) is kept and
    // posted again when the last hold ends.
    class GraphHold {
    public:
        explicit GraphHold(DLarkspurApp& app) : mApp(app) {}
        ~GraphHold();
        GraphHold(const GraphHold&) = delete;
        GraphHold& operator=(const GraphHold&) = delete;
        void StopGraph();

    private:
        DLarkspurApp& mApp;
        bool mHeld = false;
    };
    void AdoptUnlistedTakes(const DString& folder, const DString& base, DMessage& meta);
    // With a riff: the song playlist is that riff alone for the render (a drum export).
    void StartRender(int64_t frames, DRiffBay* alone = nullptr);
    void RestoreAfterMix(MixDownState& mix);
    void EndMixDownJob();
    void StopMixDownForQuit();
    void EndDeleteAll(DMessagePtr);
    // The dispatch's guards and the rows of its own file.
    bool LoadingCollaborationSong() const;
    bool CollaborationBusy() const;
    bool DrumKitLoading() const;
    bool DispatchSessionCommand(const DString& command, DMessagePtr message);
    void SelectRecordPath();
    void LogoutCommand();
    void RemoveRiffFiles(DRiffBay* riff);
    void FollowCurrentRiff(const DMessage& message);
    void NetworkFailure(const DMessage& message);
    void TakeSaved(const DMessage& message);
    void SongReady();
    void QuitRequested();
    void StartAirsong(DMessagePtr message);
    bool OpenWebPage(const DString& url);
    void StartWebPing();
    void WebPingAnswered(const DMessage& message);
    void EndAirsongJob();
    void FinishAirsongUpload(DMessagePtr message);
    bool AskExportRoot(const DString& title, DString& root, DString& base);
    enum class ExportStep { kFailed, kDone, kRendering };
    ExportStep ExportRiffToFolder(DRiffBay& riff, const DString& root, const DString& base,
                                  const char* job);
    ExportStep StartDrumRender(DRiffBay& riff, const DString& file, const char* job);
    void FinishDrumRender(const MixDownState& mix, bool cancelled);
    void EndExportJob(const char* job);

    std::unique_ptr<DRecordingUser> mOwnUser;
    DAppUser* mUser;
    Options mOptions;

    DStringNode* mVersionNode = nullptr;
    DStringNode* mSongName = nullptr;
    DStringNode* mStatus = nullptr;
    DStringNode* mInputMonitor = nullptr;
    DControlStringNode* mOutDevice = nullptr;
    DControlStringNode* mOutChannel = nullptr;
    DControlStringNode* mInDevice = nullptr;
    DControlStringNode* mInChannel = nullptr;
    DControlStringNode* mStereo = nullptr;

    // Orders the audio starts against the graph holds; the counts below are kept under it.
    std::mutex mAudioStartLock;
    int mGraphHolds = 0;
    bool mAudioStartDeferred = false;
    mutable std::mutex mStatusLock;
    std::deque<DString> mStatusStack;
    std::map<DString, DString> mDefaultFolders;
    // Set once the low disk space warning was shown; cleared when the disk has room again.
    std::atomic<bool> mLowDiskTold{false};
    std::mutex mFailureLock;
    static constexpr size_t kFailuresRemembered = 16;
    std::deque<DString> mFailuresShown;
    std::atomic<bool> mLoading{false};
    std::atomic<bool> mModified{false};
    std::atomic<bool> mQuitting{false};
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mStartFailed{false};
    // A change marked on the audio thread waits here for the loop to refresh the title.
    std::atomic<bool> mTitleStale{false};
    std::atomic<DLarkspurWindow*> mWindow{nullptr};
    // The first-run tutorial while it runs (application thread only).
    DTutorialNode* mTutorial = nullptr;
    // The no-device notice while it exists (application thread only).
    std::unique_ptr<DAudioNotice> mAudioNotice;
    bool mNoAudioDevice = false;
    // Set from the end of the start-up until the start-up's song job has ended.
    bool mAudioNoticeWaitsForSong = false;
    // Set at start-up while the user wants the tutorial at launch: it starts once the song is in.
    bool mTutorialAtLaunch = false;
    // Set when Init made the application thread the display's message thread.
    bool mGuiInstalled = false;
    mutable std::mutex mTitleLock;
    DString mWindowTitle;
    DString mLinkTitle;  // the collaboration song's title, under mTitleLock
    bool mSilentRequest = false;
    bool mPublishingChoices = false;
    bool mLeftoverRiffs = false;
    std::atomic<bool> mSaving{false};
    std::atomic<bool> mOpeningSong{false};
    std::atomic<bool> mCollaborationSong{false};
    std::atomic<bool> mStartupSongPosted{false};
    // Set while a song left behind by a crash is loaded: takes its riff files do not list yet
    // (the one being recorded at the crash) join their riffs.
    bool mRecovering = false;
    // Further missing REX files are emptied without asking (song loader; cleared when a song is
    // ready).
    std::atomic<bool> mSkipMissingRex{false};
    bool mFloatLayers = false;
    // Song folder state: written by the song jobs (one at a time) and read by the commands.
    mutable std::mutex mSongLock;
    DString mTemporaryItems;
    DString mCachePath;
    DString mSongArchive;
    int32_t mRiffCounter = 1;
    // The layer files the riff files written by the running save refer to (song loader only).
    DStringList mSavedLayerFiles;
    bool mAmpWasOff = false;
    int64_t mTailLength = 44100;
    DString mStartupFile;
    DString mSkinPath;
    // Device names the driver was last installed for: a notice that repeats them reinstalls
    // nothing.
    DString mInstalledOutDevice;
    DString mInstalledInDevice;
    // The live layer's notices may store a preset from the graph's thread while the application
    // thread takes the held one for a restore.
    mutable std::mutex mPresetLock;
    DMessagePtr mInputPreset;

    // Orders the making of the worker loopers below against their taking out; no thread is
    // waited for under it.
    std::mutex mLoopersLock;
    DLooper* mSongLoader = nullptr;
    DLooper* mFileLooper = nullptr;
    // The drum loader the riffs made from now on load their drum parts and metronome sounds
    // on; the application's own lives from the first song open until the song closes. Read on
    // the application's thread while a song job replaces it.
    std::atomic<DDrumLoader*> mDrumLoader{nullptr};
    DDrumLoader* mOwnDrumLoader = nullptr;
    // The broadcast link, made on first use; the start-up's timed link to the web site.
    DNetworkLooper* mAirsonger = nullptr;
    DNetworkLooper* mWebPing = nullptr;
    std::atomic<int64_t> mConnectTime{0};
    DMessagePtr mAirsongMessage;
    // From the "airsong" command to the broadcast job's end (its upload included).
    std::atomic<bool> mAirsongRunning{false};
    void StopNetworkLinks();

    // The riff import's discovery record and the device import's song and track flags (song
    // loader only).
    DPocketdeckRecord mPocketdeck;
    DString mPocketdeckSong;
    std::vector<int64_t> mTrackFlags;
    std::atomic<bool> mFromPocketdeck{false};

    // The render under way: its output file and stream, what the end must do (song loader).
    std::shared_ptr<MixDownState> mMix;
    // The all-riffs export under way (song loader): the next riff's index (0: none runs), the
    // folder it writes into and its name.
    std::atomic<uint32_t> mExportIndex{0};
    DString mExportRoot;
    DString mExportBase;
    std::atomic<bool> mMixing{false};

    DLooperBay* mRoot = nullptr;
    DInputBay* mInput = nullptr;
    DOutputBay* mOutput = nullptr;
    DEffectBay* mAmp = nullptr;
    DRiffLayerBay* mLiveLayer = nullptr;
    DRiffSwitcher* mSongPlayer = nullptr;
    // Built at start-up and by a join on the song loader, burnt by the song's close and at the end.
    std::mutex mBridgeLock;
    std::atomic<DCollaborationBridge*> mBridge{nullptr};
    DPelkBay* mPelk = nullptr;
    DControlBay* mMasterGain = nullptr;
    DLimiterBay* mLimiter = nullptr;
    DControlFloatNode* mLayerGain = nullptr;
    DControlFloatNode* mLayerPan = nullptr;
    DDriverBay* mDriver = nullptr;
    // The audio setup dialog while it is up (application thread).
    DAudioSetupDialog* mAudioSetup = nullptr;
    DAsioBay* mAsio = nullptr;
    DPortAudioBay* mPortAudio = nullptr;
    DTestDriverBay* mSilent = nullptr;
};

// A collaboration song's address: an http or https address with "lutemill" after its first
// character, without spaces or control characters.
bool IsCollaborationSongURL(const DString& url);

}  // namespace quillfen
