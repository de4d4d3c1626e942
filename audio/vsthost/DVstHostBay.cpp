/*
 * Runs one VST 2 plug-in as a stereo effect and keeps the menu it is chosen from. A menu choice
 * passes from Notify through a queue to HandleChoice, then to LoadChosenPlugin, which checks the
 * file, unloads the old plug-in and has Open publish the new one in mPlugin. The audio code reads
 * that pointer once per block, and unloading swaps it out and then waits on the effect gate before
 * closing anything. Two helper threads work beside this: one checks plug-in files, the other runs
 * the editor window, and both are ended before what they use is freed.
 */
#include "audio/vsthost/DVstHostBay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "audio/graph/DLooperBay.h"
#include "audio/vsthost/DVstAmpList.h"
#include "core/DLog.h"
#include "core/DMemoryStream.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "core/DThread.h"
#include "platform/xcbview/ModalWindow.h"

namespace quillfen {

namespace {

using Vst::dispatch;

// Picks the format of the state file: one opaque block of bytes, or a message of numbered floats.
// SaveState and RestoreState both ask here, so a file is read back the way it was written.
bool IsChunkPlugin(const Vst::AEffect* effect) {
    return (effect->flags & Vst::effFlagsProgramChunks) != 0;
}

// Capabilities this host refuses outright; any other text is answered "cannot tell".
constexpr const char* kRefusedCapabilities[] = {"sendVstEvents",
                                                "sendVstMidiEvent",
                                                "sendVstTimeInfo",
                                                "receiveVstEvents",
                                                "receiveVstMidiEvent",
                                                "reportConnectionChanges",
                                                "acceptIOChanges",
                                                "sizeWindow",
                                                "offline",
                                                "openFileSelector",
                                                "closeFileSelector",
                                                "startStopProcess",
                                                "shellCategory",
                                                "sendVstMidiEventFlagIsRealtime"};

}  // namespace

// mChecks is built from mStateFolder, so that member has to be initialised first. File names are
// appended to the folder as they are, so a folder passed in must end with a slash. The menu is
// filled last because it needs the node and the checks.
DVstHostBay::DVstHostBay(const DString& name, const DString& stateFolder)
    : DEffectBay(name, "DVSTEffectBay"),
      mStateFolder(stateFolder.empty() ? DPath::VSTPluginSettingsPath() : stateFolder),
      mPluginNode(std::make_unique<DControlStringNode>("plugin", "")),
      mChecks(std::make_unique<DVstPluginChecks>(
          DPath::ApplicationPath() + DVstPluginChecks::kScannerName,
          mStateFolder + ".plugin-checks")) {
    AddAudioPorts("channel1");
    AddAudioPorts("channel2");
    AddNode(mPluginNode.get(), true);
    FindVstPlugins();
}

// The check thread goes first, since it uses mChecks and the menu node. The plug-in goes last:
// EffectRelease saves its settings and does nothing once mPlugin is null, so a release during
// Shutdown still needs it loaded.
DVstHostBay::~DVstHostBay() {
    StopChecks();
    Shutdown();
    UnloadVstPlugin();
}

// The acquire pairs with the release store in Open, so a reader that sees the pointer also sees a
// completely filled Plugin. The caller does not own the record and must keep UnloadVstPlugin out
// while using it, through the gate or one of the locks taken there.
Vst::AEffect* DVstHostBay::Effect() const {
    Plugin* plugin = mPlugin.load(std::memory_order_acquire);
    return plugin ? plugin->effect : nullptr;
}

// The two early failures differ: a path that does not exist unloads the current plug-in, a refused
// file does not. Callers can tell which happened by whether mPlugin is still set.
bool DVstHostBay::LoadVstPlugin(const DString& path) {
    if (!DPath::Exists(path)) {
        UnloadVstPlugin();
        SetLoadError("the file is not there");
        return false;
    }
    // Checked before the loaded plug-in goes: a refused file leaves the amp as it was.
    const DVstPluginChecks::Verdict verdict = mChecks->Check(path);
    if (!verdict.usable) {
        Log("LoadVstPlugin : %s refused: %s\n", path.c_str(), verdict.reason.c_str());
        SetLoadError(verdict.reason);
        return false;
    }
    UnloadVstPlugin();
    Log("LoadVstPlugin : %s\n", path.c_str());
    auto library = std::make_unique<Vst::PluginLibrary>();
    Vst::PluginEntryProc entry = nullptr;
    if (library->load(DPath::ToNative(path))) entry = library->mainEntry();
    // Recorded before Open, which puts its own "no entry function" text in place only when no
    // error is set yet. The loader's more exact message therefore survives.
    SetLoadError(entry ? DString() : DString("it cannot be loaded: " + library->error()));
    return Open(std::move(library), entry, path, DPath::BaseName(path));
}

// Opens an entry function that is already in the process, so there is no file to check and no
// library for Close to unload. stateName serves both as the logged path and as the name of the
// state file.
bool DVstHostBay::LoadVstEntry(Vst::PluginEntryProc entry, const DString& stateName) {
    UnloadVstPlugin();
    SetLoadError(DString());
    Log("LoadVstPlugin : %s\n", stateName.c_str());
    return Open(nullptr, entry, stateName, stateName);
}

namespace {

// What the host asks a plug-in it opens, and which answers it logs when positive.
constexpr const char* kAskedCapabilities[][2] = {
    {"sendVstEvents", "canDoSendVstEvents\n"},
    {"sendVstMidiEvent", "canDoSendVstMidiEvent\n"},
    {"receiveVstEvents", "canDoReceiveVstEvents\n"},
    {"receiveVstMidiEvent", "canDoReceiveVstMidiEvent\n"},
    {"receiveVstTimeInfo", "canDoReceiveVstTimeInfo\n"},
    {"offline", "canDoOffline\n"},
    {"midiProgramNames", "canDoMidiProgramNames\n"},
    {"bypass", "canDoBypass\n"}};
constexpr int kAskedCapabilityCount = int(std::size(kAskedCapabilities));

// The plug-in calls of an opening, made under Vst::callGuarded: plain data only, since a crash
// inside the plug-in skips every destructor on the way out.
struct VstOpening {
    // The caller fills in the first three fields; Run writes the rest for Open to read once the
    // guarded call is over.
    Vst::PluginEntryProc entry = nullptr;
    void* bay = nullptr;
    Vst::AEffect** effect = nullptr;  // the record, kept before effOpen is sent
    char name[256] = {}, vendor[256] = {}, product[256] = {};
    char refusal[256] = {};  // why the record cannot be run
    Vst::Int32 version = 0;
    // Stays false for a plug-in that reports a version below 2400, which is not asked.
    bool can[kAskedCapabilityCount] = {};
    // Set as the last step of Run, so it is false after a refusal, a missing record or a crash
    // part of the way through.
    bool answered = false;

