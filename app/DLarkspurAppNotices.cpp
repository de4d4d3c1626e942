// The application's value notices, input monitoring, user folders and skin choice.

#include <algorithm>
#include <cctype>
#include <future>
#include <system_error>
#include <utility>

#include "app/DLarkspurApp.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/effects/DEffectBay.h"
#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DDriverBay.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "net/DCollaborationTrackerClient.h"
#include "ui/dialogs/DAudioSetupDialog.h"
#include "ui/framework/DPanelResource.h"

namespace quillfen {

namespace {

// Text of the question SetInputMonitoring asks before it switches the monitor on. OK goes ahead,
// Help opens the manual topic, and another answer sets the monitor node back to off.
constexpr const char* kMonitoringQuestion =
    "Would you like to disable Hardware Monitoring? \n\nIf so, you will be able to use Lutemill "
    "effects and Amp plug-ins on the live input, but it will increase the latency. \n(If the "
    "latency is too high, the BufferSize may be adjusted in the AudioSetup.)";

// Looks up the string the notice carries under the node's path and hands it out in value. A null
// node simply does not match, so Notify can test its member nodes without checking each one first.
bool NoticeFor(const DMessage& notice, const DNode* node, DString& value) {
    return node && notice.FindString(node->Path(), value);
}

// True when the notice comes from the node or anything below it.
bool NoticeBelow(const DMessage& notice, const DNode* node) {
    if (!node) return false;
    const DString prefix = node->Path();
    // A notice can carry an inline item as well as its item list, so both are searched. One match
    // under the prefix is enough.
    if (notice.HasInline() && notice.InlineName().StartsWith(prefix)) return true;
    for (const auto& item : notice.Items())
        if (item.first.StartsWith(prefix)) return true;
    return false;
}

}  // namespace

// Routes a notice by the path it carries: the first matching branch handles it, so the order of
// the tests matters. Null notices are dropped, and so is everything that arrives once quitting has
// begun.
void DLarkspurApp::Notify(DMessagePtr notice) {
    if (!notice || mQuitting.load()) return;
    DString value;
    if (NoticeFor(*notice, About(), value)) About()->SetValue("Off");
    DCollaborationTrackerClient* tracker = TheTrackerClient();
    if (tracker->Parent() == this && NoticeFor(*notice, tracker->AuthenticatedNode(), value)) {
        // The riffs stamp their layers with the logged-in name.
        SetLoggedInUserName(value == "true" ? tracker->UserName() : DString());
        return;
    }
    // Tested ahead of mPublishingChoices, so a change of the monitor is acted on even while
    // choices are being published.
    if (NoticeFor(*notice, mInputMonitor, value)) {
        SetInputMonitoring(value);
    } else if (mPublishingChoices) {
        // While the choice lists are being filled, notices from the stereo, channel and device
        // nodes are not the user's selections. Passing them on would overwrite the saved
        // preferences and could rebuild the driver.
        return;
    } else if (NoticeFor(*notice, mStereo, value)) {
        // Without a driver nothing is saved either, so the stored InputStereo keeps its last
        // value.
        if (!mDriver) return;
        mDriver->SetInputStereo(value == "on");
        SavePreference("InputStereo", value);
        // The names and the index are asked from the driver after the stereo switch, so the list
        // shows the channels as they stand in the new mode. The choices must be set before one is
        // selected.
        mInChannel->SetChoices(mDriver->InputChannelNames());
        mInChannel->SelectIndex(mDriver->InputChannel());
    } else if (NoticeFor(*notice, mInChannel, value)) {
        // An index of -1, nothing selected, never reaches the driver and is stored as channel 0.
        const int32_t index = mInChannel->SelectedIndex();
        if (mDriver && index >= 0) mDriver->SetInputChannel(index);
        SavePreference("InputChannel", int64_t(std::max(index, 0)));
    } else if (NoticeFor(*notice, mOutChannel, value)) {
        SavePreference("OutputChannel", int64_t(std::max(mOutChannel->SelectedIndex(), 0)));
    } else if (NoticeFor(*notice, mInDevice, value)) {
        if (!value.empty()) SavePreference("InputDeviceName", value);
        // Only a name that differs from the installed one rebuilds the driver. It is recorded
        // before the rebuild, so a notice repeating the same name meanwhile does not start a
        // second one.
        if (value != mInstalledInDevice) {
            mInstalledInDevice = value;
            RemoveDriverBay();
            InstallDriverBay(true);
        }
    } else if (NoticeFor(*notice, mOutDevice, value)) {
        // A PortAudio device ("PA - " and its name) picks the PortAudio driver; any other name an
        // ASIO driver.
        const DString portAudio = DAudioSetupDialog::kPortAudioPrefix;
        // With the prefix "PA - ", the value "PA - Speakers" is stored as DriverModel "PA" and
        // DeviceName "Speakers". The name is saved without the prefix because the model already
        // tells the two kinds apart.
        if (value.StartsWith(portAudio)) {
            SavePreference("DriverModel", DString("PA"));
            SavePreference("DeviceName", DString(value.substr(portAudio.size())));
        } else if (!value.empty()) {
            // "Silence" is saved as the device name but leaves DriverModel alone, so the model
            // chosen before it is kept.
            if (value != "Silence") SavePreference("DriverModel", DString("ASIO"));
            SavePreference("DeviceName", value);
        }
        if (value != mInstalledOutDevice) {
            mInstalledOutDevice = value;
            RemoveDriverBay();
            InstallDriverBay(true);
        }
    } else if (NoticeBelow(*notice, mLiveLayer) || NoticeBelow(*notice, mAmp)) {
        // One changed value below the live layer or the amp stores the whole preset of both again.
        StoreInputPreset();
    }
}

// Gathers the values of the live layer and the amp in one message, keeps it in mInputPreset for
// the next switch-on, and writes it to disk. It needs both nodes and does nothing while one is
// absent.
void DLarkspurApp::StoreInputPreset() {
    if (!mLiveLayer || !mAmp) return;
    auto preset = DMessage::Make(kRestoreStateMessage);
    mLiveLayer->StoreValues(*preset);
    mAmp->StoreValues(*preset);
    // The lock covers the member and the file write together, so two callers cannot leave one
    // preset in memory and another on disk. The values were collected before it was taken, which
    // keeps StoreValues outside the lock.
    std::lock_guard<std::mutex> guard(mPresetLock);
    mInputPreset = preset;
    if (!DPath::MessageToPath(InputPresetPath(), preset))
        DTHROW("Unable to write the input preset " + InputPresetPath());
}

// Only ever switches on, and only from "off"; other values are ignored. It sets the node and
// leaves the work to the notice that follows, which Notify passes to SetInputMonitoring.
void DLarkspurApp::SwitchInputMonitorOn(const DString& value) {
    if (value == "on" && mInputMonitor->Value() == "off") mInputMonitor->SetValue("on");
}

void DLarkspurApp::SetInputMonitoring(const DString& value) {
    Log("InputMonitoring %s\n", value.CStr());
    // Without both nodes there is nothing to switch, and the preference is left as it was.
    if (!mLiveLayer || !mAmp) return;
    if (value == "on") {
        int64_t dontShow = 0;
        // The value stays 0 when the preference was never stored, so the question is asked by
        // default.
        Preferences()->FindInt64("DontShowHardware Monitoring", dontShow);
        const int answer = dontShow != 0 ? kAnswerOk
                                         : mUser->Ask(kDialogMonitoring, "Hardware Monitoring",
                                                      kMonitoringQuestion);
        if (answer == kAnswerHelp) {
            mUser->ShowHelpTopic("/Hardware_Monitoring");
            return;
        }
        if (answer != kAnswerOk) {
            // Comes back here as a notice and runs the off case.
            mInputMonitor->SetValue("off");
            return;
        }
        mLiveLayer->SetFxEditable(false);
        mLiveLayer->SetMute(false);
        mLiveLayer->Resume();
        // Enabled first: disabled control nodes refuse a restore.
        mLayerGain->SetEnabled(false);
        mLayerPan->SetEnabled(false);
        // Held here: the restore's own notices store a new preset in the member meanwhile.
        DMessagePtr held;
        {
            std::lock_guard<std::mutex> guard(mPresetLock);
            // Taking the preset out of the member means it is restored once. Another restore needs
            // a preset stored in between, which the off case below does.
            held = std::exchange(mInputPreset, nullptr);
        }
        if (held) {
            mLiveLayer->RestoreValues(*held);
            mAmp->RestoreValues(*held);
            mAmpWasOff = mAmp->IsOff();
        }
        if (!mAmpWasOff) mAmp->SetOff(false);
    } else {
        mAmpWasOff = mAmp->IsOff();
        if (!mAmpWasOff) mAmp->SetOff(true);
        StoreInputPreset();
        // Solo is cleared and the layer muted before it is suspended, so a layer switched off does
        // not keep the others silenced.
        mLiveLayer->SetSolo(false);
        mLiveLayer->SetFxEditable(false);
        mLiveLayer->SetMute(true);
        mLiveLayer->Suspend();
        mLayerGain->SetEnabled(true);
        mLayerPan->SetEnabled(true);
    }
    // Reached only when the switch was carried out. A refused question saves "off" through the
    // nested notice instead of "on".
    SavePreference("InputMonitor", value);
}

// ---------------------------------------------------------------------------------------------
// User folders

void DLarkspurApp::InitDefaultPaths() {
    // Fills the table that FolderPreference and SetFolderPreference fall back on, so it has to run
    // before either is used. A folder that cannot be created raises and leaves the keys after it
    // without an entry.
    SetDefaultPath("SongPath", DPath::SongsPath());
    SetDefaultPath("MixPath", DPath::MusicPath());
    SetDefaultPath("RexPath", DPath::DocumentsPath());
    SetDefaultPath("RiffPath", DPath::RiffsPath());
}

void DLarkspurApp::SetDefaultPath(const DString& key, const DString& folder) {
    mDefaultFolders[key] = folder;
    if (!DPath::Exists(folder) && !DPath::CreateFolder(folder))
        DTHROW("Unable to create default path: " + folder);
}

// An unknown key yields an empty string, and the lookup adds an empty entry for it to the map.
DString DLarkspurApp::DefaultPath(const DString& key) { return mDefaultFolders[key]; }

// Uses the stored folder only while it still exists. If it is gone, for example on a drive that is
// not attached, the default is returned, but the preference is not rewritten, so the folder counts
// again when it is back.
DString DLarkspurApp::FolderPreference(const DString& key) {
    DString folder;
    if (Preferences()->FindString(key, folder) && !folder.empty() && DPath::Exists(folder))
        return folder;
    return DefaultPath(key);
}

// Saves the default in place of an empty or missing folder, so a bad choice replaces the earlier
// preference with the default.
void DLarkspurApp::SetFolderPreference(const DString& key, const DString& folder) {
    SavePreference(key, !folder.empty() && DPath::Exists(folder) ? folder : DefaultPath(key));
}

DString DLarkspurApp::DocumentPath() {
    DString path = DPath::ProductDocumentsPath();
    if (!DPath::Exists(path) && !DPath::CreateFolder(path))
        DTHROW("Unable to create Lutemill DocumentPath!");
    return path;
}

DString DLarkspurApp::EffectPresetPath() {
    DString path = DPath::EffectPresetsPath();
    if (!DPath::Exists(path) && !DPath::CreateFolder(path))
        DTHROW("Unable to create Effect Preset Path!");
    return path;
}

DString DLarkspurApp::BackupPresetPath() {
    DString path = DPath::BackupPresetsPath();
    if (!DPath::Exists(path) && !DPath::CreateFolder(path))
        DTHROW("Unable to create Backup Preset Path!");
    return path;
}

// Goes through EffectPresetPath, so asking for this path may create the folder, or raise when that
// fails.
DString DLarkspurApp::InputPresetPath() { return EffectPresetPath() + kInputPresetFile; }

// ---------------------------------------------------------------------------------------------
// Skin folder

int DLarkspurApp::ChooseSkinWidth(std::vector<int> widths, int desktopWidth, int desktopHeight,
                                  bool& fits) {
    fits = false;
    // Widths of zero or less are removed first, so a result of 0 can only mean that there was no
    // usable width.
    widths.erase(std::remove_if(widths.begin(), widths.end(), [](int w) { return w <= 0; }),
                 widths.end());
    if (widths.empty()) return 0;
    std::sort(widths.begin(), widths.end(), std::greater<int>());
    const double usableHeight = double(desktopHeight - 40);
    // Takes the widest skin that fits, counting its height as 0.7 of its width. On a 1920 by 1080
    // desktop the usable height is 1040: width 1600 needs 1120 and is passed over, 1280 needs 896
    // and is chosen.
    for (int width : widths) {
        if (double(width) * 0.7 <= usableHeight && width <= desktopWidth) {
            fits = true;
            return width;
        }
    }
    // Nothing fits, so the narrowest is returned, last in the descending order, while fits stays
    // false for the caller to warn about.
    return widths.back();
}

// Returns the first refusal met, or an empty string when no panel was refused. The folder must end
// in a slash, as the names are appended directly.
DString DLarkspurApp::CheckSkinPanels(const DString& folder) {
    DStringList paths;
    for (const DString& name : SkinPanelNames()) paths.push_back(folder + name);
    // What is read here is kept for the main window's panels, which then read nothing again.
    for (const DString& refusal : ReadPanelsAhead(paths)) {
        if (!refusal.empty()) return refusal;
    }
    return DString();
}

DString DLarkspurApp::ChooseSkinPath() {
    DString folder = ChooseSkinFolder();
    if (folder.empty()) return folder;
    // Every panel is read once now, so a missing or damaged one is told at start-up, naming the
    // file, rather than met as an empty panel later.
    // The fonts load meanwhile: the window needs both, and neither waits on the other. Nothing
    // else draws text yet (the font list is not to be built on two threads at once).
    std::future<void> fonts;
    try {
        fonts = std::async(std::launch::async, [this] { LoadFonts(); });
    } catch (const std::system_error&) {
        // No thread for it: the window loads them.
    }
    const DString damaged = CheckSkinPanels(folder);
    // The font thread is waited for before a dialog can open, because the dialog draws text.
    if (fonts.valid()) fonts.wait();
    if (!damaged.empty()) {
        Log("Damaged Graphics Resources: %s\n", damaged.CStr());
        mUser->Ask(kDialogInformation, "Damaged Graphics Resources",
                   "Lutemill cannot read its graphics resources:\n" + damaged +
                       "\nPlease uninstall and re-install Lutemill to repair the situation.\n");
    }
    // The folder is returned even after a damage report, so start-up goes on with the panels that
    // could be read.
    return folder;
}

DString DLarkspurApp::ChooseSkinFolder() {
    const DString resources = DPath::ResourcesPath();
    int64_t forced = 0;
    // A positive WindowWidth preference overrides the fitting, provided its folder exists.
    if (Preferences()->FindInt64("WindowWidth", forced) && forced > 0) {
        const DString folder = resources + DString(long(forced)) + "/";
        if (DPath::Exists(folder)) return folder;
    }
    // Reached when no forced width applies. Writing 0 drops a width whose folder is gone, so the
    // next start does not try it again.
    SavePreference("WindowWidth", int64_t(0));
    DStringList entries;
    DPath::List(resources + "*", entries);
    std::vector<int> widths;
    for (const DString& entry : entries) {
        const DString leaf = DPath::LeafName(entry);
        size_t digits = 0;
        while (digits < leaf.size() && std::isdigit(static_cast<unsigned char>(leaf[digits])))
            ++digits;
        // Names without a leading digit are passed over. At most six digits are accepted, up to
        // 999999, which keeps std::stoi within the range of int.
        if (digits > 0 && digits < 7) widths.push_back(std::stoi(leaf.substr(0, digits)));
    }
    bool fits = false;
    const int width = ChooseSkinWidth(widths, mOptions.desktopWidth, mOptions.desktopHeight, fits);
    if (width == 0) {
        // The panels are not drawn from skins yet, so the program goes on without one; the user
        // still hears why the windows will look bare.
        mUser->Ask(kDialogInformation, "Missing Graphics Resources",
                   "Lutemill was unable to find it's graphics resources.\nPlease uninstall and "
                   "re-install Lutemill to repair the situation.\n");
        Log("Missing Graphics Resources\n");
        return DString();
    }
    if (!fits)
        mUser->Ask(kDialogInformation, "Screen Resolution Incompatible",
                   "Lutemill was unable to locate graphics that fit your screen resolution.\nThe "
                   "minimum recommended screen width is 1024.\nAdditional resolutions may be "
                   "available as a separate download.");
    return resources + DString(long(width)) + "/";
}

}  // namespace quillfen
