#pragma once
// The panel control that hosts one text view over its visual image and binds it to a string
// node (a DControlStringNode or a plain DStringNode): the node's value is shown, and the text
// the user leaves behind is written into the node at once (then the gesture ends). The
// collaboration views switch its editing on and off (SetViewFlag).
//
// Threads: the window's thread; the node is written by a direct call, which takes the node's own
// lock.

#include "ui/controls/DTextView.h"
#include "ui/framework/DPanelControl.h"

namespace quillfen {

class DTextControl : public DPanelControl {
public:
    static constexpr float kFontSize = 1.2f;
    static constexpr int32_t kLineLimit = 7;

    DTextControl(const DString& name, DPanelResourcePtr resource, int32_t index);

    void SetViewFlag(bool editable);
    // Null until the control is attached.
    DTextView* TextView() const { return mTextView; }

    void Handle(DMessagePtr message) override;
    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void TargetChanged() override;

private:
    DTextView* mTextView = nullptr;  // a child view
    DBitmap mBackground;
    bool mEditable = true;
};

}  // namespace quillfen