    static void Run(void* self) {
        auto& o = *static_cast<VstOpening*>(self);
        Vst::AEffect* effect = o.entry(&DVstHostBay::HostCallback);
        {
            // The inner block destroys the string before the next call into the plug-in; a crash
            // in effOpen would otherwise skip its destructor.
            const std::string refusal = Vst::refusalOf(effect, 2);
            std::snprintf(o.refusal, sizeof o.refusal, "%s", refusal.c_str());
        }
        // A record with a dispatcher is closed again, opened or not.
        if (!effect || effect->magic != Vst::kEffectMagic || !effect->dispatcher) return;
        *o.effect = effect;
        // The record has already been handed to Open at this point, so a refused plug-in still
        // gets effClose when Open cleans up.
        if (o.refusal[0]) return;
        dispatch(effect, Vst::effOpen);
        // Requests made during the entry call and effOpen get the answers for no known bay.
        effect->user = o.bay;
        dispatch(effect, Vst::effGetEffectName, 0, 0, o.name);
        dispatch(effect, Vst::effGetVendorString, 0, 0, o.vendor);
        dispatch(effect, Vst::effGetProductString, 0, 0, o.product);
        o.version = Vst::Int32(dispatch(effect, Vst::effGetVstVersion));
        for (int i = 0; o.version >= 2400 && i < kAskedCapabilityCount; ++i)
            o.can[i] = dispatch(effect, Vst::effCanDo, 0, 0,
                                const_cast<char*>(kAskedCapabilities[i][0])) > 0;
        o.answered = true;
    }
};

// Has the void* signature that callGuarded takes, so closing gets the same crash protection as
// opening.
void SendEffClose(void* effect) { dispatch(static_cast<Vst::AEffect*>(effect), Vst::effClose); }

}  // namespace

// Takes over the library and, on success, gives the finished Plugin to mPlugin. The final store
// does not free an earlier plug-in, so callers must unload first, as both loaders do. Failures set
// a load error and throw, and the single catch block closes the plug-in and clears the stored amp.
bool DVstHostBay::Open(std::unique_ptr<Vst::PluginLibrary> library, Vst::PluginEntryProc entry,
                       const DString& path, const DString& stateName) {
    auto plugin = std::make_unique<Plugin>();
    plugin->library = std::move(library);
    try {
        if (!entry) {
            if (LoadError().empty()) SetLoadError("it has no entry function");
            throw std::runtime_error("no entry");
        }
        VstOpening opening;
        opening.entry = entry;
        opening.bay = this;
        opening.effect = &plugin->effect;
        const int crash = Vst::callGuarded(&VstOpening::Run, &opening);
        if (crash != 0) {
            // Tells Close to leave the plug-in uncalled and its library mapped. The effect pointer
            // may already be set here if the crash came after the entry function returned.
            plugin->crashed = true;
            Log("LoadVstPlugin : the plug-in crashed (signal %d)\n", crash);
            SetLoadError("it crashed (signal " + std::to_string(crash) + ") while opening");
            throw std::runtime_error("crashed");
        }
        if (!opening.answered) {
            opening.refusal[sizeof opening.refusal - 1] = 0;
            SetLoadError(opening.refusal[0] ? DString(opening.refusal)
                                            : DString("it did not open"));
            throw std::runtime_error("no effect");
        }
        Vst::AEffect* effect = plugin->effect;
        // The plug-in wrote these buffers itself, so the last byte is forced to zero before they
        // are printed as text.
        opening.name[255] = opening.vendor[255] = opening.product[255] = 0;
        Log("Name = %s\nVendor = %s\nProduct = %s\n\n", opening.name, opening.vendor,
            opening.product);
        Log("numPrograms = %d\nnumParams = %d\nnumInputs = %d\nnumOutputs = %d\n",
            effect->numPrograms, effect->numParams, effect->numInputs, effect->numOutputs);
        Log("VstVersion = %d\n", opening.version);
        for (int i = 0; i < kAskedCapabilityCount; ++i)
            if (opening.can[i]) Log("%s", kAskedCapabilities[i][1]);
        plugin->monoOutput = effect->numOutputs == 1;
    } catch (...) {
        // Covers an exception that arrived without a reason, such as one thrown by the plug-in. A
        // more exact text set above is kept.
        if (LoadError().empty()) SetLoadError("it failed while opening");
        Close(plugin.get());
        Log("Exception caught loading vst plugin : %s\n", path.c_str());
        Log("Clearing VST plugin from preferences\n");
        SaveAmpPreference(DString());
        return false;
    }
    // Must be set before Start, whose RestoreState reads this file. From here on SaveState writes
    // to it too, so each stateName keeps its own settings.
    mStateFile = mStateFolder + stateName;
    SetLoadError(DString());
    // Rearms the report of non-finite samples, so each newly opened plug-in can cause one again.
    mNonFiniteSeen.store(false);
    SaveAmpPreference(mPluginNode->Value());
    // A bay that runs takes the plug-in in set up and resumed; the exchange publishes it whole.
    DEffectGate::Hold hold(Gate());
    // Without running objects the plug-in is published unstarted, and EffectInit starts it later
    // with the rate and block size it is given.
    if (HasObjects()) Start(plugin->effect);
    mPlugin.store(plugin.release(), std::memory_order_release);
    return true;
}

void DVstHostBay::Close(Plugin* plugin) {
    // A plug-in that crashed once is not called again; its library stays mapped.
    if (plugin->effect && !plugin->crashed) {
        try {
            // Closing can crash as well; that also sets crashed, which changes how the library is
            // let go below.
            if (Vst::callGuarded(&SendEffClose, plugin->effect) != 0) {
                Log("DVSTEffectBay: the plug-in crashed while closing\n");
                plugin->crashed = true;
            }
        } catch (...) {}
    }
    // The record belongs to the plug-in, so the pointer is dropped before the library that holds
    // its code goes away.
    plugin->effect = nullptr;
    if (!plugin->library) return;
    if (plugin->crashed) {
        plugin->library->abandon();
    } else {
        plugin->library->unload();
    }
}

// The editor is stopped first because its thread calls into the plug-in. Holding mStateLock then
// keeps a save from another thread from using the plug-in while it is taken away. With nothing
// loaded, this merely ends a leftover editor.
void DVstHostBay::UnloadVstPlugin() {
    std::lock_guard<std::mutex> editorLock(mEditorLock);
    StopEditor();
    std::lock_guard<std::recursive_mutex> lock(mStateLock);
    // The pointer is swapped out before the gate is waited for: blocks that start afterwards find
    // null and pass their input through, so one wait is enough to outlast the last user.
    std::unique_ptr<Plugin> old(mPlugin.exchange(nullptr, std::memory_order_acq_rel));
    if (!old) return;
    // The block that may still be inside the old plug-in ends before it is closed.
    { DEffectGate::Hold hold(Gate()); }
    Close(old.get());
}

// Holding mStateLock keeps UnloadVstPlugin from closing the plug-in during the save. The lock is
// recursive because a plug-in may send audioMasterEndEdit from inside one of these calls, which
// brings the same thread back here through HostCallback.
void DVstHostBay::SaveState() {
    std::lock_guard<std::recursive_mutex> lock(mStateLock);
    Vst::AEffect* effect = Effect();
    if (!effect) return;
    try {
        DPath::CreateFolder(mStateFolder);
        if (IsChunkPlugin(effect)) {
            void* data = nullptr;
            const Vst::IntPtr size = dispatch(effect, Vst::effGetChunk, 1, 0, &data);
            // With no chunk to write, the file from an earlier save is left as it is.
            if (size < 1 || !data) return;
            DMemoryStream bytes(data, size_t(size), mStateFile);
            if (!DPath::WriteStreamToPath(mStateFile, bytes)) throw std::runtime_error("no path");
        } else {
            auto message = DMessage::Make(8);
            // The count comes from the plug-in, so it is capped before it drives a loop.
            // RestoreState uses the same cap and the same decimal keys, "0", "1" and so on.
            const Vst::Int32 parameters = Vst::cappedCount(effect->numParams, Vst::kMaxParameters);
            for (Vst::Int32 i = 0; i < parameters; ++i)
                message->AddFloat(std::to_string(i), effect->getParameter(effect, i));
            if (!DPath::MessageToPath(mStateFile, message)) throw std::runtime_error("no path");
        }
    } catch (...) {
        Log("DVSTEffectBay::SaveState exception caught saving VST preset to %s\n",
            mStateFile.c_str());
    }
}

// Called from Start while the plug-in is still switched off. With a missing or empty file nothing
// is sent, and the plug-in keeps the settings it opened with.
void DVstHostBay::RestoreState(Vst::AEffect* effect) {
    if (!DPath::IsFile(mStateFile) || DPath::FileSize(mStateFile) < 1) return;
    try {
        if (IsChunkPlugin(effect)) {
            std::ifstream in(mStateFile, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            // A chunk is sent whole or not at all: if 4000 bytes of a 4096-byte file were read,
            // the sizes differ and the plug-in does not see the partial data.
            if (!in.bad() && Vst::IntPtr(bytes.size()) == DPath::FileSize(mStateFile))
                dispatch(effect, Vst::effSetChunk, 1, Vst::IntPtr(bytes.size()), bytes.data());
        } else {
            DMessagePtr message = DPath::MessageFromPath(mStateFile);
            const Vst::Int32 parameters = Vst::cappedCount(effect->numParams, Vst::kMaxParameters);
            for (Vst::Int32 i = 0; message && i < parameters; ++i) {
                float value = 0.0f;
                // A parameter missing from the file keeps its present value. If the file holds "0"
                // to "4" and the plug-in has six parameters, number 5 is left alone.
                if (message->FindFloatItem(std::to_string(i), value))
                    effect->setParameter(effect, i, value);
            }
        }
    } catch (...) {
        Log("DVSTEffectBay::EffectInit exception caught loading VST preset from %s\n",
            mStateFile.c_str());
    }
}

// Rate, block size and settings go in before effMainsChanged switches processing on, so the first
// block runs with them in place. Open calls this before publishing the plug-in and EffectInit
// calls it for one already loaded.
void DVstHostBay::Start(Vst::AEffect* effect) {
    dispatch(effect, Vst::effSetSampleRate, 0, 0, nullptr, mRate.load());
    dispatch(effect, Vst::effSetBlockSize, 0, Vst::IntPtr(mMaxBlock.load()));
    RestoreState(effect);
    dispatch(effect, Vst::effMainsChanged, 0, 1);
}

void DVstHostBay::EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr) {
    // Stored even when no plug-in is loaded: Open hands these values to a plug-in chosen later,
    // and HostCallback answers from them.
    mMaxBlock.store(maxFrames);
    mRate.store(samplingRate);
    Vst::AEffect* effect = Effect();
    if (!effect) {
        // Nothing to run: the amp stays off until a plug-in is chosen, switched from the
        // application looper.
        PostToRunningApplication(MakeRunFunctionMessage(this, &DVstHostBay::SwitchOffJob, nullptr));
        return;
    }
    Log("DVSTEffectBay::EffectInit\n");
    Start(effect);
    auto started = DMessage::Make(kCommandMessage);
    started->AddString("CommandValue", Name());
    PostToRunningApplication(started);
}

// Called inside a build, with the gate held. An application that is not running would handle
// the message at once on this thread, and a switch-off there waits on this same gate for ever;
// it is not running anyway (starting up or tearing down), so the message goes nowhere.
void DVstHostBay::PostToRunningApplication(DMessagePtr message) {
    // The root, its application node and that node's looper may each be missing, and then the
    // message is dropped.
    DLooperBay* root = LooperBay();
    DNode* application = root ? root->ApplicationNode() : nullptr;
    DLooper* looper = application ? application->Looper() : nullptr;
    if (looper) looper->EnqueueOnly(application, std::move(message));
}

// The settings are saved while the plug-in is still switched on; effMainsChanged with 0 comes
// after.
void DVstHostBay::EffectRelease(DMessagePtr) {
    if (Vst::AEffect* effect = Effect()) {
        SaveState();
        dispatch(effect, Vst::effMainsChanged, 0, 0);
    }
}

// Suspending and resuming is how a VST 2 plug-in is told that the stream was interrupted. Settings
// are not reloaded, so they stay as the user has them.
void DVstHostBay::EffectReset() {
    if (Vst::AEffect* effect = Effect()) {
        dispatch(effect, Vst::effMainsChanged, 0, 0);
        dispatch(effect, Vst::effMainsChanged, 0, 1);
    }
}

// The block size changes while the plug-in is suspended, and processing resumes afterwards.
// mMaxBlock keeps the maximum from EffectInit.
void DVstHostBay::EffectSetFrameCount(uint32_t frames) {
    if (Vst::AEffect* effect = Effect()) {
        dispatch(effect, Vst::effMainsChanged, 0, 0);
        dispatch(effect, Vst::effSetBlockSize, 0, Vst::IntPtr(frames));
        dispatch(effect, Vst::effMainsChanged, 0, 1);
    }
}

void DVstHostBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                                TDSP::TBuffer* const*, int32_t, int32_t, uint32_t frames, int32_t) {
    // Read once for the whole block. A second read could give a different plug-in or null, while
    // this one stays alive because unloading waits for the gate.
    Plugin* plugin = mPlugin.load(std::memory_order_acquire);
    if (!plugin) {
        // With no plug-in loaded, both channels pass through unchanged.
        for (int c = 0; c < 2; ++c) outputs[c]->Copy(inputs[c]->Data(), frames);
        return;
    }
    float* in[2] = {inputs[0]->Data(), inputs[1]->Data()};
    float* out[2] = {outputs[0]->Data(), outputs[1]->Data()};
    plugin->effect->processReplacing(plugin->effect, in, out, Vst::Int32(frames));
    // One sample that is not a number would leave every effect after the amp ringing with it.
    bool nonFinite = false;
    // A mono plug-in has filled just the first buffer, so the second is not scanned; it is
    // overwritten below.
    for (int c = 0; c < (plugin->monoOutput ? 1 : 2); ++c) {
        float* samples = out[c];
        for (uint32_t i = 0; i < frames; ++i) {
            if (!std::isfinite(samples[i])) {
                samples[i] = 0.0f;
                nonFinite = true;
            }
        }
    }
    // The exchange lets one block per loaded plug-in through: if ten blocks in a row hold bad
    // samples, the first posts and the other nine find the flag set. Writing the log is left to
    // another call, since this runs on the audio thread.
    if (nonFinite && !mNonFiniteSeen.exchange(true)) mNonFiniteCall.Post();
    // A mono amp drives both sides.
    if (plugin->monoOutput) outputs[1]->Copy(out[0], frames);
}

