// The WAV export of riffs: a folder per riff of loop files with "acid" chunks (one per layer,
// written by the riff's recorder) and the effect presets of the riff's chains. The user types a
// name in the export dialog; the export folder takes that name beside it.
//
// Every folder and file name made from a typed name or a title is reduced to a safe leaf name
// (no "/", no control characters, no leading dots), so that whatever the titles hold, the
// export stays inside the folder the user chose.

#include "app/DLarkspurApp.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "audio/riffs/DTakeExport.h"
#include "core/DLog.h"
#include "core/DPath.h"

namespace quillfen {

namespace {

// A folder, made when missing (one level); false when it is not there afterwards.
bool MakeFolder(const DString& folder) {
    return DPath::IsFolder(folder) || (DPath::CreateFolder(folder) && DPath::IsFolder(folder));
}

}  // namespace

DString DLarkspurApp::ExportTempoText(int64_t tempo) {
    DString text = DString(long(tempo)).Replace("000", "");
    return tempo < 100000 ? "0" + text : text;
}

DString DLarkspurApp::ExportRiffFolderName(DRiffBay& riff) {
    DString title = riff.Title();
    const DString name = riff.Name();
    if (!riff.IsTapeRiff() && name != title) title += name.Replace("riff", "");
    return SanitisedFileName(ExportTempoText(riff.Transport().Tempo()) + "bpm_" + title);
}

bool DLarkspurApp::ExportRiffToFolder(DRiffBay& riff, const DString& root, const DString& base) {
    const DString name = ExportRiffFolderName(riff);
    const DString folder = root + name + "/";
    const DString presets = DPath::WithTrailingSlash(DPath::ExportPath()) + base + "/";
    for (const DString& made : {folder, DPath::WithTrailingSlash(DPath::ExportPath()), presets}) {
        if (MakeFolder(made)) continue;
        mUser->Ask(kDialogInformation, "Export Riff Failed",
                   "Export was unable to create the directory: " + made + " ");
        return false;
    }
    riff.RecorderBay()->ExportLayerWave(folder, presets);
    if (auto* effects = dynamic_cast<DRiffLayerBay*>(riff.FindBay("rifffx")))
        effects->SaveEffectPreset(name, presets);
    Log("ExportRiffToFolder %s\n", folder.CStr());
    return true;
}

bool DLarkspurApp::AskExportRoot(const DString& title, DString& root, DString& base) {
    const DString typed = AskSaveFilePath(*mUser, title, ExportFolder(), "", "New Export Folder");
    if (typed.empty()) return false;
    const DString parent = DPath::WithTrailingSlash(DPath::ParentFolder(typed));
    SetExportFolder(parent);
    DString name = DPath::BaseName(typed);
    if (name.empty()) name = DPath::BaseName(SongArchivePath());
    if (name.empty()) name = SongName();
    base = SanitisedFileName(name);
    root = parent + base + "/";
    return true;
}

void DLarkspurApp::EndExportJob(const char* job) {
    auto ended = DMessage::Make(kJobEnded);
    ended->AddString("source", job);
    PostMessage(this, ended);
}

void DLarkspurApp::ExportCurrentRiffToWAV(DMessagePtr) {
    DString root, base;
    DRiffBay* riff = mSongPlayer ? mSongPlayer->CurrentRiff() : nullptr;
    if (!AskExportRoot("Export Current Riff", root, base) || !riff) {
        EndExportJob("ExportCurrentRiffToWAV");
        return;
    }
    // The song layers are exported only when something was recorded on them.
    if (!riff->IsTapeRiff() || riff->TapeLength() > 0) {
        if (MakeFolder(root)) {
            ExportRiffToFolder(*riff, root, base);
        } else {
            mUser->Ask(kDialogInformation, "Export Riff Failed",
                       "Export was unable to create the directory: " + root + " ");
        }
    }
    EndExportJob("ExportCurrentRiffToWAV");
}

void DLarkspurApp::ExportAllRiffsToWAV(DMessagePtr) {
    DString root, base;
    if (!AskExportRoot("Export All Riffs", root, base)) {
        EndExportJob("ExportAllRiffsToWAV");
        return;
    }
    if (!MakeFolder(root)) {
        mUser->Ask(kDialogInformation, "Export Riff Failed",
                   "Export was unable to create the directory: " + root + " ");
        EndExportJob("ExportAllRiffsToWAV");
        return;
    }
    DRiffBay* tape = mSongPlayer ? mSongPlayer->TapeRiff() : nullptr;
    if (tape && tape->TapeLength() > 0 && !ExportRiffToFolder(*tape, root, base)) {
        EndExportJob("ExportAllRiffsToWAV");
        return;
    }
    const std::vector<DRiffBay*> riffs =
        mSongPlayer ? mSongPlayer->Riffs() : std::vector<DRiffBay*>();
    for (DRiffBay* riff : riffs)
        if (riff != tape && !ExportRiffToFolder(*riff, root, base)) break;
    EndExportJob("ExportAllRiffsToWAV");
}

}  // namespace quillfen
