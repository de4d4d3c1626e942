#pragma once
// Chooses the song to import from the mobile four-track recorder: the device's songs in one
// list. After "Import" the application reads the chosen index.
//
// Threads: Go blocks its caller until the dialog ends (see DDialogRunner).

#include "core/DMessage.h"
#include "ui/dialogs/DMessageDialog.h"

namespace quillfen {

class DPocketdeckImportDialog {
public:
    enum : int { kSongs = 1025 };

    // The song list: string items "song_name_0", "song_name_1", ... up to the first missing.
    explicit DPocketdeckImportDialog(DMessagePtr songList);

    // The dialog's end value: the result code, or -1 when the template could not be shown.
    int Go(DDialogRunner& runner);
    int Result() const { return mResult; }
    int SelectedSong() const { return mSelectedSong; }

private:
    DMessagePtr mSongList;
    int mResult = kResultCancel;
    int mSelectedSong = 0;
};

}  // namespace quillfen