void DVstHostBay::NoteNonFinite(DMessagePtr) {
    Log("DVSTEffectBay: the amp plug-in put out samples that are not finite numbers; they are "
        "played as silence\n");
}

// ---- The amp menu

namespace {

// Without a store (a test, a tool) nothing is remembered.
void SaveVstHostPreference(const DString& key, const DString& value) {
    DPreferences* preferences = DPreferences::Get();
    if (!preferences) return;
    auto message = DMessage::Make(kRestoreStateMessage);
    message->AddString(key, value);
    preferences->Save(message);
}

}  // namespace

// The menu node's path is the key. An empty amp, as Open passes after a failure, overwrites the
// stored choice.
void DVstHostBay::SaveAmpPreference(const DString& amp) {
    SaveVstHostPreference(mPluginNode->Path(), amp);
}

// Rebuilds the menu in three steps: scan the folders, show the names with the verdicts known so
// far, then start a thread for the files that have none. The constructor and the refresh entry
// both come through here.
void DVstHostBay::FindVstPlugins() {
    Log("DVSTEffectBay::FindVstPlugins\n");
    DPreferences* preferences = DPreferences::Get();
    DMessagePtr stored = preferences ? preferences->GetMessage() : nullptr;
    DString preference;
    // Kept apart from the text itself, because a stored preference is used even if empty, whereas
    // a missing one leads to the default folders.
    const bool hasPreference = stored && stored->FindString(kFolderPreference, preference);
    const char* home = std::getenv("HOME");
    const DString folder =
        VstAmpList::PluginFolder(hasPreference ? &preference : nullptr, home ? home : "");
    DMessagePtr ampList;
    const DString ampListPath = DPath::ResourcesPath() + "vstamps.dat";
    if (DPath::IsFile(ampListPath)) {
        Log("Loading vstamps.dat\n");
        ampList = DPath::MessageFromPath(ampListPath);
    }
    DStringList files, names;
    const DStringList ownFolders = VstAmpList::OwnPluginFolders(DPath::ApplicationPath());
    VstAmpList::Scan(folder, ownFolders, ampList.get(), files, names);
    // The folder is remembered when it gave plug-ins of its own; ours are listed anyway.
    const bool folderGaveFiles = std::any_of(files.begin(), files.end(), [&](const DString& file) {
        return file.compare(0, folder.size(), folder) == 0;
    });
    if (folderGaveFiles) SaveVstHostPreference(kFolderPreference, folder);
    // The old check thread must be gone before the lists change. It is waited for without mAmpLock
    // held, since that thread takes the lock in ShowVerdicts and would block for good.
    StopChecks();
    {
        std::lock_guard<std::mutex> lock(mAmpLock);
        mPluginFolder = folder;
        mPluginFiles = files;
        mListedNames = names;
    }
    ShowVerdicts();
    // Files never checked (or changed since) are checked off this thread; the menu shows them as
    // usable until a check says otherwise.
    if (!mChecks->CanCheck()) return;
    DStringList unchecked;
    for (const DString& file : files) {
        DVstPluginChecks::Verdict verdict;
        if (!mChecks->Known(file, verdict)) unchecked.push_back(file);
    }
    if (unchecked.empty()) return;
    std::lock_guard<std::mutex> lock(mCheckLock);
    // The thread reads this list without a lock, so it is written while no check thread is
    // running.
    mFilesToCheck = unchecked;
    // StopChecks leaves the flag set; it must be cleared before the new thread starts, or that
    // thread would return at once.
    mStopChecks.store(false);
    try {
        mCheckThread = std::make_unique<DThread>("vstcheck thread", &CheckThread, this);
        mCheckThread->SetPriority(1);
        mCheckThread->Resume();
    } catch (...) {
        // Nothing else is undone: the menu is already shown, and its unchecked files simply stay
        // unmarked. LoadVstPlugin still checks a file when it is chosen.
        Log("DVSTEffectBay: could not start the plug-in checks\n");
        mCheckThread.reset();
    }
}

