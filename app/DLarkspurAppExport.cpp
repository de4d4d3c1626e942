// The WAV export of riffs: a folder per riff of loop files with "acid" chunks (one per layer,
// written by the riff's recorder, and "drums_" + the folder's name for a riff with a drum part,
// rendered through the mix-down's driver) and the effect presets of the riff's chains. The user
// types a name in the export dialog; the export folder takes that name beside it.
//
// Every folder and file name made from a typed name or a title is reduced to a safe leaf name
// (no "/", no control characters, no leading dots), so that whatever the titles hold, the
// export stays inside the folder the user chose.

#include "app/DLarkspurApp.h"
#include "app/DLarkspurAppMixState.h"
#include "audio/backing/DDrummer.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/DReWireBay.h"
#include "audio/effects/DControlBay.h"
#include "audio/effects/DLimiterBay.h"
#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/graph/DDriverBay.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "audio/riffs/DTakeExport.h"
#include "audio/riffs/DWaveFile.h"
#include "core/DFileStream.h"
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

DLarkspurApp::ExportStep DLarkspurApp::ExportRiffToFolder(DRiffBay& riff, const DString& root,
                                                          const DString& base, const char* job) {
    const DString name = ExportRiffFolderName(riff);
    const DString folder = root + name + "/";
    const DString presets = DPath::WithTrailingSlash(DPath::ExportPath()) + base + "/";
    for (const DString& made : {folder, DPath::WithTrailingSlash(DPath::ExportPath()), presets}) {
        if (MakeFolder(made)) continue;
        mUser->Ask(kDialogInformation, "Export Riff Failed",
                   "Export was unable to create the directory: " + made + " ");
        return ExportStep::kFailed;
    }
    // A layer that cannot be written (a full disk, say) ends the export, told once: the riffs
    // after it would fail the same way. The files written before it stay as they are.
    std::vector<DString> failed;
    riff.RecorderBay()->ExportLayerWave(folder, presets, false, &failed);
    if (!failed.empty()) {
        mUser->Ask(kDialogInformation, "Export Riff Failed",
                   "Export was unable to write the file: " + failed.front() + " ");
        return ExportStep::kFailed;
    }
    if (auto* effects = dynamic_cast<DRiffLayerBay*>(riff.FindBay("rifffx")))
        effects->SaveEffectPreset(name, presets);
    Log("ExportRiffToFolder %s\n", folder.CStr());
    // The drums of a riff with a drum part are played, not copied: the drummer and the metronome
    // are rendered together into one more loop file beside the layers.
    DDrummerBay* drums = riff.DrummerBay();
    DMetronome* metronome = riff.Metronome();
    if (riff.IsTapeRiff() || !drums || drums->PartNode().Value().empty() ||
        !(drums->Drummer().IsOn() || (metronome && metronome->IsOn())))
        return ExportStep::kDone;
    return StartDrumRender(riff, folder + "drums_" + name + ".wav", job);
}

