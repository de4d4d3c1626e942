/*
 * Wraps, draws and edits a text of several lines. mText is the master copy, with a carriage return
 * as its line break; BuildLines derives the lines from it and PlaceCaret derives the caret's point
 * from the lines, so an edit has to run in that order. Keys count only while the view has the
 * focus and is editable, and giving up the focus sends the text to the targets.
 */
#include "ui/controls/DTextView.h"

#include <algorithm>

#include "core/DLog.h"
#include "ui/controls/DLabel.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DWindowMessages.h"

namespace quillfen {

namespace {

constexpr char kTextViewReturn = 13;
constexpr float kTextViewFontSize = 2.0f;

// Keeps empty pieces, and an empty text gives one empty piece: "a", two spaces and "b" split at
// the space give "a", "" and "b". BuildLines needs this to keep blank paragraphs and repeated
// spaces.
DStringList TextViewSplit(const DString& text, char separator) {
    DStringList pieces(1);
    for (char c : text) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

}  // namespace

DTextView::DTextView(const DString& name, const DRect& frame) : DView(name, frame) {
    SetFont("AauxBold", kTextViewFontSize);
    SetCaret(0);
    mTextArea = Bounds();
    mTextArea.height = kTextAreaHeight;
    SetBounds(mTextArea);
}

void DTextView::SetFont(const DString& family, float size) {
    font.SetFamily(family);
    font.SetSize(size);
    // Widths are only estimates before the view is measured, so the inset waits until
    // AttachedToWindow calls this again.
    if (!mMeasured) return;
    const float one = Width("a");
    // Half of what a lone letter measures beyond its step in a row: with "a" at 1.2 and "aa" at
    // 2.3 the inset is (1.2 - 1.1) / 2 = 0.05.
    mLeftInset = (one - (Width("aa") - one)) * 0.5f;
}

float DTextView::Width(const DString& text) {
    if (text.empty()) return 0.0f;
    if (Context()) return Context()->MeasureText(text, font);
    // Not attached: an estimate, so that wrapping still ends.
    return float(text.size()) * font.Size() * 0.6f;
}

void DTextView::AttachedToWindow() {
    if (mMeasured) return;
    // Set before SetFont, which works out the inset only when this is true. Without a context it
    // stays false, and the next attachment tries again.
    mMeasured = Context() != nullptr;
    SetFont(font.Family(), font.Size());
    // The fraction is dropped: a frame 14.5 high with a font size of 2 gives 7.
    if (font.Size() > 0) mLineLimit = int32_t(Frame().height / font.Size());
}

void DTextView::SetText(const DString& text) {
    mText = text;
    // BuildLines splits at the carriage return only, so line feeds are turned into it, one for
    // one.
    std::replace(mText.begin(), mText.end(), '\n', kTextViewReturn);
    BuildLines();
    mCaret = int32_t(mText.size());
    PlaceCaret();
    Invalidate();
}

void DTextView::SetCaret(int32_t index) {
    mCaret = std::clamp(index, 0, int32_t(mText.size()) + 1);
}

// SetCaret admits a position one past the end, so the index is pulled back here before it is used
// to cut the text.
int32_t DTextView::Caret() {
    mCaret = std::min(mCaret, int32_t(mText.size()));
    return mCaret;
}

void DTextView::SetFillsBackground(bool fills) {
    mFillsBackground = fills;
    Invalidate();
}

DStringList DTextView::Lines() {
    BuildLines();
    return mLines;
}

// Each paragraph gets its return back and each piece its space, so the lines joined together are
// mText plus one final return. PlaceCaret depends on that when it counts characters line by line.
void DTextView::BuildLines() {
    mLines.clear();
    const float width = Bounds().width;
    for (DString paragraph : TextViewSplit(mText, kTextViewReturn)) {
        paragraph.push_back(kTextViewReturn);
        mLines.emplace_back();
        float lineWidth = 0.0f;
        DStringList pieces = TextViewSplit(paragraph, ' ');
        for (size_t i = 0; i + 1 < pieces.size(); ++i) pieces[i].push_back(' ');
        for (DString& piece : pieces) {
            // A piece wider than the view is cut into chunks that fit; a chunk keeps at least
            // one character, so a view too narrow for any character still ends.
            while (Width(piece) > width && piece.size() > 1) {
                size_t taken = 1;
                while (taken < piece.size() && Width(piece.substr(0, taken + 1)) < width) ++taken;
                // An empty line takes the chunk, a line with text keeps it: in a view of no
                // width a line's width says nothing of its text.
                if (mLines.back().empty())
                    mLines.back() = piece.substr(0, taken);
                else
                    mLines.push_back(piece.substr(0, taken));
                piece.erase(0, taken);
                // Counts the line as full, so the rest of the cut piece starts a new one.
                lineWidth = width;
            }
            const float pieceWidth = Width(piece);
            // In a width of 10, pieces of 4, 4 and 6 give a first line of 8; the third would make
            // 14 and opens the next line.
            if (lineWidth + pieceWidth > width) {
                mLines.push_back(piece);
                lineWidth = pieceWidth;
            } else {
                mLines.back() += piece;
                lineWidth += pieceWidth;
            }
        }
    }
}

void DTextView::PlaceCaret() {
    int32_t index = Caret();
    size_t line = 0;
    // With lines of 8 and 6 characters, index 10 becomes 2 on the second line. Index 8 goes to the
    // start of the second line, not the end of the first. The last line is never left, whatever
    // remains of the index.
    while (line + 1 < mLines.size() && index >= int32_t(mLines[line].size())) {
        index -= int32_t(mLines[line].size());
        ++line;
    }
    const DString prefix =
        line < mLines.size() ? mLines[line].substr(0, size_t(std::max(index, 0))) : DString();
    mCaretPoint.x = prefix.empty() ? mLeftInset : Width(prefix);
    // The foot of the caret's line; Draw paints the caret upwards from here by the font size.
    mCaretPoint.y = font.LineSpacing() * float(line + 1);
}

void DTextView::Draw(const DRect&) {
    if (!Context()) return;
    DClipState state = FrameState();
    if (mFillsBackground) {
        state.fillColor = backgroundColor;
        PushState(state);
        DrawFill(mTextArea);
        PopState();
    }
    if (mBackground && mBackground->IsLoaded())
        DrawBitmapAt(*mBackground, mTextArea.left, mTextArea.top);
    state.fillColor = {0, 0, 0, 255};
    state.penColor = {0, 0, 0, 255};
    PushState(state);
    BuildLines();
    const float spacing = font.LineSpacing();
    for (size_t j = 0; j < mLines.size(); ++j) {
        // The return is taken out of a copy, because PlaceCaret still needs it counted in mLines.
        DString line = mLines[j];
        line.erase(std::remove(line.begin(), line.end(), kTextViewReturn), line.end());
        const DRect box = ToWindow(DRect{0, spacing * float(j), mTextArea.width, spacing});
        Context()->DrawTextClipped(line, box.left, box.top, box.width, box.height, font, 0);
    }
    if (BlinkOn() && mFocused && mEditable) {
        state.penWidth = 0.1f;
        PushState(state);
        DrawRect({mCaretPoint.x, mCaretPoint.y - font.Size(), 0.1f, font.Size()});
        PopState();
    }
    PopState();
}

void DTextView::MouseDown(const DPoint& point, int32_t) {
    const bool inside = point.x > mTextArea.left && point.x < mTextArea.left + mTextArea.width &&
                        point.y > mTextArea.top && point.y < mTextArea.top + mTextArea.height;
    if (inside) {
        if (mEditable) {
            mBlink = 0;
            if (!mFocused) {
                SetViewTimer(true);
                mFocused = true;
                SetKeyFocus(true);
                // With the capture, presses outside the view arrive here too, and such a press is
                // what ends the focus below.
                SetMouseCapture(true);
            }
            BuildLines();
            // The caret keeps its index: only its point is worked out anew, and the place of the
            // press plays no part.
            PlaceCaret();
        }
    } else if (mFocused) {
        Unfocus();
    }
    Invalidate();
}

void DTextView::Unfocus() {
    SetKeyFocus(false);
    SetMouseCapture(false);
    SetViewTimer(false);
    // The focus is given up completely before the text goes out, since a target may answer by
    // setting this view's text.
    mFocused = false;
    auto contents = DMessage::Make(kRestoreStateMessage);
    contents->AddString("contents", mText);
    SendToTargets(contents);
}

void DTextView::KeyDown(int32_t key) {
    if (!mFocused || !mEditable) return;
    BuildLines();
    mBlink = 0;
    // At either end of the text, and for any other key, nothing moves and the method returns
    // without a repaint.
    if (key == kKeyLeft && Caret() > 0)
        --mCaret;
    else if (key == kKeyRight && Caret() < int32_t(mText.size()))
        ++mCaret;
    else
        return;
    PlaceCaret();
    Invalidate();
}

void DTextView::CharTyped(char c) {
    if (!mFocused || !mEditable || !DLabel::Accepts(c)) return;
    // Codes 28 to 31 are passed on as keys 1 to 4 and do not enter the text.
    if (c >= 28 && c <= 31) {
        Log("DLabel::KeyDown called %x\n", unsigned(c));
        KeyDown(c - 27);
        return;
    }
    // Kept so that the edit can be taken back once its line count is known.
    const DString keptText = mText;
    const int32_t keptCaret = Caret();
    mBlink = 0;
    DString prefix = mText.substr(0, size_t(keptCaret));
    const DString suffix = mText.substr(size_t(keptCaret));
    if (c == 8) {
        // A backspace at the very start has nothing to remove and leaves the caret at 0.
        if (!prefix.empty()) {
            prefix.pop_back();
            --mCaret;
        }
    } else {
        prefix.push_back(c);
        ++mCaret;
    }
    mText = prefix + suffix;
    BuildLines();
    // Reaching the limit already undoes the edit: with a limit of 7, a character that makes a
    // seventh line is dropped and six lines remain. A negative limit turns the check off.
    if (mLineLimit >= 0 && int32_t(mLines.size()) >= mLineLimit) {
        mText = keptText;
        mCaret = keptCaret;
        BuildLines();
    }
    PlaceCaret();
    Invalidate();
}

void DTextView::TimerTick() {
    // Repaints on every tenth tick only. Presses and keys set the count back to 0, which restarts
    // the blink.
    if (++mBlink % 10 == 0) Invalidate();
}

}  // namespace quillfen