// Must not take mCheckLock, since StopChecks holds it while waiting for this thread. The stop flag
// is read between files and also passed into the check. A stopped run leaves the menu alone,
// because its list is about to be replaced or the bay is going away.
void DVstHostBay::CheckThread(void* argument) {
    auto* bay = static_cast<DVstHostBay*>(argument);
    for (const DString& file : bay->mFilesToCheck) {
        if (bay->mStopChecks.load()) return;
        bay->mChecks->Check(file, &bay->mStopChecks);
    }
    if (!bay->mStopChecks.load()) bay->ShowVerdicts();
}

// Returns once the thread has ended, and does nothing when there is none. Holding the lock across
// the wait keeps two callers from reaping the same thread.
void DVstHostBay::StopChecks() {
    std::lock_guard<std::mutex> lock(mCheckLock);
    if (!mCheckThread) return;
    mStopChecks.store(true);
    mCheckThread->Wait(INT64_MAX);
    mCheckThread.reset();
}

// Unlike StopChecks, this leaves the flag unset, so the remaining files are checked and the menu
// is updated before it returns. A StopChecks on another thread waits behind it for the lock.
void DVstHostBay::WaitForPluginChecks() {
    std::lock_guard<std::mutex> lock(mCheckLock);
    if (!mCheckThread) return;
    mCheckThread->Wait(INT64_MAX);
    mCheckThread.reset();
}