// The render plays the riff alone, once, from the song's start, with every other source of it
// silenced; its end comes back to FinishMixDown, which hands it to FinishDrumRender. The drum
// file is written beside its place and put there only once it is complete.
DLarkspurApp::ExportStep DLarkspurApp::StartDrumRender(DRiffBay& riff, const DString& file,
                                                       const char* job) {
    if (!mSongPlayer || !WaveOut() || !mDriver || mMixing.load()) return ExportStep::kDone;
    auto mix = std::make_shared<MixDownState>();
    mix->limiterWasOff = mLimiter && mLimiter->SwitchNode().Value() == "off";
    mix->savedMasterGain = mMasterGain ? mMasterGain->Value() : 1.0f;
    mix->output = file;
    mix->partial = DPath::PartialPathBeside(file);
    mix->stream = DFileStream::CreateNew(mix->partial, DFileStream::kWrite);
    if (!mix->stream) {
        mUser->Ask(kDialogInformation, "Export Riff Failed",
                   "Export was unable to create the file: " + file + " ");
        return ExportStep::kFailed;
    }
    DTransportNode& transport = riff.Transport();
    // The loop chunk carries whole beats a minute; the folder's name keeps the exact tempo.
    const float tempo = float(transport.Tempo() / 1000);
    const int32_t beats = int32_t(transport.LengthInBars() * transport.BeatsPerBar());
    mix->file = std::make_unique<DAcidizedWaveFile>(mix->stream.get(), mDriver->SampleRate(),
                                                    mFloatLayers ? 4 : 2, 2, tempo, false,
                                                    int16_t(60), beats, "LOOP");
    mix->exportedRiff = &riff;
    mix->exportTape = mSongPlayer->TapeRiff() != &riff ? mSongPlayer->TapeRiff() : nullptr;
    mix->exportJob = job;
    if (mix->exportTape) mix->exportTape->RecorderBay()->Suspend();
    riff.RecorderBay()->Suspend();
    if (DBay* rex = riff.MultiRexBay()) rex->Suspend();
    if (DBay* rewire = riff.ReWireBay()) rewire->Suspend();
    PushStatus("EXPORTING DRUMS...");
    Log("ExportRiffToFolder rendering %s\n", file.CStr());
    mMix = mix;
    mMixing.store(true);
    StartRender(RiffLoopLength(&riff), &riff);
    return ExportStep::kRendering;
}

// On the song loader, the render stopped and its file closed, before the graph is the audio
// device's again: the song plays its own playlist, the riff's sources sound again, and the
// export goes on with the next riff. A render that was cancelled or failed ends the export.
void DLarkspurApp::FinishDrumRender(const MixDownState& mix, bool cancelled) {
    mSongPlayer->SetSongLengthFromPlaylist(false);
    mSongPlayer->RemoveFirstEdit();
    if (mix.exportTape) mix.exportTape->RecorderBay()->Resume();
    DRiffBay& riff = *mix.exportedRiff;
    riff.RecorderBay()->Resume();
    if (DBay* rex = riff.MultiRexBay()) rex->Resume();
    if (DBay* rewire = riff.ReWireBay()) rewire->Resume();
    PopStatus();
    if (cancelled) mExportIndex.store(0);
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
        if (!MakeFolder(root)) {
            mUser->Ask(kDialogInformation, "Export Riff Failed",
                       "Export was unable to create the directory: " + root + " ");
        } else if (ExportRiffToFolder(*riff, root, base, "ExportCurrentRiffToWAV") ==
                   ExportStep::kRendering) {
            return;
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
    if (tape && tape->TapeLength() > 0 &&
        ExportRiffToFolder(*tape, root, base, "ExportAllRiffsToWAV") == ExportStep::kFailed) {
        EndExportJob("ExportAllRiffsToWAV");
        return;
    }
    if (!mSongPlayer || mSongPlayer->Riffs().empty()) {
        EndExportJob("ExportAllRiffsToWAV");
        return;
    }
    mExportRoot = root;
    mExportBase = base;
    mExportIndex.store(0);
    ExportRiffByIndex(nullptr);
}

void DLarkspurApp::ExportRiffByIndex(DMessagePtr) {
    const std::vector<DRiffBay*> riffs =
        mSongPlayer ? mSongPlayer->Riffs() : std::vector<DRiffBay*>();
    DRiffBay* tape = mSongPlayer ? mSongPlayer->TapeRiff() : nullptr;
    while (mExportIndex.load() < riffs.size()) {
        DRiffBay* riff = riffs[mExportIndex.load()];
        // Advanced first: a render's end continues with the riff after this one.
        mExportIndex.fetch_add(1);
        if (riff == tape) continue;
        const ExportStep step =
            ExportRiffToFolder(*riff, mExportRoot, mExportBase, "ExportRiffByIndex");
        if (step == ExportStep::kRendering) return;
        if (step == ExportStep::kFailed) break;
    }
    mExportIndex.store(0);
    EndExportJob("ExportRiffByIndex");
}

}  // namespace quillfen
