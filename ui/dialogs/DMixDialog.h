#pragma once
// The options of a song mix-down: the output format, one radio button each. The application
// runs it and, after OK, reads the format.
//
// Threads: Go blocks its caller until the dialog ends (see DDialogRunner).

#include "ui/dialogs/DMessageDialog.h"

namespace quillfen {

class DMixDialog {
public:
    enum Format : int { kWave16 = 1, kWaveFloat = 2, kOggHigh = 3, kOggLow = 4, kToRiff = 5 };

    // The dialog's end value: the result code, or -1 when the template could not be shown.
    int Go(DDialogRunner& runner);
    int Result() const { return mResult; }
    int MixFormat() const { return mMixFormat; }

    // The format of a radio button, 0 for another control.
    static int FormatForButton(int id);

private:
    int mResult = kResultCancel;
    int mMixFormat = kWave16;
};

}  // namespace quillfen