// The running thread uses the old object, so it is stopped before that object is destroyed. The
// menu is not rescanned here.
void DVstHostBay::SetPluginChecks(std::unique_ptr<DVstPluginChecks> checks) {
    StopChecks();
    mChecks = std::move(checks);
}

void DVstHostBay::ShowVerdicts() {
    DStringList names;
    {
        std::lock_guard<std::mutex> lock(mAmpLock);
        // Marks are added to a fresh copy of the unmarked names. Starting from mAmpNames would add
        // a second mark on the next call.
        names = mListedNames;
        // The named files come first, one name each; the special entries follow.
        for (size_t i = 0; i < mPluginFiles.size() && i + 3 < names.size(); ++i) {
            DVstPluginChecks::Verdict verdict;
            if (mChecks->Known(mPluginFiles[i], verdict) && !verdict.usable)
                names[i] += kUnusableMark;
        }
        mAmpNames = names;
    }
    // Called with mAmpLock released, so whatever the change sets off can read the amp list without
    // blocking on this thread.
    mPluginNode->SetChoices(names);
}

// Maps file paths to reasons. A file without a verdict yet is left out, just as the menu leaves it
// unmarked.
std::map<DString, DString> DVstHostBay::UnusablePlugins() const {
    std::map<DString, DString> unusable;
    std::lock_guard<std::mutex> lock(mAmpLock);
    for (const DString& file : mPluginFiles) {
        DVstPluginChecks::Verdict verdict;
        if (mChecks->Known(file, verdict) && !verdict.usable) unusable[file] = verdict.reason;
    }
    return unusable;
}

