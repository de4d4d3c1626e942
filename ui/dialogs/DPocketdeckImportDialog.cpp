/*
 * Copies the song names into the template's list, runs the dialog and keeps the chosen index up to
 * date as the list changes.
 */
#include "ui/dialogs/DPocketdeckImportDialog.h"

namespace quillfen {

DPocketdeckImportDialog::DPocketdeckImportDialog(DMessagePtr songList)
    : mSongList(std::move(songList)) {}

int DPocketdeckImportDialog::Go(DDialogRunner& runner) {
    const DDialogTemplate* dialogTemplate = FindDialogTemplate(kTemplatePocketdeckImport);
    if (!dialogTemplate) return -1;
    DDialogState state(*dialogTemplate);
    if (DDialogControl* songs = state.Find(kSongs)) {
        // A null list gives no songs, and a gap ends the list: with names 0 and 2 only the first
        // is shown.
        for (int i = 0; mSongList; ++i) {
            DString name;
            if (!mSongList->FindString("song_name_" + DString(std::to_string(i)), name)) break;
            songs->items.push_back(name);
        }
        songs->value = songs->items.empty() ? -1 : 0;
        // An index the list does not have leaves the first song chosen.
        state.Choose(kSongs, mSelectedSong);
    }
    state.onChange = [this](DDialogState& changed, int id) {
        // A negative index means no choice, so the last valid one stays.
        if (id == kSongs && changed.Chosen(kSongs) >= 0) mSelectedSong = changed.Chosen(kSongs);
    };
    const int result = ResultForButton(runner.RunTemplate(state));
    // Closing without a button counts as Cancel here, leaving -1 to mean a missing template.
    mResult = result < 0 ? kResultCancel : result;
    return mResult;
}

}  // namespace quillfen
