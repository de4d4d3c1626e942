#pragma once
// The amplifier plug-in host: one VST 2.4 effect with two inputs and two outputs inside the
// effect chain, its host callback and its state file.
//
// Threads. Loading and unloading run off the audio thread (the application looper). A plug-in is
// fully opened (and, while the bay runs, set up and resumed) before it is published by one
// pointer exchange; the audio thread only reads that pointer, so it never waits for the loader.
// The old plug-in is taken out by the same exchange and closed and freed on the loader's thread
// once the block in progress has left the effect's gate. Saving the state and unloading hold one
// lock, so they never run at once; the host callback may save from the plug-in's own threads.
//
// State file: "<state folder><plug-in base name>", no extension. Chunk plug-ins store the raw
// program chunk; others meta text with one float item per parameter index. Written aside and
// renamed, so a failed save leaves the previous file whole; an empty chunk writes nothing.
//
// Amp menu. The "plugin" node holds the chosen amp's display name; its choices are the amp names
// of the plug-in folder's scan (DVstAmpList.h) and the three special entries. A choice arrives in
// Notify on the graph's looper, which the audio thread drains: Notify only hands the notice over
// through a ring and a call made beforehand, so it neither allocates nor locks there. The
// application looper then handles it: switches the amp off, saves the old plug-in, loads the new
// one, rescans or asks for a folder. The amp list's members are guarded by the amp lock.
//
// Editor. Display opens the plug-in's editor in a top-level window run by the "vstedit thread"
// (a modal loop of its own, ticking the editor every 75 ms), so the editor neither blocks nor is
// blocked by the program's windows. Every editor opcode runs on that thread. Unloading ends the
// loop and waits for the thread, which has sent effEditClose and destroyed the window, before the
// plug-in is taken out; so the editor thread only ever sees the plug-in it was opened for. Lock
// order: the editor lock, then the state lock; the editor thread takes neither but the state
// lock (a plug-in that ends an edit saves).
//
// Plug-ins nobody here wrote: before a plug-in file enters the program it is checked in a child
// process (DVstPluginChecks.h): once when it is first listed (FindVstPlugins checks the files it
// has no verdict for on the "vstcheck thread") and, when it is chosen before that check ended, on
// the loader's thread. A file found unusable is marked in the menu and never loaded. Inside the
// program its entry, effOpen and effClose still run under Vst::callGuarded, so one that crashes
// there fails its load like one that throws; it is never called again and its library is left
// mapped. Counts it reports are capped before anything is sized from them, and samples it puts
// out that are not finite become silence (noted once in the log, off the audio thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "audio/effects/DEffectBay.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/vsthost/DVstPluginChecks.h"
#include "core/DLooper.h"
#include "platform/vst/VstHost.h"

namespace XcbView {
class ModalWindow;
}

namespace quillfen {

class DThread;

class DVstHostBay : public DEffectBay {
public:
    // stateFolder ends with "/"; by default the user's plug-in settings folder.
    explicit DVstHostBay(const DString& name, const DString& stateFolder = DString());
    ~DVstHostBay() override;

    DVstHostBay* Clone() const override { return nullptr; }

    // False (the bay left empty, the failure logged) for a missing file, a library that cannot be
    // loaded, no entry, no effect record, a plug-in that throws or crashes while opening or one
    // that Vst::refusalOf refuses. A mono plug-in's output feeds both channels. A file the checks
    // find unusable is refused before anything is unloaded: the loaded plug-in stays.
    bool LoadVstPlugin(const DString& path);
    // The same for an entry function already in memory; stateName names the state file.
    bool LoadVstEntry(Vst::PluginEntryProc entry, const DString& stateName);
    void UnloadVstPlugin();
    void SaveState();
    // Why the last load failed, in words for the user; empty after a load that worked.
    DString LoadError() const;

    // Null when nothing is loaded. On the loader's thread, or while no load or unload runs.
    Vst::AEffect* Effect() const;
    const DString& StateFile() const { return mStateFile; }
    float SamplingRate() const { return mRate.load(); }
    int64_t MaximumBlock() const { return mMaxBlock.load(); }

    // The preference that names the plug-in folder.
    static constexpr const char* kFolderPreference = "VstPluginsPath";
    // Posted to the application to open the amps web page.
    static constexpr int32_t kGetMoreAmpsCommand = 1292;

    // Rebuilds the plug-in files, the amp names and the node's choices from the plug-in folder
    // (the preference, else the default). Off the audio thread.
    void FindVstPlugins();
    // Application looper: asks for a plug-in folder until a usable one is chosen or the user
    // cancels; stores it and has the bay rescan.
    void ChoosePluginFolder(DMessagePtr);
    // Application looper: saves the current plug-in's state, loads the file in the message's
    // "plugin" string and switches the amp on when that worked.
    void LoadChosenPlugin(DMessagePtr message);
    void Notify(DMessagePtr message) override;

    DControlStringNode& PluginNode() { return *mPluginNode; }
    DString CurrentAmp() const;
    DString PluginFolder() const;
    DStringList PluginFiles() const;
    DStringList AmpNames() const;

    // Menu names of listed files the checks found unusable end with this.
    static constexpr const char* kUnusableMark = " (unusable)";
    // The listed files found unusable, each with the reason.
    std::map<DString, DString> UnusablePlugins() const;
    // Replaces the checks (by default the scanner beside the program, its verdicts kept in the
    // state folder); ends a check in progress first. Not while a load runs.
    void SetPluginChecks(std::unique_ptr<DVstPluginChecks> checks);
    DVstPluginChecks& PluginChecks() { return *mChecks; }
    // Waits until the checks of the last listing have ended and the menu shows their verdicts.
    void WaitForPluginChecks();

