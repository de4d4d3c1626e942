#pragma once
// The message dialogs: message boxes (information, yes/no, yes/no/cancel) through the user's
// service, and template dialogs with a "Don't ask again." box remembered in the preferences as
// "DontShow" followed by the title. A dialog ends with one of the result codes below, made from
// the button pressed.
//
// A ticked box is stored when the dialog ends with a positive answer or Help; after Cancel, or
// after "Keep" (No) in the delete question, nothing is stored: the user chose to keep the layer,
// and being asked next time is the safe side (a stored tick would turn into a silent Delete).
//
// Threads: Go blocks its caller until the dialog ends (see DDialogRunner); any thread but the
// audio thread.

#include "core/DString.h"
#include "ui/dialogs/DDialogTemplate.h"

namespace quillfen {

class DAppUser;
class DPreferences;

enum : int {
    kResultOk = 0,
    kResultCancel = 1,
    kResultNo = 2,
    kResultOther = 3,
};

// What runs a template dialog: a real window or a script. Answers the id of the button that
// ended the dialog, or -1 when the dialog could not be shown or was closed without a button.
class DDialogRunner {
public:
    virtual ~DDialogRunner() = default;
    virtual int RunTemplate(DDialogState& state) = 0;
};

// The result code of a button, -1 for a button that does not end a dialog.
int ResultForButton(int button);

class DMessageDialog {
public:
    enum Kind : int { kPlain = 0, kInformation = 1, kYesNo = 2, kYesNoCancel = 3, kTemplate = 4 };

    // Preferences may be null: nothing is suppressed nor stored then.
    DMessageDialog(int kind, const DString& title, const DString& text, int templateNumber,
                   DPreferences* preferences);

    // Message boxes go to the user's service, templates to the runner. Answers what the box or
    // the dialog answered (a button id for boxes, the end value for templates, the kind for an
    // unknown kind).
    int Go(DAppUser& user, DDialogRunner& runner);
    int Result() const { return mResult; }

    // The preference name of the title's "Don't ask again.".
    static DString DontShowName(const DString& title);

private:
    void OnEnd(const DDialogState& state);

    int mKind;
    DString mTitle, mText;
    int mTemplate;
    DPreferences* mPreferences;
    int mResult = kResultCancel;
};

// The template a program question of the monitoring kind uses, by its title.
int TemplateForTitle(const DString& title);

}  // namespace quillfen
