#pragma once
// The dialog templates the program ships, as data: each control keeps the id, kind and text it
// has in the template, so a dialog's handler logic reads and presses controls by id whether the
// dialog is a real window or answered by a script. A running dialog works on a copy of its
// template (DDialogState), which holds what the user typed, ticked and chose.
//
// Threads: the templates are constant; a state belongs to the one dialog run that made it.

#include <functional>
#include <vector>

#include "core/DString.h"

namespace quillfen {

// Button ids, as the message boxes number them.
enum : int {
    kButtonOk = 1,
    kButtonCancel = 2,
    kButtonNoToAll = 3,
    kButtonYes = 6,
    kButtonNo = 7,
    kButtonHelp = 9,
};
// The check box of "Don't ask again." and the static text that takes a dialog's message.
enum : int {
    kControlDontShow = 1005,
    kControlMessageText = 1015,
};
enum : int {
    kTemplateDeleteLayer = 102,
    kTemplateHardwareMonitoring = 109,
    kTemplateMix = 119,
    kTemplateAudioSetup = 121,
    kTemplateAirsong = 122,
    kTemplatePocketdeckImport = 143,
};

struct DDialogControl {
    enum Kind {
        kPushButton,
        kDefaultPushButton,
        kCheckBox,
        kStaticText,
        kEditText,
        kComboBox,
        kRadioButton,  // one of a group: ticking it unticks the others of its template
    };
    int id = 0;  // 0 for static texts that nobody addresses
    Kind kind = kStaticText;
    DString text;
    // Check boxes: ticked; combo boxes: the chosen item (-1 none).
    int value = 0;
    DStringList items;       // combo boxes
    bool password = false;   // edit texts whose text is never shown nor kept
    bool readOnly = false;   // edit texts that only show a value
    bool multiLine = false;  // edit texts where Enter makes a new line
    bool enabled = true;     // a disabled control shows but takes no input
};

struct DDialogTemplate {
    int number = 0;
    DString caption;
    int width = 0, height = 0;  // dialog units
    std::vector<DDialogControl> controls;
};

// Null for a template the program does not have.
const DDialogTemplate* FindDialogTemplate(int number);

class DDialogState {
public:
    explicit DDialogState(const DDialogTemplate& dialogTemplate);
    // Wipes the texts of password fields: nothing typed there outlives the dialog.
    ~DDialogState();
    DDialogState(const DDialogState&) = delete;
    DDialogState& operator=(const DDialogState&) = delete;

    int Number() const { return mNumber; }
    const DString& Caption() const { return mCaption; }
    void SetCaption(const DString& caption) { mCaption = caption; }
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    std::vector<DDialogControl>& Controls() { return mControls; }
    const std::vector<DDialogControl>& Controls() const { return mControls; }
    DDialogControl* Find(int id);
    const DDialogControl* Find(int id) const;

    // The Win32-style item calls; false for an id the template lacks.
    bool SetText(int id, const DString& text);
    DString Text(int id) const;
    bool SetTicked(int id, bool ticked);
    bool IsTicked(int id) const;
    bool Choose(int id, int item);
    int Chosen(int id) const;
    bool SetEnabled(int id, bool enabled);
    bool IsEnabled(int id) const;
    // Empties every password field (called by whoever has read them).
    void ForgetPasswords();
    // The dialog's handler: called with the id of a control the user changed (a choice, a tick)
    // or of a button that does not end the dialog; it may change the controls and end the dialog
    // with a button id of its own (EndWith).
    std::function<void(DDialogState& state, int id)> onChange;
    void Changed(int id) {
        if (onChange) onChange(*this, id);
    }
    // The dialog's owner changed the controls outside a handler (what they show changed under
    // the dialog): the runner shows them again. Called on the thread that runs the dialog.
    std::function<void()> onRefresh;
    void Refresh() {
        if (onRefresh) onRefresh();
    }
    void EndWith(int button) { mEndedWith = button; }
    int EndedWith() const { return mEndedWith; }

private:
    int mNumber;
    DString mCaption;
    int mWidth, mHeight;
    std::vector<DDialogControl> mControls;
    int mEndedWith = -1;
};

}  // namespace quillfen
