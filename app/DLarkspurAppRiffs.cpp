// Riffs on disk and in the song: riff names and folders, the cleaning of a riff's backing
// settings for this machine, the new-riff (with a dropped layer), copy-riff and delete-riff jobs,
// the riff file export (".lmf"), the import of the riffs of a song or riff archive, and the effect
// and backup presets.
//
// Threads: the jobs run on the song loader, one at a time; they hand riffs to the song player by
// its posting operations. Archives are imported through the archive layer: an archive with
// unsafe names, links or beyond its limits is refused before anything of it is unpacked.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/DLarkspurApp.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMultiRexBay.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DArchive.h"
#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DLog.h"
#include "core/DNodeLink.h"
#include "core/DPath.h"
#include "core/DSongArchive.h"
#include "platform/PlatformZip.h"

namespace quillfen {

namespace {

// Fixed name of the song-layers riff. It serves as node name, folder name and riff file name, and
// CheckBackingSettings recognises the riff by a path that ends in it.
constexpr const char* kTapeRiff = "TAPERIFF";
constexpr int32_t kImportedLayers = 24;
// Code of the message the app posts to itself when an export or import has ended; its "source"
// string tells which of them it was.
constexpr int64_t kJobEndedCode = 1297;
// Names a riff name may be probed with before NewRiffName gives up (a song has far fewer).
constexpr int kRiffNameProbes = 100000;

// Drum settings relative to a riff's path. They are removed as a set, so no ID or part of an
// absent drummer stays behind.
const char* const kDrumKeys[] = {".drumbay.Drummer", ".drumbay.DrummerID", ".drumbay.Part",
                                 ".drumbay.drummer.power"};

// Copies an entry's bytes to a new file in pieces; raises when either side fails, and then the
// file goes. The archive hands out no more than the entry's declared size (which the inspection
// counted), so an entry that inflates past it is refused before it can fill the disk.
void CopyEntryToFile(platform::ZipArchive& zip, int64_t index, const DString& path) {
    std::unique_ptr<DFileStream> out = DFileStream::Create(path, DFileStream::kWrite);
    if (!out) DTHROW("Cannot write " + path);
    try {
        std::vector<char> piece(1 << 20);
        uint64_t position = 0;
        for (;;) {
            const int64_t got = zip.ReadEntry(index, position, piece.data(), int64_t(piece.size()));
            // A negative count is a read failure and zero is the end of the entry; the two must
            // not be mixed up, or a damaged entry would pass as a complete, shorter file.
            if (got < 0)
                DTHROW("The archive " + DString(zip.Path()) +
                       " is damaged: " + DString(zip.LastError()));
            if (got == 0) break;
            if (out->Write(piece.data(), got) != got) DTHROW("Cannot write " + path);
            position += uint64_t(got);
        }
    } catch (...) {
        // The stream is closed before the delete, since some platforms refuse to remove an open
        // file. The exception then goes on to the caller.
        out.reset();
        DPath::Delete(path);
        throw;
    }
}

// Compares the last four characters without regard to case, so "solo.RIF" counts and a name
// shorter than four characters does not.
bool IsRiffEntry(const std::string& name) {
    return name.size() >= 4 && DString(name.substr(name.size() - 4)).ToLower() == ".rif";
}

bool Connected() {
    DRiffBridge* bridge = TheRiffBridge();
    return bridge && bridge->IsConnected();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names and backing settings

bool DLarkspurApp::NewRiffName(DString& name, bool clearFolder) {
    // A name is taken when a node of that name exists below ".app.lb.". Folders on disk are not
    // consulted.
    auto taken = [this](const DString& candidate) {
        DNode* node = nullptr;
        return FindNode(".app.lb." + candidate, node) && node;
    };
    // A given name is kept if it is free and otherwise varied until it is. The caller's string is
    // changed in place, also when the search gives up and returns false.
    if (!name.empty()) {
        for (int probe = 0; taken(name); ++probe) {
            if (probe >= kRiffNameProbes) return false;
            DStringList pieces;
            name.Tokenize('_', pieces);
            // A name without a second piece gets one: "intro" becomes "intro_A", which is then
            // probed in turn.
            if (pieces.size() < 2) {
                name += "_A";
                continue;
            }
            DString& second = pieces[1];
            const signed char last = static_cast<signed char>(second.back());
            // Steps the last letter of the second piece: "intro_A" becomes "intro_B". Past Z a
            // letter is added, so "intro_Z" becomes "intro_ZA" and then "intro_ZB". Later pieces
            // are joined back unchanged.
            if (last >= 'Z')
                second += "A";
            else
                second.back() = char(last + 1);
            DString joined;
            name = joined.Join(pieces, '_');
        }
    } else {
        // The lock guards mRiffCounter, so two callers cannot draw the same number. The counter
        // also moves past taken names: at 7 with "riff7" in use, the result is "riff8" and the
        // counter stands at 9.
        std::lock_guard<std::mutex> guard(mSongLock);
        for (int probe = 0;; ++probe) {
            if (probe >= kRiffNameProbes) return false;
            name = DString("riff") + DString(long(mRiffCounter++));
            DNode* node = nullptr;
            if (!FindNode(".app.lb." + name, node) || !node) break;
        }
    }
    const DString folder = RiffListPath() + name;
    // Leftovers of an earlier riff with this name would mix with the new riff's takes, so callers
    // that start afresh pass true. CopyRiff and the later riffs of an import group pass false and
    // keep what is there.
    if (clearFolder && DPath::Exists(folder)) DPath::Delete(folder);
    DPath::CreateFolder(folder);
    return true;
}

// Adjusts a riff's stored settings in place, before they are restored, so that they do not ask for
// a drum pack this machine lacks. riffPath must be the prefix the keys carry at that moment:
// callers pass the old path before RebaseKeys or the new one after it.
void DLarkspurApp::CheckBackingSettings(DMessage& settings, const DString& riffPath) {
    auto removeDrums = [&] {
        for (const char* key : kDrumKeys) settings.RemoveItem(riffPath + key);
    };
    // The song-layers riff loses its drum settings and gets no replacement for them.
    if (riffPath.EndsWith(kTapeRiff)) {
        removeDrums();
        return;
    }
    // Stays false when the settings name no drummer at all, so such a riff gets the "Demo" drummer
    // just like one whose pack is not found.
    bool available = false;
    DString drummer;
    if (settings.FindStringItem(riffPath + ".drumbay.Drummer", drummer)) {
        DString pack;
        available = DPath::FindDrumPack(drummer, pack);
    }
    DString part;
    if (settings.FindStringItem(riffPath + ".drumbay.Part", part)) {
        // "none" and "html>", in upper or lower case, are stored as an empty part. The old item is
        // removed first so that the key is not held twice.
        const DString lower = part.ToLower();
        if (lower == "none" || lower == "html>") {
            settings.RemoveItem(riffPath + ".drumbay.Part");
            settings.AddString(riffPath + ".drumbay.Part", "");
        }
    }
    if (available) return;
    // The old keys go first, DrummerID included, so that the replacement drummer is not paired
    // with the ID of the absent one.
    removeDrums();
    settings.AddString(riffPath + ".drumbay.Drummer", "Demo");
    settings.AddString(riffPath + ".drumbay.Part", "");
    settings.AddString(riffPath + ".drumbay.drummer.power", "off");
    // The ReWire and REX settings are reset only while the riff bridge is connected; without it
    // they stay as stored.
    if (!Connected()) return;
    auto replace = [&](const DString& key, const DString& value) {
        settings.RemoveItem(riffPath + key);
        settings.AddString(riffPath + key, value);
    };
    replace(".rewire.power", "off");
    for (int slot = 0; slot < 4; ++slot) replace(".fourrex.path" + DString(slot), "none");
    replace(".fourrex.power", "off");
}

// ---------------------------------------------------------------------------------------------
// Riff jobs

void DLarkspurApp::ClearBrickLoading(const DMessagePtr& message) {
    DNodeLinkPtr brick;
    if (!message || !message->FindItem("brickviewlink", brick) || !brick) return;
    auto clear = DMessage::Make(kCommandMessage);
    clear->AddString("CommandValue", "clearloading");
    brick->Post(*this, std::move(clear));
}

// Hands a layer dropped on the new-riff control to the new riff's recorder. Call it after the riff
// was posted to the song player, since the wait and the queue order below count on that.
void DLarkspurApp::PassOnDroppedLayer(DRiffBay& riff, const DMessage& drop) {
    DRiffRecorderBay* recorder = riff.RecorderBay();
    if (!recorder) return;
    // The song player adds the riff on its own looper; the pause gives it the time to, so the
    // layer's notices reach a riff that is in the song.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A copy: the drop's own message is still read here (its brick is answered after this), while
    // the recorder's worker reads the copy. Posted by the song player, it also queues behind the
    // riff's addition on that looper.
    auto add = std::make_shared<DMessage>(drop);
    // Only the copy gets the recorder's command code; the message the caller still holds keeps its
    // own.
    add->SetWhat(DRiffRecorderBay::kRecorderAddLayer);
    mSongPlayer->PostMessage(recorder, add);
}

// Creates a riff in one of two ways. With no current riff, or with the song layers current, it
// starts from the template archive or an empty riff; otherwise the new riff takes over the
// backing, transport and lead-in settings of the current one, but none of its layers.
void DLarkspurApp::NewRiff(DMessagePtr message) {
    PushStatus("CREATING NEW RIFF...");
    try {
        DString name;
        // On success the name's folder already exists and is empty. Without a song player there is
        // nothing to add the riff to, so the job ends here.
        if (!NewRiffName(name, true) || !mSongPlayer) {
            ClearBrickLoading(message);
            PopStatus();
            return;
        }
        const DString folder = RiffListPath() + name + "/";
        DRiffBay* current = mSongPlayer->CurrentRiff();
        const DString resourceTemplate = DPath::ResourcesPath() + "default.lmf";
        if (!current || current->IsTapeRiff()) {
            if (DPath::IsFile(resourceTemplate)) {
                // The import draws a name and folder of its own, so the folder just made for this
                // name would stay behind unused.
                DPath::Delete(folder);
                RemoteImportRiff(resourceTemplate);
            } else {
                DRiffBay* riff = MakeRiffBay(name, folder, false);
                mSongPlayer->PostRiffChange(riff, DMessage::Make(kRestoreValuesMessage));
                mSongPlayer->PostRiffMessage(riff);
            }
        } else {
            DRiffBay* riff = MakeRiffBay(name, folder, false);
            int64_t row = 0, column = 0;
            // The position is used only when both numbers are present; otherwise the riff is left
            // without one. SetListPosition takes the column first.
            if (message && message->FindInt64("row", row) && message->FindInt64("column", column))
                riff->SetListPosition(column, row);
            auto values = DMessage::Make(kRestoreValuesMessage);
            current->Transport().StoreValues(*values);
            for (DNode* part : std::initializer_list<DNode*>{
                     reinterpret_cast<DNode*>(current->Metronome()), current->MetronomeFx(),
                     reinterpret_cast<DNode*>(current->DrummerBay()), current->DrummerFx(),
                     reinterpret_cast<DNode*>(current->MultiRexBay()), current->FourRexFx(),
                     reinterpret_cast<DNode*>(current->ReWireBay()), current->ReWireFx()}) {
                if (part) part->StoreValues(*values);
            }
            // Checked while the keys still carry the current riff's path, hence before RebaseKeys.
            // Afterwards the path passed here would match no key.
            CheckBackingSettings(*values, current->Path());
            current->LeadInNode().StoreValues(*values);
            // Moves the collected keys from the current riff's path to that of the new one.
            // Without this the restore would address the riff the values were copied from.
            values->RebaseKeys(current->Path(), ".app.lb." + name);
            mSongPlayer->PostRiffChange(riff, values);
            // Comes after PostRiffChange, because the recorder can use the layer only once its
            // riff is in the song.
            if (message && message->HasItem("copylayer")) PassOnDroppedLayer(*riff, *message);
        }
        NodeChanged(Path());
    } catch (const DException& e) {
        // A failure is logged without a dialog, and the brick and the status line are still put
        // right below.
        e.Log();
    }
    ClearBrickLoading(message);
    PopStatus();
}

void DLarkspurApp::DeleteRiff(DMessagePtr message) {
    PushStatus("DELETING RIFF...");
    DRiffBay* riff = nullptr;
    // The riff named in the message goes first; without one the current riff is meant.
    if (!message || !message->FindRiffBay("riff", riff) || !riff)
        riff = mSongPlayer ? mSongPlayer->CurrentRiff() : nullptr;
    if (!riff) {
        PopStatus();
        return;
    }
    // The song layers are not deleted this way; the user is pointed to Delete All instead.
    if (riff->IsTapeRiff()) {
        mUser->Ask(kDialogInformation, "Cannot Delete SongLayers",
                   "Please use the Delete All button to clear the SongLayers.");
    } else if (mUser->Ask(kDialogYesNo, "Confirm Delete Riff",
                          "Are you sure you want to delete this riff?  It will be gone "
                          "forever...") == kAnswerYes) {
        // The song player carries out the removal, so the riff is not destroyed here while it may
        // be playing.
        mSongPlayer->SwitchRiffForClient(riff, -1);
    }
    NodeChanged(Path());
    PopStatus();
}

// Copies a riff by storing its values, moving their keys to a new name, and posting riff and
// values to the song player together. Every exit has to clear the brick and pop the status.
void DLarkspurApp::CopyRiff(DMessagePtr message) {
    PushStatus("COPYING RIFF...");
    DRiffBay* source = nullptr;
    if (!message || !message->FindRiffBay("riff", source) || !source)
        source = mSongPlayer ? mSongPlayer->CurrentRiff() : nullptr;
    if (!source) {
        ClearBrickLoading(message);
        PopStatus();
        return;
    }
    if (source->IsTapeRiff()) {
        ClearBrickLoading(message);
        PopStatus();
        mUser->Ask(kDialogInformation, "Cannot Duplicate SongLayers",
                   "Cannot duplicate the SongLayers. Please select a riff to duplicate.");
        return;
    }
    try {
        // Starting from the source's own name, which is taken, yields a related one: a copy of
        // "intro" becomes "intro_A".
        DString name = source->Name();
        if (!NewRiffName(name, false)) {
            ClearBrickLoading(message);
            PopStatus();
            return;
        }
        // The copy plays the same takes: they stay in the source's folder, which both share.
        DRiffBay* copy = MakeRiffBay(name, source->FolderPath(), false);
        auto values = DMessage::Make(kRestoreValuesMessage);
        source->StoreValues(*values);
        const DString path = source->Path();
        const DString title = mSongPlayer->UniqueRiffName(source->Title(), nullptr);
        copy->SetTitle(title);
        values->AddString(path + ".title", title);
        // The stored values hold the source's place in the list. Left in, they would put the copy
        // on the same spot; a new place is added only if the message gives both row and column.
        values->RemoveItem(path + ".listcolumn");
        values->RemoveItem(path + ".listrow");
        values->RemoveItem(path + ".listcolumnrow");
        int64_t row = 0, column = 0;
        if (message && message->FindInt64("row", row) && message->FindInt64("column", column)) {
            copy->SetListPosition(column, row);
            values->AddInt64(path + ".listcolumn", column);
            values->AddInt64(path + ".listrow", row);
        }
        // Must run before the keys are rebased, since it looks them up under the source's path.
        CheckBackingSettings(*values, path);
        values->RebaseKeys(path, ".app.lb." + name);
        // Riff and values travel in one message, so the song player never receives the copy
        // without its settings.
        auto add = DMessage::Make(DRiffSwitcher::kAddRiffReserve);
        add->AddRiffBay("riff", copy);
        add->AddMessage("riffmsg", values);
        mSongPlayer->PostMessage(mSongPlayer, add);
        NodeChanged(Path());
    } catch (const DException& e) {
        e.Log();
    }
    ClearBrickLoading(message);
    PopStatus();
}

void DLarkspurApp::DeleteLayer(DMessagePtr message) {
    DNode* node = nullptr;
    // A missing target, or one that is not a layer, gives null, and the job ends without a word to
    // the user.
    auto* layer =
        message && message->FindNode("target", node) ? dynamic_cast<DRiffLayerBay*>(node) : nullptr;
    if (!layer) return;
    if (layer->IsLocked()) {
        mUser->Ask(kDialogInformation, "Cannot Delete Layer",
                   "The layer you are trying to delete is locked.  You have to unlock this layer "
                   "first.\n");
        return;
    }
    // "Don't ask again." remembered: the answer is Delete.
    int64_t dontShow = 0;
    Preferences()->FindInt64("DontShowDeleteLayer", dontShow);
    const int answer =
        dontShow != 0 ? kAnswerOk
                      : mUser->Ask(kDialogMonitoring, "DeleteLayer",
                                   "Are you sure you want to delete this layer?  It will be gone "
                                   "forever!\n");
    // Both OK and Yes count as consent, as the remembered choice is expressed as OK.
    if (answer != kAnswerOk && answer != kAnswerYes) return;
    // The layer gets the original message on its own queue and does the deletion there, so it is
    // not removed in the middle of handling another message.
    layer->PostMessage(layer, message);
    NodeChanged(Path());
}

void DLarkspurApp::DuplicateLayer(DMessagePtr message) {
    DNode* target = nullptr;
    if (!message || !message->FindNode("target", target) || !target) return;
    // The target does the duplication itself when it handles the message; nothing has been copied
    // yet when this returns.
    target->PostMessage(target, message);
    NodeChanged(Path());
}

// ---------------------------------------------------------------------------------------------
// Riff file export and import

void DLarkspurApp::ExportRiffToLMF(DMessagePtr) {
    // Posted after a cancelled dialog and a reported failure too, so whoever waits for the job's
    // end is not left waiting.
    auto ended = [this] {
        auto message = DMessage::Make(int32_t(kJobEndedCode));
        message->AddString("source", "ExportRiffToLMF");
        PostMessage(this, message);
    };
    const DString chosen =
        AskSaveFilePath(*mUser, "Save a Riff", RiffFolder(), "*.lmf", "Riff files");
    // Read after the dialog has closed, so the riff exported is the one current when the user
    // answered.
    DRiffBay* riff = mSongPlayer ? mSongPlayer->CurrentRiff() : nullptr;
    if (chosen.empty() || !riff) {
        ended();
        return;
    }
    SetRiffFolder(DPath::ParentFolder(chosen));
    const DString folder = riff->FolderPath();
    const DString base = DPath::BaseName(chosen);
    // The riff file takes the base name of the chosen archive: saving as "solo.lmf" writes
    // "solo.rif" into the riff's folder. The song layers keep their fixed name, by which an import
    // can know them.
    const DString meta = folder + (riff->IsTapeRiff() ? DString(kTapeRiff) : base) + ".rif";
    try {
        auto save = DMessage::Make();
        save->AddRiffBay("riff", riff);
        save->AddString("path", meta);
        // Emptied before the save, as the loop below takes the list for the takes of this riff
        // alone.
        mSavedLayerFiles.clear();
        RemoteSaveRiffFile(save);
        // The takes the riff file names (takes made ahead for recording and those of deleted
        // layers stay out), then the riff file.
        DStringList files;
        for (const DString& take : mSavedLayerFiles) {
            const DString extension = DPath::Extension(take).ToLower();
            // A take goes in only if it lies in the riff's folder, exists, and has one of the
            // three take extensions in upper or lower case.
            if (take.StartsWith(folder) && DPath::IsFile(take) &&
                (extension == "psi" || extension == "psf" || extension == "wv"))
                files.push_back(take);
        }
        files.push_back(meta);
        const bool packed = PackFilesToArchive(files, folder, chosen);
        // Removed before the packing result is judged, so a failed export cleans up as well. For a
        // riff named "riff3", a chosen "solo" removes "solo.rif", while a chosen "riff3" leaves
        // "riff3.rif" in place.
        if (base != riff->Name()) DPath::Delete(meta);
        if (!packed) DTHROW("The riff file could not be written: " + chosen);
    } catch (const DException& e) {
        e.Log();
        mUser->Ask(kDialogInformation, "Unable to Save Riff", e.Text());
    }
    ended();
}

std::vector<DStringList> DLarkspurApp::GroupArchiveRiffs(const DString& path,
                                                         const DStringList& entries,
                                                         int& songLayersGroup) {
    return DSongArchive::GroupRiffs(path, entries, songLayersGroup);
}

void DLarkspurApp::ImportRiff(DMessagePtr message) {
    DString path;
    // Without a path no import starts, so no end message is posted either.
    if (message && message->FindString("path", path)) RemoteImportRiff(path);
}

// Imports an archive in stages: inspect it, check the declared sizes, group the entries by riff,
// unpack each group to a staging folder, and only then move the files and post the riffs. Failures
// are reported to the user here and do not reach the caller.
void DLarkspurApp::RemoteImportRiff(const DString& path) {
    PushStatus("IMPORTING...");
    try {
        DString why;
        // The inspection comes before the archive is opened for unpacking, and its reason goes
        // into the message the user sees.
        if (!InspectArchive(path, why)) DTHROW("Cannot import " + path + ": " + why);
        platform::ZipArchive zip;
        if (!zip.Open(DPath::ToNative(path), platform::ZipArchive::Mode::ReadOnly))
            DTHROW("Cannot import " + path);
        DStringList entries;
        for (int64_t i = 0; i < zip.EntryCount(); ++i) {
            platform::ZipArchive::EntryInfo info;
            if (zip.GetEntryInfo(i, info) && !info.isFolder) entries.push_back(info.name);
        }
        // Riff files are read whole: one larger than a song's own riff files may be is refused
        // before anything of the archive is taken in, by the size it declares and, after the copy,
        // by the size it has.
        for (int64_t i = 0; i < zip.EntryCount(); ++i) {
            platform::ZipArchive::EntryInfo info;
            if (zip.GetEntryInfo(i, info) && IsRiffEntry(info.name) &&
                int64_t(info.size) > DSongArchive::kMaxMetaFileBytes)
                DTHROW("Cannot import " + path + ": the riff " + DString(info.name) +
                       " is too large");
        }
        // Stays -1 when no group holds the song layers, and then matches no group index below.
        int songLayers = -1;
        const std::vector<DStringList> groups = GroupArchiveRiffs(path, entries, songLayers);
        for (size_t g = 0; g < groups.size(); ++g) {
            DString name;
            // The song layers always use the fixed name. Every other group draws a new one, which
            // also makes an empty folder for it.
            if (int(g) == songLayers) {
                name = kTapeRiff;
            } else if (!NewRiffName(name, true)) {
                DTHROW("Failed to get riff name from server");
            }
            const DString folder = RiffListPath() + name + "/";
            // Into a folder of its own first: the song-layers riff may be refused.
            const DString staging = CachePath() + "import/";
            // A failed import can leave files here, and each group uses the same staging folder,
            // so it is emptied before every one.
            DPath::Delete(staging);
            DPath::CreateFolder(staging);
            for (const DString& entry : groups[g]) {
                // File names only: an entry's archive folders are not made here.
                const DString leaf = DPath::LeafName(entry.Replace("\\", "/"));
                const int64_t index = zip.FindEntry(entry);
                // Entries that cannot be found again, or whose bare file name is not acceptable,
                // are skipped, and the rest of the group is still imported.
                if (index < 0 || !platform::IsSafeEntryName(leaf)) continue;
                CopyEntryToFile(zip, index, staging + leaf);
            }
            DStringList riffFiles;
            DPath::List(staging + "*.rif", riffFiles);
            bool folderPlaced = false;
            for (const DString& file : riffFiles) {
                // Measured on the unpacked file, before it is read whole into memory.
                if (DPath::FileSize(file) > DSongArchive::kMaxMetaFileBytes) {
                    DPath::Delete(staging);
                    DTHROW("Cannot import " + path + ": the riff " + DPath::LeafName(file) +
                           " is too large");
                }
                DMessagePtr meta = DPath::MessageFromPath(file);
                // Its content is in memory now, and it must not be moved into the riff folder
                // along with the takes.
                DPath::Delete(file);
                DString ignored;
                // A riff counts as the song layers by either form of the marker key in its file or
                // by its group, so a song-layers riff exported on its own is recognised too.
                const bool tape = meta->FindString(kTapeRiff, ignored) ||
                                  meta->FindString(DString(".") + kTapeRiff, ignored) ||
                                  int(g) == songLayers;
                if (tape) {
                    if (mSongPlayer && mSongPlayer->TapeRiff() &&
                        mUser->Ask(kDialogYesNo, "Replace Song Layers",
                                   "There can only be one SongLayers riff in the song.\nDo you "
                                   "want to replace it with the one being imported?\n") !=
                            kAnswerYes) {
                        // Declined: nothing of this riff was moved or posted, and its staged files
                        // go with the staging folder after the loop.
                        continue;
                    }
                    name = kTapeRiff;
                }
                // The staged files are moved once, for the first riff accepted, so a group whose
                // riffs are all declined leaves the riff folder untouched.
                if (!folderPlaced) {
                    DStringList staged;
                    DPath::List(staging + "*", staged);
                    DPath::CreateFolder(folder);
                    for (const DString& f : staged) DPath::Move(f, folder + DPath::LeafName(f));
                    folderPlaced = true;
                }
                const DString nodePath = ".app.lb." + name;
                meta->SetWhat(kRestoreValuesMessage);
                // Keys in a riff file begin with the name of that file: ".solo" from "solo.rif"
                // becomes ".app.lb.riff8" for a riff named "riff8". The check after it uses the
                // new path, as the keys have moved by then.
                meta->RebaseKeys("." + DPath::BaseName(file), nodePath);
                CheckBackingSettings(*meta, nodePath);
                DRiffBay* riff = MakeRiffBay(name, folder, tape);
                DString title;
                // The title is taken out of the settings, because restoring it would undo the
                // unique title set below. A riff without one is shown under its node name.
                if (meta->FindStringItem(nodePath + ".title", title))
                    meta->RemoveItem(nodePath + ".title");
                else
                    title = name;
                const DString shown =
                    tape ? DString("SongLayers") : mSongPlayer->UniqueRiffName(title, nullptr);
                riff->SetTitle(shown);
                PushStatus("LOADING RIFF : " + shown);
                mSongPlayer->PostRiffChange(riff, meta);
                PopStatus();
                // Another riff of the same group needs a node name of its own, varied from the
                // last one. The existing folder is kept, since it may hold the takes just placed.
                if (riffFiles.size() > 1 && !tape && !NewRiffName(name, false))
                    DTHROW("Failed to get riff name from server");
            }
            DPath::Delete(staging);
            // No riff was accepted, so the folder NewRiffName made is removed. The song-layers
            // folder is spared, as it may belong to the riff the user chose to keep.
            if (!folderPlaced && int(g) != songLayers) DPath::Delete(folder);
        }
        zip.Discard();
        NodeChanged(Path());
    } catch (const DException& e) {
        e.Log();
        mUser->Ask(kDialogInformation, "Unable to Import", e.Text());
    } catch (const std::exception& e) {
        // Other standard exceptions, such as a failed allocation, are caught here too, so the end
        // message and the status pop below still happen.
        Log("RemoteImportRiff %s: %s\n", path.CStr(), e.what());
        mUser->Ask(kDialogInformation, "Unable to Import",
                   "Cannot import " + path + ": " + DString(e.what()));
    }
    // Posted after success and failure alike; the source string sets it apart from the end of an
    // export.
    auto ended = DMessage::Make(int32_t(kJobEndedCode));
    ended->AddString("source", "RemoteImportRiff");
    PostMessage(this, ended);
    PopStatus();
}

// ---------------------------------------------------------------------------------------------
// REX slots

DMultiRexBay* DLarkspurApp::CurrentMultiRexBay() {
    DRiffBay* riff = mSongPlayer ? mSongPlayer->CurrentRiff() : nullptr;
    if (!riff) return nullptr;
    DNode* node = nullptr;
    return FindNode(riff->Path() + ".fourrex", node) ? dynamic_cast<DMultiRexBay*>(node) : nullptr;
}

void DLarkspurApp::ClearRexSlot(DMessagePtr message) {
    DMultiRexBay* bay = CurrentMultiRexBay();
    int32_t slot = 0;
    // A message without a slot raises even when there is no bay to clear.
    if (!message || !message->FindInt("slot", slot))
        DTHROW("DMessage doesn't contain the proper data.");
    if (bay) bay->ClearSlot(slot);
}

void DLarkspurApp::OpenRexSlot(DMessagePtr message) {
    PushStatus("LOADING REX...");
    DMultiRexBay* bay = CurrentMultiRexBay();
    int32_t slot = 0;
    if (!message || !message->FindInt("slot", slot)) {
        // The status has to be popped before raising, because the pop at the end is not reached
        // then.
        PopStatus();
        DTHROW("DMessage does not contain the proper data.");
    }
    DString answer;
    try {
        answer =
            AskOpenFilePath(*mUser, "Select a rex file", RexFolder(), "*.rx2;*.rex", "Rex File");
        // A cancelled dialog leaves the slot as it was.
        if (!answer.empty()) {
            // Remembered before the load, so the next dialog opens in this folder even if the file
            // turns out to be unreadable.
            SetRexFolder(DPath::ParentFolder(answer));
            if (bay) bay->LoadSlot(slot, answer);
        }
    } catch (const DException& e) {
        e.Log();
        mUser->Ask(kDialogInformation, "Error Opening REX File", "Error opening file : " + answer);
    }
    PopStatus();
}

// Looks for a REX file whose stored path no longer leads to it: first by name in the user's REX
// folder, then by asking the user. A slot that stays unresolved is cleared.
void DLarkspurApp::FindMissingRex(DMessagePtr message) {
    DString path;
    if (!message || !message->FindString("path", path)) return;
    PushStatus("FINDING REX...");
    DNode* node = nullptr;
    message->FindNode("rexbay", node);
    // The bay comes from the message, not from the current riff, as the riff being loaded need not
    // be the current one.
    auto* bay = dynamic_cast<DMultiRexBay*>(node);
    int64_t slot = 0;
    message->FindInt64("slot", slot);
    // Stored on another machine, the path may use either separator.
    const DString leaf = DPath::LeafName(path.Replace("\\", "/"));
    const DString candidate = RexFolder() + leaf;
    DString answer;
    try {
        if (!leaf.empty() && DPath::IsFile(candidate)) {
            if (bay) bay->LoadSlot(int(slot), candidate);
        } else if (mSkipMissingRex.load()) {
            if (bay) bay->ClearSlot(int(slot));
        } else if (mUser->Ask(kDialogYesNo, "Missing Rex File",
                              DPath::BaseName(leaf) +
                                  "\n\n is missing. Would you like to find it?") != kAnswerYes) {
            if (bay) bay->ClearSlot(int(slot));
            mSkipMissingRex.store(true);
        } else {
            answer = AskOpenFilePath(*mUser, "Find " + leaf, RexFolder(), leaf, leaf);
            if (!answer.empty()) {
                SetRexFolder(DPath::ParentFolder(answer));
                if (bay) bay->LoadSlot(int(slot), answer);
            } else if (bay) {
                // Cancelling the file dialog clears this slot only. The skip flag stays unset, so
                // the next missing file is asked about again.
                bay->ClearSlot(int(slot));
            }
        }
    } catch (const DException& e) {
        e.Log();
        mUser->Ask(kDialogInformation, "Error Opening REX File", "Error opening file : " + answer);
    }
    PopStatus();
}

// ---------------------------------------------------------------------------------------------
// Presets

DString DLarkspurApp::FactoryEffectPresetPath() {
    return DPath::ResourcesPath() + "main.dat" + "?" + "presets" + "/" + "effects" + "/";
}

DString DLarkspurApp::FactoryBackupPresetPath() {
    return DPath::ResourcesPath() + "main.dat" + "?" + "presets" + "/" + "backups" + "/";
}

void DLarkspurApp::SaveEffectPreset(DMessagePtr message) {
    try {
        const DString path = AskSaveFilePath(*mUser, "Save an effect preset", EffectPresetPath(),
                                             "*.lmp", "Lutemill Effect Preset");
        // The message is itself the preset and is written as it came, so without one there is
        // nothing to save. A cancelled dialog ends here as well.
        if (path.empty() || !message) return;
        // Raised only to reach the handler below, which shows the user one text for every kind of
        // failure.
        if (!DPath::MessageToPath(path, message)) DTHROW("write failed");
    } catch (const DException& e) {
        e.Log();
        mUser->Ask(kDialogInformation, "Preset Problem",
                   "Lutemill was unable to store the effect preset in the specified location.\n");
    }
}

void DLarkspurApp::OpenEffectPreset(DMessagePtr message) {
    try {
        const DString path = AskOpenFilePath(*mUser, "Open an effect preset", EffectPresetPath(),
                                             "*.lmp", "Lutemill Effect Preset");
        // A cancelled dialog gives an empty path, which is no file, so this test covers that case
        // too.
        if (!DPath::IsFile(path)) return;
        DMessagePtr preset = DPath::MessageFromPath(path);
        DNode* node = nullptr;
        auto* layer = message && message->FindNode("layer", node)
                          ? dynamic_cast<DRiffLayerBay*>(node)
                          : nullptr;
        // The preset is applied only if it could be read and the message names a node that really
        // is a layer; otherwise nothing changes.
        if (preset && layer) {
            layer->RestoreSettings(*preset);
            NodeChanged(Path());
        }
    } catch (const DException& e) {
        e.Log();
        mUser->Ask(kDialogInformation, "Preset Problem",
                   "Lutemill was unable to load the specified effect preset.\n");
    }
}

void DLarkspurApp::SaveBackupPreset(DMessagePtr message) {
    try {
        const DString path = AskSaveFilePath(*mUser, "Save a backup preset", BackupPresetPath(),
                                             "*.lmp", "Lutemill Backup Preset");
        DRiffBay* riff = nullptr;
        // The riff has to come with the message; unlike in the riff jobs, the current one is not
        // used in its place.
        if (path.empty() || !message || !message->FindRiffBay("riff", riff) || !riff) return;
        // The riff builds the preset message itself, and it is written to the chosen file without
        // changes.
        if (!DPath::MessageToPath(path, riff->SaveBackupPreset())) DTHROW("write failed");
    } catch (const DException& e) {
        e.Log();
        mUser->Ask(kDialogInformation, "Preset Problem",
                   "Lutemill was unable to store the backup preset in the specified location.\n");
    }
}

void DLarkspurApp::OpenBackupPreset(DMessagePtr message) {
    try {
        const DString path = AskOpenFilePath(*mUser, "Open an backup preset", BackupPresetPath(),
                                             "*.lmp", "Lutemill Backup Preset");
        if (!DPath::IsFile(path)) return;
        DMessagePtr preset = DPath::MessageFromPath(path);
        DRiffBay* riff = nullptr;
        if (preset && message && message->FindRiffBay("riff", riff) && riff) {
            // A drummer from a pack this machine lacks becomes the built-in one, switched off.
            CheckBackingSettings(*preset, DRiffLayerBay::kPresetPrefix);
            riff->LoadBackupPreset(*preset);
            NodeChanged(Path());
        }
    } catch (const DException& e) {
        e.Log();
        mUser->Ask(kDialogInformation, "Preset Problem",
                   "Lutemill is unable to load the specified backup preset.\n");
    }
}

}  // namespace quillfen