    // Asks the user for a folder (owner, title, start folder); false when cancelled. The program
    // installs its folder browser; without one every request is cancelled.
    using FolderBrowser = std::function<bool(DNode* owner, const DString& title,
                                             const DString& start, DString& chosen)>;
    void SetFolderBrowser(FolderBrowser browser) { mFolderBrowser = std::move(browser); }

    // Shows a message box (title, text) over a window; the program installs its dialog. Until
    // then the bay logs the two texts.
    using MessageBox =
        std::function<void(DNode* parent, const DString& title, const DString& text)>;
    void SetMessageBox(MessageBox box) { mMessageBox = std::move(box); }

    // Any thread but the audio thread.
    void Display(DNode* parentWindow) override;
    // Ends the editor's loop as the program does when it closes; waits for the editor thread.
    void CloseEditor();
    struct EditorStatus {
        bool running = false;       // the editor thread exists and has not ended
        std::uint32_t window = 0;   // the window between its set-up and its close
        int width = 0, height = 0;  // the client size the display reports
        bool shown = false;
    };
    EditorStatus Editor() const;
    static constexpr int kEditorTickMilliseconds = 75;
    static constexpr int kEditorMinimumSize = 100;

    static Vst::IntPtr HostCallback(Vst::AEffect* effect, Vst::Int32 opcode, Vst::Int32 index,
                                    Vst::IntPtr value, void* ptr, float opt);

    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectSetFrameCount(uint32_t frames) override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;

private:
    struct Plugin {
        std::unique_ptr<Vst::PluginLibrary> library;
        Vst::AEffect* effect = nullptr;
        bool monoOutput = false;
        // The plug-in's counts, capped.
        Vst::Int32 parameters = 0;
        bool crashed = false;  // a fatal signal inside one of its calls
    };

    bool Open(std::unique_ptr<Vst::PluginLibrary> library, Vst::PluginEntryProc entry,
              const DString& path, const DString& stateName);
    // Sets up, restores and resumes a plug-in (not yet published, or under the gate).
    void Start(Vst::AEffect* effect);
    void PostToRunningApplication(DMessagePtr message);
    void RestoreState(Vst::AEffect* effect);
    static void Close(Plugin* plugin);
    // Runs member on the application looper while the graph runs, else at once.
    void RunOnApplication(void (DVstHostBay::*member)(DMessagePtr), DMessagePtr argument,
                          const DString& status = DString());
    // Application looper (or at once while the graph does not run): the choices Notify handed over.
    void HandleChoices(DMessagePtr);
    void HandleChoice(const DMessagePtr& message);
    // Application looper, at any time against a load or unload on another thread: it asks only
    // whether a plug-in is published, never reads the record an unload takes apart.
    void SwitchOffJob(DMessagePtr) {
        if (!mPlugin.load(std::memory_order_acquire)) SetOff(true);
    }
    // Remembers the amp in the preferences under the node's dotted path (empty after a failure).
    void SaveAmpPreference(const DString& amp);
    void SetLoadError(const DString& error);
    // The menu from the listed names and the verdicts known now; amp lock not held.
    void ShowVerdicts();
    void StopChecks();
    static void CheckThread(void* bay);
    // Application looper, once after the first non-finite block of a plug-in.
    void NoteNonFinite(DMessagePtr);
    static void EditorThread(void* bay);
    // Editor lock held.
    void StopEditor();
    void ShowMessage(DNode* parent, const DString& title, const DString& text);

    DString mStateFolder;
    DString mStateFile;
    std::atomic<Plugin*> mPlugin{nullptr};
    std::atomic<float> mRate{44100.0f};
    std::atomic<int64_t> mMaxBlock{0};
    // Saving and unloading never overlap (recursive: a plug-in may end an edit while closing).
    std::recursive_mutex mStateLock;

    std::unique_ptr<DControlStringNode> mPluginNode;
    mutable std::mutex mAmpLock;
    DString mPluginFolder;
    DStringList mPluginFiles;
    DStringList mAmpNames;
    DStringList mListedNames;  // the names before the unusable mark
    DString mCurrentAmp;
    DString mLoadError;
    FolderBrowser mFolderBrowser;
    DHandoffRing<DMessagePtr> mChoices{16};
    OffThreadCall mChoiceCall{this, Member(&DVstHostBay::HandleChoices)};

    // Replaced only while no check and no load runs.
    std::unique_ptr<DVstPluginChecks> mChecks;
    // Guards the check thread object; the thread itself takes only the amp lock.
    std::mutex mCheckLock;
    std::unique_ptr<DThread> mCheckThread;
    std::atomic<bool> mStopChecks{false};
    DStringList mFilesToCheck;  // written before the thread starts, read by it alone

    std::atomic<bool> mNonFiniteSeen{false};
    OffThreadCall mNonFiniteCall{this, Member(&DVstHostBay::NoteNonFinite), OffThreadCall::kReport};

    // Guards the editor thread and window objects; never held by the editor thread.
    mutable std::mutex mEditorLock;
    std::unique_ptr<DThread> mEditorThread;
    std::unique_ptr<XcbView::ModalWindow> mEditorModal;
    DNode* mEditorParent = nullptr;
    // Written by the editor thread.
    std::atomic<std::uint32_t> mEditorWindow{0};
    std::atomic<bool> mEditorEnded{true};
    MessageBox mMessageBox;
};

}  // namespace quillfen
