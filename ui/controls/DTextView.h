#pragma once
// A text of several lines, wrapped at word boundaries to the view's width, that the user types
// into with a blinking caret. Paragraphs are kept with carriage returns (13); the wrapped lines
// keep them too, so a caret at a line's end has a place of its own. With a line limit, a key
// that would make the text need as many lines as the limit is undone.
//
// A click inside focuses the view (when editable); a click outside gives the focus up and sends
// the text ("contents", command 8) to the view's targets.
//
// Threads: the window's thread, like every view.

#include "core/DString.h"
#include "ui/framework/DBitmap.h"
#include "ui/framework/DView.h"

namespace quillfen {

class DTextView : public DView {
public:
    static constexpr float kTextAreaHeight = 200.0f;

    DTextView(const DString& name, const DRect& frame);

    void SetFont(const DString& family, float size);
    DString FontFamily() const { return font.Family(); }
    DString Text() const { return mText; }
    // Line feeds become carriage returns; the caret goes to the end.
    void SetText(const DString& text);
    void SetCaret(int32_t index);
    int32_t Caret();
    void SetEditable(bool editable) { mEditable = editable; }
    bool IsEditable() const { return mEditable; }
    void SetFillsBackground(bool fills);
    bool FillsBackground() const { return mFillsBackground; }
    // Not owned: the owner keeps the picture alive while the view shows it.
    void SetBackgroundBitmap(const DBitmap* bitmap) { mBackground = bitmap; }
    const DBitmap* BackgroundBitmap() const { return mBackground; }
    // -1: no limit.
    void SetLineLimit(int32_t limit) { mLineLimit = limit; }
    int32_t LineLimit() const { return mLineLimit; }
    DStringList Lines();
    bool IsFocused() const { return mFocused; }
    const DPoint& CaretPoint() const { return mCaretPoint; }
    bool BlinkOn() const { return (mBlink / 10) % 2 == 0; }

    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void KeyDown(int32_t specialKey) override;
    void CharTyped(char c) override;
    void TimerTick() override;

private:
    float Width(const DString& text);
    void BuildLines();
    void PlaceCaret();
    void Unfocus();

    bool mFillsBackground = false;
    int32_t mBlink = 0;
    DString mText;
    const DBitmap* mBackground = nullptr;
    bool mEditable = true;
    bool mFocused = false;
    bool mMeasured = false;
    float mLeftInset = 0.0f;
    int32_t mCaret = 0;
    DPoint mCaretPoint{0, 0};
    DRect mTextArea;
    int32_t mLineLimit = -1;
    DStringList mLines;
};

}  // namespace quillfen