// This and the getters below return copies made under mAmpLock, because other threads may replace
// the values at the same time.
DString DVstHostBay::LoadError() const {
    std::lock_guard<std::mutex> lock(mAmpLock);
    return mLoadError;
}

// Takes mAmpLock, which is not recursive, so a caller must not hold it already.
void DVstHostBay::SetLoadError(const DString& error) {
    std::lock_guard<std::mutex> lock(mAmpLock);
    mLoadError = error;
}

DString DVstHostBay::CurrentAmp() const {
    std::lock_guard<std::mutex> lock(mAmpLock);
    return mCurrentAmp;
}

DString DVstHostBay::PluginFolder() const {
    std::lock_guard<std::mutex> lock(mAmpLock);
    return mPluginFolder;
}

DStringList DVstHostBay::PluginFiles() const {
    std::lock_guard<std::mutex> lock(mAmpLock);
    return mPluginFiles;
}

DStringList DVstHostBay::AmpNames() const {
    std::lock_guard<std::mutex> lock(mAmpLock);
    return mAmpNames;
}

// Runs the member at once on the calling thread when the graph is not running or has no
// application; otherwise it posts the call. A caller therefore cannot assume that the work is
// done, or still pending, when this returns.
void DVstHostBay::RunOnApplication(void (DVstHostBay::*member)(DMessagePtr), DMessagePtr argument,
                                   const DString& status) {
    DLooperBay* root = LooperBay();
    DNode* application = root ? root->ApplicationNode() : nullptr;
    if (!root || !root->IsRunning() || !application) {
        (this->*member)(argument);
        return;
    }
    DMessagePtr message = MakeRunFunctionMessage(this, member, std::move(argument));
    if (!status.empty()) message->AddString("status", status);
    PostMessage(application, message);
}

void DVstHostBay::Notify(DMessagePtr message) {
    DEffectBay::Notify(message);
    if (!message || !message->HasItem(mPluginNode->Path())) return;
    // The graph's looper, drained by the audio thread: the choice only changes hands here. A
    // choice beyond the ring's room is dropped; the menu keeps showing it.
    if (mChoices.Push(message)) mChoiceCall.Post();
}

// Empties the queue, since several choices may have been pushed by the time this runs. They are
// handled in the order they were made.
void DVstHostBay::HandleChoices(DMessagePtr) {
    DMessagePtr message;
    while (mChoices.Pop(message)) {
        HandleChoice(message);
        message.reset();
    }
}

void DVstHostBay::HandleChoice(const DMessagePtr& message) {
    DString value;
    if (!message->FindString(mPluginNode->Path(), value)) return;
    if (value == VstAmpList::kGetMoreAmps) {
        DLooperBay* root = LooperBay();
        if (DNode* application = root ? root->ApplicationNode() : nullptr)
            PostMessage(application, kGetMoreAmpsCommand);
        // This entry is an action and not an amp, so the menu goes back to the loaded one. If that
        // comes round as a choice, it equals mCurrentAmp and is ignored further down.
        mPluginNode->SetValue(CurrentAmp());
        return;
    }
    if (value == VstAmpList::kRefreshList || value == VstAmpList::kSetPluginPath) {
        SetOff(true);
        {
            std::lock_guard<std::mutex> lock(mAmpLock);
            // Forgetting the name lets the user pick the same amp after the rescan; otherwise the
            // comparison with mCurrentAmp below would ignore it.
            mCurrentAmp.clear();
        }
        if (value == VstAmpList::kRefreshList) {
            FindVstPlugins();
        } else {
            ChoosePluginFolder(nullptr);
        }
        return;
    }
    std::vector<std::pair<DString, DString>> loads;  // file, amp name
    DString previous;
    {
        std::lock_guard<std::mutex> lock(mAmpLock);
        if (value == mCurrentAmp) return;
        previous = mCurrentAmp;
        // Names are compared with their marks, as the menu shows them. With more than 400 files,
        // indexes 400 to 402 pair files with the special entries, but those values have returned
        // above and cannot match here.
        for (size_t i = 0; i < mPluginFiles.size() && i < mAmpNames.size(); ++i)
            if (mAmpNames[i] == value) loads.emplace_back(mPluginFiles[i], mAmpNames[i]);
        // Set before the load has run, so the same choice arriving again in the meantime is
        // ignored. LoadChosenPlugin takes it back if the load fails.
        if (!loads.empty()) mCurrentAmp = value;
    }
    // One load per matching file, in file order: the last one loaded is the one that runs.
    for (const auto& [file, name] : loads) {
        // The amp stays off while the load is pending; LoadChosenPlugin switches it on again when
        // there is a plug-in to run.
        SetOff(true);
        auto chosen = DMessage::Make(0);
        chosen->AddString("plugin", file);
        chosen->AddString("previous", previous);
        RunOnApplication(&DVstHostBay::LoadChosenPlugin, chosen, "Loading AMP plugin: " + name);
    }
    // Sent even when no file matched the value, and possibly before a posted load has run.
    auto changed = DMessage::Make(kValueMessage);
    changed->AddString(Path(), "fxchanged");
    SendToTargets(changed);
}

