/*
 * Draws a text that acts as a link and follows the mouse over it through press, leave and release.
 * Capture is taken as soon as the pointer enters the text, so that the view still gets the move
 * that leaves it and can put colour and cursor back. Hit tests use the text's rectangle, which is
 * measured while drawing. A press released over the text ends in a posted message, a posted
 * command or an opened web address.
 */
#include "ui/controls/DTextButton.h"

#include "core/DLog.h"
#include "core/DOpenURL.h"
#include "ui/framework/DGraphicsContext.h"

namespace quillfen {

namespace {

constexpr int32_t kArrowCursor = 0;
constexpr int32_t kHandCursor = 4;

}  // namespace

DTextButton::DTextButton(const DString& name, const DRect& frame, const DString& text,
                         DMessagePtr message)
    : DView(name, frame), mText(text), mMessage(std::move(message)), mOpener(&OpenURL) {}

DTextButton::DTextButton(const DString& name, const DRect& frame, const DString& text,
                         const DString& command)
    : DView(name, frame), mText(text), mCommand(command), mOpener(&OpenURL) {}

void DTextButton::SetColor(const DColor& color) {
    mNormalColor = color;
    mCurrentColor = color;
}

// Until this is called the text keeps its normal colour under the mouse, and only the cursor
// changes.
void DTextButton::SetHighlightColor(const DColor& color) {
    mHighlightColor = color;
    mHighlightEnabled = true;
}

void DTextButton::SetAlignment(int32_t alignment) {
    mAlignment = alignment;
    // A width of 0 marks the rectangle as not laid out, so the next Draw measures it again for the
    // new alignment.
    mTextRect.width = 0;
    Invalidate();
}

void DTextButton::SetText(const DString& text) {
    mText = text;
    Invalidate();
}

void DTextButton::LayOutText() {
    if (mTextRect.width != 0 || !Context()) return;
    // One spare unit is added, but never beyond the view. In a view 10 wide a text of 6 gets 7
    // and, aligned right, starts at 3; a text of 12 gets 10.
    const float width = std::min(Context()->MeasureText(mText, font) + 1.0f, Bounds().width);
    const float height = Context()->MeasureTextHeight(mText, font);
    if (mAlignment == kLeft) mTextRect = {0, 0, width, height};
    if (mAlignment == kRight) mTextRect = {Bounds().width - width, 0, width, height};
}

bool DTextButton::InText(const DPoint& point) const {
    return point.x >= mTextRect.left && point.x < mTextRect.left + mTextRect.width &&
           point.y >= mTextRect.top && point.y < mTextRect.top + mTextRect.height;
}

void DTextButton::Draw(const DRect&) {
    LayOutText();
    if (!Context()) return;
    DClipState state = FrameState();
    state.fillColor = mCurrentColor;
    state.penColor = mCurrentColor;
    state.penWidth = 0.5f;
    PushState(state);
    DrawText(mText, mTextRect, false, 2);
    PopState();
}

void DTextButton::MouseDown(const DPoint&, int32_t) {
    if (mDisabled) return;
    SetMouseCapture(true);
    mPressed = true;
}

void DTextButton::Unhighlight() {
    mCurrentColor = mNormalColor;
    if (mHighlighted) {
        mHighlighted = false;
        Invalidate();
    }
}

void DTextButton::MouseMoved(const DPoint& point, int32_t) {
    if (mDisabled) return;
    if (InText(point)) {
        if (mHighlightEnabled && !mHighlighted) {
            mHighlighted = true;
            mCurrentColor = mHighlightColor;
            Invalidate();
        }
        SetMouseCapture(true);
        SetCursor(kHandCursor);
    } else if (HoldsCapture()) {
        // Leaving the text cancels the press: coming back and releasing there does nothing,
        // because MouseUp finds mPressed false.
        mPressed = false;
        Unhighlight();
        SetCursor(kArrowCursor);
        SetMouseCapture(false);
    }
}

void DTextButton::MouseUp(const DPoint& point, int32_t) {
    SetCursor(kArrowCursor);
    if (mDisabled || !mPressed) return;
    mPressed = false;
    SetMouseCapture(false);
    if (!InText(point)) return;
    // A target node comes first, and with one the "url" item is not looked at. The command is sent
    // only when there is no message.
    if (DNode* target = Target()) {
        if (mMessage) {
            PostMessage(target, mMessage);
        } else if (!mCommand.empty()) {
            auto command = DMessage::Make(kCommandMessage);
            command->AddString("CommandValue", mCommand);
            PostMessage(target, command);
        }
    } else if (DString url; mMessage && mMessage->FindString("url", url)) {
        // Only web links leave the program; the opener refuses the rest and logs it.
        if (!IsBrowsableURL(url))
            Log("DTextButton %s: not a web link, not opened\n", Name().CStr());
        else if (mOpener)
            mOpener(url);
    }
    // The pointer is still over the text here, so the next move over it lights it again.
    Unhighlight();
}

}  // namespace quillfen
