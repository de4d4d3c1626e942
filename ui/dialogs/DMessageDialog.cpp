/*
 * Shows a message either as a plain question to the user or as a dialog template, depending on the
 * kind. Go is the entry point: the question kinds go through DAppUser, while the template kind
 * first looks for a stored "don't show" setting, then runs the dialog and lets OnEnd save the
 * check box.
 */
#include "ui/dialogs/DMessageDialog.h"

#include "core/DAppUser.h"
#include "core/DMessage.h"
#include "core/DPreferences.h"

namespace quillfen {

// Unknown buttons, such as the -1 of a dialog that ended without one, give -1, which Go passes on
// as a failure.
int ResultForButton(int button) {
    switch (button) {
        case kButtonOk:
        case kButtonYes:
            return kResultOk;
        case kButtonCancel:
            return kResultCancel;
        case kButtonNo:
            return kResultNo;
        case kButtonNoToAll:
        case kButtonHelp:
            return kResultOther;
        default:
            return -1;
    }
}

// Any title other than the two spellings of the layer question selects the hardware monitoring
// template.
int TemplateForTitle(const DString& title) {
    return title == "DeleteLayer" || title == "Delete Layer" ? kTemplateDeleteLayer
                                                             : kTemplateHardwareMonitoring;
}

DMessageDialog::DMessageDialog(int kind, const DString& title, const DString& text,
                               int templateNumber, DPreferences* preferences)
    : mKind(kind),
      mTitle(title),
      mText(text),
      mTemplate(templateNumber),
      mPreferences(preferences) {}

DString DMessageDialog::DontShowName(const DString& title) { return DString("DontShow") + title; }

// The question kinds return the user's raw answer and keep the mapped result in mResult; the
// template kind returns mResult itself.
int DMessageDialog::Go(DAppUser& user, DDialogRunner& runner) {
    switch (mKind) {
        case kPlain:
        case kInformation:
            return user.Ask(kDialogInformation, mTitle, mText);
        case kYesNo: {
            const int answer = user.Ask(kDialogYesNo, mTitle, mText);
            mResult = answer == kAnswerYes ? kResultOk : kResultNo;
            return answer;
        }
        case kYesNoCancel: {
            const int answer = user.Ask(kDialogYesNoCancel, mTitle, mText);
            mResult = answer == kAnswerYes  ? kResultOk
                      : answer == kAnswerNo ? kResultNo
                                            : kResultCancel;
            return answer;
        }
        case kTemplate: {
            if (mPreferences) {
                int64_t dontShow = 0;
                DMessagePtr settings = mPreferences->GetMessage();
                if (settings && settings->FindInt64(DontShowName(mTitle), dontShow) &&
                    dontShow != 0) {
                    // A dialog switched off earlier answers OK without being shown, so the action
                    // goes ahead as if confirmed.
                    mResult = kResultOk;
                    return mResult;
                }
            }
            const DDialogTemplate* dialogTemplate = FindDialogTemplate(mTemplate);
            if (!dialogTemplate) return -1;
            DDialogState state(*dialogTemplate);
            // A template without this control ignores the call and keeps its own static text.
            state.SetText(kControlMessageText, mText);
            state.SetCaption(mTitle);
            const int button = runner.RunTemplate(state);
            const int result = ResultForButton(button);
            // An unknown button leaves mResult as it was and saves nothing.
            if (result < 0) return -1;
            mResult = result;
            OnEnd(state);
            return mResult;
        }
        default:
            return mKind;
    }
}

void DMessageDialog::OnEnd(const DDialogState& state) {
    // A suppressed dialog later counts as OK, so the tick is not stored after "No" or "Cancel".
    // Otherwise an unticked box stores 0, which keeps the dialog showing.
    if (mResult == kResultCancel || mResult == kResultNo || !mPreferences) return;
    auto item = DMessage::Make();
    item->AddInt64(DontShowName(mTitle), state.IsTicked(kControlDontShow) ? 1 : 0);
    mPreferences->Save(*item);
}

}  // namespace quillfen
