/*
 * Queues user actions as steps and plays them against a dialog's state when RunTemplate is called.
 * Steps run in order, with the dialog's change handler called after those that took effect, until
 * one ends the dialog or the queue is empty. What is left over serves the next dialog.
 */
#include "ui/dialogs/DScriptedDialogs.h"

namespace quillfen {

void DScriptedDialogs::SetText(int id, const DString& text) {
    std::lock_guard<std::mutex> guard(mLock);
    mSteps.push_back({Step::kSetText, id, text, 0});
}

void DScriptedDialogs::Tick(int id, bool ticked) {
    std::lock_guard<std::mutex> guard(mLock);
    mSteps.push_back({Step::kTick, id, DString(), ticked ? 1 : 0});
}

void DScriptedDialogs::Choose(int id, int item) {
    std::lock_guard<std::mutex> guard(mLock);
    mSteps.push_back({Step::kChoose, id, DString(), item});
}

void DScriptedDialogs::Press(int id) {
    std::lock_guard<std::mutex> guard(mLock);
    mSteps.push_back({Step::kPress, id, DString(), 0});
}

int DScriptedDialogs::RunTemplate(DDialogState& state) {
    // Held for the whole run, handlers included: a handler must not call this object's methods, as
    // the mutex is not recursive.
    std::lock_guard<std::mutex> guard(mLock);
    mShown.push_back(state.Number());
    size_t used = 0;
    // Stays -1 when the steps run out before a button ends the dialog.
    int pressed = -1;
    for (; used < mSteps.size() && pressed < 0; ++used) {
        const Step& step = mSteps[used];
        bool known = true;
        switch (step.kind) {
            case Step::kSetText:
                known = state.SetText(step.id, step.text);
                break;
            case Step::kTick:
                known = state.SetTicked(step.id, step.value != 0);
                break;
            case Step::kChoose:
                known = state.Choose(step.id, step.value);
                break;
            case Step::kPress: {
                const DDialogControl* control = state.Find(step.id);
                known = control && (control->kind == DDialogControl::kPushButton ||
                                    control->kind == DDialogControl::kDefaultPushButton);
                // A disabled button takes no press, as on the screen.
                if (known && !control->enabled) continue;
                // Other buttons leave pressed at -1 and so reach the handler below; an ending
                // press skips it.
                if (known && ResultForButton(step.id) >= 0) pressed = step.id;
                break;
            }
        }
        // The dialog's handler sees each change, and a button that does not end the dialog.
        if (known && pressed < 0) {
            state.Changed(step.id);
            // The handler may end the dialog itself, which stops the loop as a press would.
            if (state.EndedWith() >= 0) pressed = state.EndedWith();
        }
        if (!known) ++mUnknown;
    }
    // Only the played steps go: with a text, an ending press and a tick queued, two are removed
    // and the tick waits.
    mSteps.erase(mSteps.begin(), mSteps.begin() + long(used));
    return pressed;
}

std::vector<int> DScriptedDialogs::Shown() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mShown;
}

int DScriptedDialogs::UnknownControls() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mUnknown;
}

}  // namespace quillfen
