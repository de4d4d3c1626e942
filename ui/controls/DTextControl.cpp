/*
 * Ties a text view to a string node in both directions. The view is made at the first attachment;
 * from then on the node's values enter it through TargetChanged and Notify, and its finished text
 * comes back to Handle, which restores it into the node.
 */
#include "ui/controls/DTextControl.h"

#include "audio/graph/DControlStringNode.h"
#include "core/DStringNode.h"

namespace quillfen {

DTextControl::DTextControl(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {}

void DTextControl::SetViewFlag(bool editable) {
    mEditable = editable;
    if (mTextView) mTextView->SetEditable(editable);
}

void DTextControl::AttachedToWindow() {
    // A control without a picture (made in code) keeps the frame its creator gave it.
    const DRect frame = Frame();
    DPanelControl::AttachedToWindow();
    if (Bounds().width <= 0 || Bounds().height <= 0) Resize(frame.width, frame.height);
    // Attaching again keeps the view and its text and adds no second one.
    if (mTextView) return;
    auto* view = new DTextView(Name(), Bounds());
    view->SetFont(view->FontFamily(), kFontSize);
    view->SetLineLimit(kLineLimit);
    // This registration brings the view's "contents" message to Handle.
    view->AddTarget(this);
    LoadFrame(DPanelResource::kVisual, 0, mBackground);
    view->SetBackgroundBitmap(&mBackground);
    view->SetEditable(mEditable);
    view->transparent = true;
    mTextView = view;
    AddView(view);
    // Calls made before the view existed returned without effect, so the node's value is fetched
    // now.
    TargetChanged();
}

void DTextControl::TargetChanged() {
    if (!mTextView) return;
    if (auto* choice = dynamic_cast<DControlStringNode*>(Target()))
        mTextView->SetText(choice->Value());
    else if (auto* plain = dynamic_cast<DStringNode*>(Target()))
        mTextView->SetText(plain->Value());
}

void DTextControl::Notify(DMessagePtr message) {
    DString text;
    if (mTextView && message && Target() && message->FindString(Target()->Path(), text))
        mTextView->SetText(text);
}

void DTextControl::Handle(DMessagePtr message) {
    DString text;
    if (message && Target() && message->FindStringItem("contents", text)) {
        DMessage state(kRestoreStateMessage);
        // The text is filed again under the node's path, the same key Notify reads.
        state.AddString(Target()->Path(), text);
        Target()->RestoreState(state);
        EndGesture();
    }
    DPanelControl::Handle(message);
}

}  // namespace quillfen
