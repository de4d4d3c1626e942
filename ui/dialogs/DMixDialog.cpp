/*
 * Shows the mix template through the runner and follows each radio button change through the
 * button table, so the stored format is current whichever button ends the dialog.
 */
#include "ui/dialogs/DMixDialog.h"

namespace quillfen {

namespace {

struct MixFormatButton {
    int id;
    int format;
};

constexpr MixFormatButton kMixFormatButtons[] = {
    {1017, DMixDialog::kWave16}, {1021, DMixDialog::kWaveFloat}, {1019, DMixDialog::kOggHigh},
    {1018, DMixDialog::kOggLow}, {1020, DMixDialog::kToRiff},
};

}  // namespace

int DMixDialog::FormatForButton(int id) {
    for (const MixFormatButton& button : kMixFormatButtons)
        if (button.id == id) return button.format;
    // Formats start at 1, so 0 is free to mean a control outside the table.
    return 0;
}

int DMixDialog::Go(DDialogRunner& runner) {
    const DDialogTemplate* dialogTemplate = FindDialogTemplate(kTemplateMix);
    if (!dialogTemplate) return -1;
    DDialogState state(*dialogTemplate);
    state.SetTicked(kMixFormatButtons[0].id, true);
    state.onChange = [this](DDialogState& changed, int id) {
        const int format = FormatForButton(id);
        // A button reported while unticked must not set its format; ticking 1019 stores 3.
        if (format != 0 && changed.IsTicked(id)) mMixFormat = format;
    };
    const int result = ResultForButton(runner.RunTemplate(state));
    // Closed without a button: as Cancel.
    mResult = result < 0 ? kResultCancel : result;
    return mResult;
}

}  // namespace quillfen
