#pragma once
// Answers template dialogs from a script, as a user would: set a text, tick a box, choose an
// item, press a button. Each dialog takes the steps queued in front of it up to and including
// the first press of a button that ends it; a dialog without such a press closes without a
// button; a press on a disabled button is taken and does nothing. Tests and scripted runs use it where the real windows are not wanted.
//
// Threads: any; the queue is guarded by mLock.

#include <mutex>
#include <vector>

#include "ui/dialogs/DMessageDialog.h"

namespace quillfen {

class DScriptedDialogs : public DDialogRunner {
public:
    void SetText(int id, const DString& text);
    void Tick(int id, bool ticked = true);
    void Choose(int id, int item);
    void Press(int id);

    int RunTemplate(DDialogState& state) override;

    // The templates shown so far, in order, and the steps that named a control a dialog lacks.
    std::vector<int> Shown() const;
    int UnknownControls() const;

private:
    struct Step {
        enum Kind { kSetText, kTick, kChoose, kPress } kind;
        int id;
        DString text;
        int value;
    };

    mutable std::mutex mLock;
    std::vector<Step> mSteps;
    std::vector<int> mShown;
    int mUnknown = 0;
};

}  // namespace quillfen