// Ends in one of three states: the new amp on, the earlier amp back on with its name in the menu,
// or no amp, still off. The middle one occurs when LoadVstPlugin refused the file before unloading
// anything.
void DVstHostBay::LoadChosenPlugin(DMessagePtr message) {
    DString path;
    if (!message || !message->FindString("plugin", path)) return;
    // The old plug-in's settings are kept here rather than in Notify, which may run on the audio
    // thread.
    SaveState();
    if (LoadVstPlugin(path)) {
        SetOff(false);
        return;
    }
    ShowMessage(nullptr, "Amp Cannot Be Used",
                DPath::LeafName(path) + " cannot be used: " + LoadError() + ".");
    // A file the checks refused never replaced the amp that was loaded: it plays on. With none
    // loaded, choosing the same entry again tries again.
    if (!mPlugin.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(mAmpLock);
        mCurrentAmp.clear();
        return;
    }
    DString previous;
    message->FindString("previous", previous);
    {
        std::lock_guard<std::mutex> lock(mAmpLock);
        mCurrentAmp = previous;
    }
    // mCurrentAmp is put back first. If this change returns as a choice it then equals
    // mCurrentAmp, and HandleChoice does not load the amp a second time.
    mPluginNode->SetValue(previous);
    SetOff(false);
}

// Asks until the user gives up or picks an existing folder that is not too near the root. Giving
// up returns with the amp off and the menu list as it was, since HandleChoice has already switched
// it off.
void DVstHostBay::ChoosePluginFolder(DMessagePtr) {
    for (;;) {
        DString start = PluginFolder();
        if (start.empty()) start = DPath::ProgramFilesPath();
        DString chosen;
        if (!mFolderBrowser || !mFolderBrowser(nullptr, "Select Plugin Path", start, chosen))
            return;
        if (!VstAmpList::FolderIsSane(chosen)) {
            ShowMessage(nullptr, "Possible Selection Error",
                        "This appears to be a root level directory, please select a sub-directory");
            continue;
        }
        if (!DPath::IsFolder(chosen)) continue;
        // Saved before the refresh is sent, because FindVstPlugins takes the folder from the
        // preferences and is not handed it directly.
        SaveVstHostPreference(kFolderPreference, chosen);
        auto refresh = DMessage::Make(kValueMessage);
        refresh->AddString(mPluginNode->Path(), VstAmpList::kRefreshList);
        // With a looper the refresh is queued and handled later; without one, Notify is called
        // directly so that the choice is not lost.
        if (Looper()) {
            PostMessage(this, refresh);
        } else {
            Notify(refresh);
        }
        return;
    }
}

void DVstHostBay::ShowMessage(DNode* parent, const DString& title, const DString& text) {
    if (mMessageBox) {
        mMessageBox(parent, title, text);
    } else {
        Log("%s: %s\n", title.c_str(), text.c_str());
    }
}

// Decides under mEditorLock, which UnloadVstPlugin also takes, so the plug-in cannot go away
// during the decision. The message is shown after the lock is released: a box waiting for the user
// would otherwise hold up closing and unloading.
void DVstHostBay::Display(DNode* parentWindow) {
    DString title, text;
    {
        std::lock_guard<std::mutex> lock(mEditorLock);
        Plugin* plugin = mPlugin.load(std::memory_order_acquire);
        if (!plugin) {
            title = "No Amp Selected";
            text = "Please select an amp from the popup menu first.";
        } else if (!(plugin->effect->flags & Vst::effFlagsHasEditor)) {
            title = "No Editor";
            text = "This plugin does not have an editor.  Please select a different plugin.";
        } else if (mEditorWindow.load() != 0 && mEditorModal) {
            mEditorModal->raise();
            return;
        } else if (mEditorThread && !mEditorEnded.load()) {
            return;  // still opening
        } else {
            Log("DVSTEffectBay::Display\n");
            // An amp that is switched off opens no editor, and no message is shown for it.
            if (IsOff()) return;
            StopEditor();  // reaps the thread of the last opening
            mEditorParent = parentWindow;
            mEditorModal = std::make_unique<XcbView::ModalWindow>();
            // The window object and this flag are set before the thread runs. The thread reads the
            // one at its start and sets the other at its end, so a later store here could wipe out
            // its final true.
            mEditorEnded.store(false);
            try {
                mEditorThread = std::make_unique<DThread>("vstedit thread", &EditorThread, this);
                mEditorThread->Resume();
            } catch (...) {
                Log("DVSTEffectBay::Display could not start the editor thread\n");
                mEditorThread.reset();
                mEditorModal.reset();
                mEditorParent = nullptr;
                // Puts the fields back to "no editor", so the next Display can try again.
                mEditorEnded.store(true);
            }
            return;
        }
    }
    ShowMessage(parentWindow, title, text);
}

void DVstHostBay::CloseEditor() {
    std::lock_guard<std::mutex> lock(mEditorLock);
    StopEditor();
}

// The caller holds mEditorLock. Ending the window lets the thread leave its event loop, and the
// window object is freed after the wait, as the thread uses it until then.
void DVstHostBay::StopEditor() {
    if (!mEditorThread) return;
    if (mEditorModal) mEditorModal->end(0);
    // A thread waiting for itself would never finish. The editor thread must not take mEditorLock
    // either, since this wait happens with it held.
    if (!mEditorThread->IsCurrent()) mEditorThread->Wait(INT64_MAX);
    mEditorThread.reset();
    mEditorModal.reset();
    mEditorParent = nullptr;
}

DVstHostBay::EditorStatus DVstHostBay::Editor() const {
    std::lock_guard<std::mutex> lock(mEditorLock);
    EditorStatus status;
    // A thread object alone does not mean a running editor: after the user closes the window it
    // stays until StopEditor reaps it, with mEditorEnded set.
    status.running = mEditorThread && !mEditorEnded.load();
    status.window = mEditorWindow.load();
    if (mEditorModal) {
        const XcbView::ModalWindow::Size size = mEditorModal->clientSize();
        status.width = size.width;
        status.height = size.height;
        status.shown = mEditorModal->mapped();
    }
    return status;
}

void DVstHostBay::EditorThread(void* argument) {
    auto* bay = static_cast<DVstHostBay*>(argument);
    // Both stay until this thread has ended: the plug-in because unloading waits for it, the
    // window because only StopEditor frees it, after the wait.
    Plugin* const plugin = bay->mPlugin.load(std::memory_order_acquire);
    XcbView::ModalWindow* const modal = bay->mEditorModal.get();
    // Gives the effect as long as the bay still has the plug-in this editor was opened for, and
    // null otherwise, so the handlers below send nothing to a different one.
    auto editor = [bay, plugin]() -> Vst::AEffect* {
        return plugin && bay->mPlugin.load(std::memory_order_acquire) == plugin ? plugin->effect
                                                                                : nullptr;
    };
    // Keeps an exception from the plug-in from passing through the window's event loop and out of
    // the thread.
    auto send = [](Vst::AEffect* effect, Vst::Int32 opcode, void* ptr) {
        try {
            dispatch(effect, opcode, 0, 0, ptr);
        } catch (...) {
            Log("DVSTEffectBay editor: exception caught in opcode %d\n", opcode);
        }
    };
    XcbView::ModalWindow::Handlers handlers;
    handlers.init = [&](std::uint32_t window) {
        bay->mEditorWindow.store(window);
        XcbView::ModalWindow::Size size;
        if (Vst::AEffect* effect = editor()) {
            // VST takes the parent window as a pointer argument; under X11 that is the window's
            // number, widened to pointer size and cast.
            send(effect, Vst::effEditOpen, reinterpret_cast<void*>(std::uintptr_t(window)));
            Vst::ERect* rect = nullptr;
            send(effect, Vst::effEditGetRect, &rect);
            // The rectangle belongs to the plug-in and is asked for after the editor has been
            // opened. If none is given, the default size is returned; a smaller one is raised to
            // the minimum.
            if (rect) {
                size.width = std::max(kEditorMinimumSize, rect->right - rect->left);
                size.height = std::max(kEditorMinimumSize, rect->bottom - rect->top);
            }
        }
        return size;
    };
    handlers.timer = [&] {
        if (Vst::AEffect* effect = editor()) send(effect, Vst::effEditIdle, nullptr);
    };
    handlers.close = [&] {
        if (Vst::AEffect* effect = editor()) send(effect, Vst::effEditClose, nullptr);
        bay->mEditorWindow.store(0);
    };
    if (modal->run("Lutemill - VST Editor", kEditorMinimumSize, kEditorMinimumSize,
                   kEditorTickMilliseconds, handlers) < 0)
        Log("DVSTEffectBay editor window: %s\n", modal->error().c_str());
    // Cleared again for a run that ended without its close handler. The ended flag comes last,
    // because Display takes it as leave to reap this thread and open a new editor.
    bay->mEditorWindow.store(0);
    bay->mEditorEnded.store(true);
}

Vst::IntPtr DVstHostBay::HostCallback(Vst::AEffect* effect, Vst::Int32 opcode, Vst::Int32,
                                      Vst::IntPtr, void* ptr, float) {
    // The user field is filled in after effOpen, so earlier requests find no bay and get the fixed
    // answers: 44100 for the sample rate, 0 for the block size.
    auto* bay = effect ? static_cast<DVstHostBay*>(effect->user) : nullptr;
    switch (opcode) {
        case Vst::audioMasterVersion:
            return 2400;
        case Vst::audioMasterIdle:
            if (effect) dispatch(effect, Vst::effEditIdle);
            return 0;
        case Vst::audioMasterGetSampleRate:
            return bay ? Vst::IntPtr(bay->mRate.load()) : 44100;
        case Vst::audioMasterGetBlockSize:
            return bay ? Vst::IntPtr(bay->mMaxBlock.load()) : 0;
        case Vst::audioMasterGetVendorString:
            if (ptr) std::strcpy(static_cast<char*>(ptr), "Quillfen Labs");
            return 0;
        case Vst::audioMasterGetProductString:
            if (ptr) std::strcpy(static_cast<char*>(ptr), "Lutemill");
            return 0;
        case Vst::audioMasterGetVendorVersion:
            return 2600;
        case Vst::audioMasterCanDo:
            if (!ptr) return 0;
            // The match is on the exact text: "sizeWindow" gives -1, while "receiveVstTimeInfo" is
            // not in the list and gives 0.
            for (const char* text : kRefusedCapabilities)
                if (std::strcmp(text, static_cast<const char*>(ptr)) == 0) return -1;
            return 0;
        case Vst::audioMasterGetLanguage:
            return 1;
        case Vst::audioMasterEndEdit:
            // Saves when the plug-in reports the end of an edit. During Open the new plug-in is
            // not yet in mPlugin, so SaveState finds nothing, and a report sent while settings are
            // being restored does not overwrite the file.
            if (bay) bay->SaveState();
            return 0;
        default:
            return 0;
    }
}

}  // namespace quillfen
