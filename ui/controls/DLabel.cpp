/*
 * Draws a text field that can be edited in place, and builds on it a number spinner changed by
 * dragging or typing. The node's text is kept in mText while typing goes into mBuffer, so neither
 * disturbs the other. BeginEditing, CharTyped, Commit and EndEditing form the editing cycle, in
 * which Commit posts the result and EndEditing only gives up timer, capture and focus. Draw also
 * records character offsets, which PlaceCaret needs for the next click. DSpinner posts 64-bit
 * integers instead of strings and takes its limits from the node in TargetChanged.
 */
#include "ui/controls/DLabel.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

#include "audio/graph/DControlIntNode.h"
#include "core/DControlNode.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DWindowMessages.h"

namespace quillfen {

namespace {

constexpr int32_t kDragCursor = 9;

DString Upper(const DString& text) {
    DString out = text;
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Decimal digits read as a whole number that saturates instead of overflowing.
int64_t ReadNumber(const DString& text) {
    // Reading stops at the first character that is not a digit, so "12a" gives 12, while "-5" and
    // an empty text give 0.
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // The test comes before the multiplication: value * 10 plus the digit fits exactly when
        // value is at most (INT64_MAX - digit) / 10.
        if (value > (INT64_MAX - (c - '0')) / 10) return INT64_MAX;
        value = value * 10 + (c - '0');
    }
    return value;
}

int64_t SaturatingProduct(int64_t a, int64_t b) {
    int64_t out = 0;
    // On overflow the signs of the factors tell which limit the true product passed: different
    // signs give INT64_MIN, equal signs INT64_MAX.
    if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return out;
}

}  // namespace

DLabel::DLabel(const DString& name, DPanelResourcePtr resource, int32_t index, uint32_t options)
    : DPanelControl(name, std::move(resource), index), mOptions(options) {
    int64_t editable = 0;
    mEditable = DescriptionInt("Editable", editable) && editable != 0;
    font.SetFamily(mFamily);
}

bool DLabel::Accepts(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are refused before isalnum, whose answer for them depends on the locale.
    if (u >= 0x80) return false;
    if (std::isalnum(u)) return true;
    // The low codes are let through because CharTyped acts on them: 8 erases, 13 commits, 27
    // leaves editing, 28 and 29 move the caret. Printable characters not listed, such as 34 or 47,
    // cannot be typed.
    switch (u) {
        case 8:
        case 9:
        case 13:
        case 27:
        case 28:
        case 29:
        case 30:
        case 31:
        case 32:
        case 33:
        case 35:
        case 37:
        case 39:
        case 40:
        case 41:
        case 43:
        case 44:
        case 45:
        case 46:
        case 58:
        case 59:
        case 61:
        case 63:
        case 95:
        case 126:
            return true;
        default:
            return false;
    }
}

void DLabel::ApplyFont() {
    font.SetFamily(mFamily);
    // A negative mFontSize means the height of the text area, so this has to run again whenever
    // mTextRect changes.
    font.SetSize(mFontSize < 0 ? mTextRect.height : mFontSize);
}

void DLabel::SetFontSize(float size) {
    mFontSize = size;
    ApplyFont();
}

void DLabel::SetFontName(const DString& family) {
    mFamily = family;
    font.SetFamily(family);
}

void DLabel::SetDisabledLook(bool disabled) {
    mLabelDisabled = disabled;
    // With fewer than two frames the background stays the same, and only the flag that makes
    // MouseDown ignore presses changes.
    if (mVisualFrames >= 2) LoadFrame(DPanelResource::kVisual, disabled ? 1 : 0, mBackground);
    Invalidate();
}

void DLabel::AttachedToWindow() {
    LoadFrame(DPanelResource::kVisual, 0, mBackground);
    mVisualFrames = FrameCount(DPanelResource::kVisual);
    struct Channel {
        const char* key;
        uint8_t* byte;
    } channels[] = {{"FontRed", &mFontColor.red},
                    {"FontBlue", &mFontColor.blue},
                    {"FontGreen", &mFontColor.green}};
    for (const Channel& c : channels) {
        float v = 0;
        // A missing key leaves that channel's colour as it was.
        if (!Description()->FindFloat(c.key, v)) continue;
        // Values outside 0 to 1 end as 0 on either side, which keeps the conversion to a byte in
        // range; 0.5 becomes 127.
        if (v > 1.0f) v = 0;
        *c.byte = uint8_t(std::max(0.0f, v) * 255.0f);
    }
    Build();
    mTextRect = Bounds();
    // A mask narrows the text area to its opaque part. ApplyFont comes after this because an
    // automatic font size reads the height of mTextRect.
    if (FrameCount(DPanelResource::kMask) > 0) {
        DBitmap mask;
        LoadFrame(DPanelResource::kMask, 0, mask);
        BuildOffscreen(mask);
        mTextRect = OpaqueBounds();
    }
    if (mTextRect.left == 0) mTextRect.left = 0.2f;
    ApplyFont();
}

void DLabel::TargetChanged() {
    SetMouseCapture(false);
    // An unfinished edit is dropped without Commit, which would post text typed for the previous
    // node to the current target.
    if (mEditing) {
        mEditing = false;
        SetViewTimer(false);
        SetKeyFocus(false);
    }
    if (!Target()) return;
    DMessage state(kRestoreStateMessage);
    Target()->StoreState(state);
    state.FindString(TargetPath(), mText);
    Invalidate();
    const auto* control = dynamic_cast<const DControlNode*>(Target());
    SetDisabledLook(control && control->IsDisabled());
}

void DLabel::Notify(DMessagePtr message) {
    if (!message || !Target()) return;
    // Only mText is overwritten. While editing, Draw shows mBuffer, so text arriving from the node
    // does not disturb the typing.
    if (!message->FindString(TargetPath(), mText)) return;
    Invalidate();
    if (ParentView()) ParentView()->Invalidate();
}

void DLabel::Handle(DMessagePtr message) {
    if (message && message->What() == kEditChangedMessage) return;
    DPanelControl::Handle(message);
}

float DLabel::Measure(const DString& text) {
    if (!Context()) return 0;
    // The upper-cased copy is measured because Draw asks for upper case through a flag and passes
    // the string itself unchanged.
    return Context()->MeasureText(mUpperCase ? Upper(text) : text, font);
}

void DLabel::Draw(const DRect&) {
    DrawBitmapAt(mBackground, Bounds().left, Bounds().top);
    if (!Context()) return;
    DClipState state = FrameState();
    state.fillColor = mFontColor;
    PushState(state);
    const int flags = mUpperCase ? 1 : 0;
    // An entry line shows its buffer even when it is not being edited.
    DString text = (mEditing || (mOptions & kEntryLine)) ? mBuffer : mText;
    if (!(mOptions & kNoEllipsis) && text.size() > 2 && Measure(text) > mTextRect.width) {
        DString shortened = text + "...";
        // Each turn cuts the three dots and one character before them, then puts the dots back:
        // "Volume..." becomes "Volum...". It stops at one character plus dots, even if that is
        // still too wide.
        while (shortened.size() > 4 && Measure(shortened) > mTextRect.width)
            shortened = DString(shortened.substr(0, shortened.size() - 4)) + "...";
        text = shortened;
    }
    // Masking follows the shortening, so the dots are masked too.
    if (mOptions & kMasked) {
        DString masked;
        for (size_t i = 0; i < text.size(); ++i) masked += mMask;
        text = masked;
    }
    const DRect r = ToWindow(mTextRect);
    if (mDrawMode == 0 || (mDrawMode == 1 && mEditing)) {
        // Characters are dropped from the front, so the end of a long entry stays in view within
        // 80 percent of the width.
        if (mDrawMode == 0 && mEditing && (mOptions & kNoEllipsis)) {
            while (!text.empty() && Measure(text) > mTextRect.width * 0.8f) text.erase(0, 1);
        }
        Context()->DrawTextClipped(text, r.left, r.top, r.width, r.height, font, flags);
        // The caret is shown for ten ticks and hidden for ten. TimerTick requests a redraw at each
        // multiple of ten, just when this result changes.
        if (mEditing && (mBlink / 10) % 2 == 0) DrawCaret();
    } else if (mDrawMode == 1) {
        Context()->DrawText(text, r.left, r.top, r.width, r.height, font, true, flags);
    }
    mDisplayed = text;
    // Entry k is the width of the first k characters, which is where character k starts, counted
    // from the left of the text.
    mPositions.clear();
    for (size_t k = 0; k < text.size(); ++k)
        mPositions.push_back(Measure(DString(text.substr(0, k))));
    PopState();
}

void DLabel::DrawCaret() {
    DString buffer = mBuffer;
    if (mOptions & kMasked) {
        DString masked;
        for (size_t i = 0; i < buffer.size(); ++i) masked += mMask;
        buffer = masked;
    }
    // mCaret is brought into the buffer's range first, so the prefix cannot reach past its end.
    const size_t caret = std::min(size_t(std::max(0, mCaret)), buffer.size());
    const DString prefix(buffer.substr(0, caret));
    float x = mTextRect.left + Measure(prefix);
    if (!prefix.empty() && caret < buffer.size())
        x -= Measure(DString(buffer.substr(caret, 1))) / 2;
    if (mOptions & kNoEllipsis) x = std::min(x, mTextRect.width * 0.8f);
    if (x >= Bounds().Right()) return;
    DrawFill({x, mTextRect.top, 0.2f, mTextRect.height});
}

void DLabel::TimerTick() {
    ++mBlink;
    if (mBlink % 10 == 0) Invalidate();
}

// Editing starts from an empty buffer, not from the shown text. The mouse capture lets MouseDown
// receive presses outside the label, which is how an edit is ended by clicking elsewhere.
void DLabel::BeginEditing() {
    SetMouseCapture(true);
    SetViewTimer(true);
    mBlink = 0;
    mEditing = true;
    mBuffer.clear();
    mCaret = 0;
    SetKeyFocus(true);
    Invalidate();
    BeginGesture();
}

// Nothing is committed here; a caller that wants to keep the text calls Commit first. mBuffer is
// left as it is, and an entry line goes on showing it.
void DLabel::EndEditing() {
    SetViewTimer(false);
    SetMouseCapture(false);
    mEditing = false;
    Invalidate();
    if (ParentView()) ParentView()->Invalidate();
    SetKeyFocus(false);
    EndGesture();
}

void DLabel::Commit(const DString& text) {
    // mText is set at once, so the label shows the new text without waiting for the node's notice.
    mText = text;
    if (!Target()) return;
    auto message = DMessage::Make(kRestoreStateMessage);
    message->AddString(TargetPath(), text);
    PostMessage(Target(), message);
}

void DLabel::SetActive(bool active) {
    if (active) {
        BeginEditing();
    } else if (mEditing) {
        // This route commits an empty buffer too, whatever kCommitEmpty says.
        Commit(mBuffer);
        EndEditing();
    }
}

void DLabel::PlaceCaret(const DPoint& point) {
    mBlink = 0;
    if (point.x <= mTextRect.left) {
        mCaret = 0;
    } else {
        size_t k = 0;
        // Counts the characters that start left of the point. With starts at 0, 5 and 10, a point
        // 7 units into the text gives caret 2, after the character that was hit. The positions
        // date from the last Draw, so both lengths bound the loop.
        while (k < mBuffer.size() && k < mPositions.size() &&
               mTextRect.left + mPositions[k] < point.x)
            ++k;
        mCaret = int32_t(std::min(k, mBuffer.size()));
    }
    Invalidate();
}

void DLabel::MouseDown(const DPoint& point, int32_t) {
    if (!mEditable || mLabelDisabled) return;
    const bool inside = Bounds().Contains(point);
    if (!(mOptions & kEntryLine)) {
        if (!mEditing) {
            BeginEditing();
        } else if (!inside) {
            if (!mBuffer.empty() || (mOptions & kCommitEmpty)) Commit(mBuffer);
            EndEditing();
        }
        return;
    }
    // An entry line keeps its buffer between edits, so it does not go through BeginEditing, which
    // would clear it. A press outside ends the edit without committing.
    if (!mEditing) {
        SetMouseCapture(true);
        SetViewTimer(true);
        mBlink = 0;
        mEditing = true;
        SetKeyFocus(true);
        PlaceCaret(point);
    } else if (!inside) {
        EndEditing();
    } else {
        PlaceCaret(point);
    }
}

void DLabel::PassFocus() {
    if (!ParentView()) return;
    // The focus is not moved here; the parent is asked to move it and gets both view names.
    auto message = DMessage::Make(kPassFocusMessage);
    message->AddString("oldview", Name());
    message->AddString("nextview", mNextView);
    PostMessage(ParentView(), message);
}

void DLabel::KeyDown(int32_t key) {
    // Left at the start or right at the end of the buffer matches no branch before the last, which
    // returns without a redraw.
    if (key == kKeyLeft && mCaret > 0) {
        --mCaret;
    } else if (key == kKeyRight && mCaret < int32_t(mBuffer.size())) {
        ++mCaret;
    } else if (key == kKeyDelete) {
        // The caret keeps its index, because the following character moves into the freed place.
        if (mCaret < int32_t(mBuffer.size())) mBuffer.erase(size_t(mCaret), 1);
        Invalidate();
        return;
    } else {
        return;
    }
    mBlink = 0;
    Invalidate();
}

void DLabel::CharTyped(char c) {
    if (!Accepts(c)) return;
    if (c == 28 || c == 29) {
        // The caret cannot be moved with these codes in masked text, but they are consumed all the
        // same.
        if (!(mOptions & kMasked)) KeyDown(c == 28 ? kKeyLeft : kKeyRight);
        return;
    }
    if (c == 30 || c == 31) return;
    mBlink = 0;
    switch (c) {
        case 8:
            if (mCaret > 0) {
                mBuffer.erase(size_t(mCaret - 1), 1);
                --mCaret;
            }
            break;
        case 13:
            // An empty buffer is committed only with kCommitEmpty. The commit comes before
            // EndEditing and before an entry line clears its buffer.
            if (!mBuffer.empty() || (mOptions & kCommitEmpty)) Commit(mBuffer);
            if (!(mOptions & kKeepEditing)) EndEditing();
            if (mOptions & kEntryLine) {
                mCaret = 0;
                mBuffer.clear();
                // For an entry line the typed text is followed by an empty one, so the node and
                // mText both end up empty.
                Commit(mBuffer);
            }
            if (mOptions & kPassFocus) PassFocus();
            break;
        case 27:
            EndEditing();
            break;
        default:
            if (c == 9 && (mOptions & kPassFocus)) {
                PassFocus();
                break;
            }
            if ((mOptions & kDigitsOnly) && (c < '0' || c > '9')) break;
            // At the maximum length further characters are dropped and the caret stays where it
            // is.
            if (int32_t(mBuffer.size()) < mMaximumLength) {
                mBuffer.insert(size_t(std::min<int32_t>(mCaret, int32_t(mBuffer.size()))), 1, c);
                ++mCaret;
            }
            break;
    }
    Invalidate();
}

// --- DSpinner ----------------------------------------------------------------------------------

DSpinner::DSpinner(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DLabel(name, std::move(resource), index, kDigitsOnly) {}

void DSpinner::SetIncrement(float increment) {
    // The upper test keeps the conversion to int32_t defined, and NaN fails both tests. Fractions
    // are cut, so 2.9 gives 2. Commit divides by the increment, so it must not become 0.
    if (increment >= 1.0f && increment < float(INT32_MAX)) mIncrement = int32_t(increment);
}

void DSpinner::SetDivisor(float divisor) {
    if (divisor >= 1.0f && divisor < float(INT32_MAX)) mDivisor = int32_t(divisor);
}

void DSpinner::SetValueList(const std::vector<int64_t>& values) {
    mValues = values;
    mListMode = true;
}

void DSpinner::SelectListIndex(int64_t index) {
    // Indexes outside the list are ignored, so dragging past either end keeps the last selection.
    if (index < 0 || index >= int64_t(mValues.size()) || !Target()) return;
    mListIndex = index;
    PostValue(mValues[size_t(index)]);
}

// Needs a target; SelectListIndex, MouseMoved and Commit each check for one before calling.
void DSpinner::PostValue(int64_t value) {
    auto message = DMessage::Make(kRestoreStateMessage);
    message->AddInt64(TargetPath(), value);
    PostMessage(Target(), message);
}

void DSpinner::AttachedToWindow() {
    DLabel::AttachedToWindow();
    SetUpperCase(true);
}

void DSpinner::Notify(DMessagePtr message) {
    int64_t value = 0;
    if (!message || !message->FindInt64(TargetPath(), value)) return;
    // Only the low 32 bits are shown, read as a signed number, so the text fits the 16-byte
    // buffer.
    const int32_t low = int32_t(uint32_t(uint64_t(value)));
    char text[16];
    std::snprintf(text, sizeof text, "%d", low / mDivisor);
    SetText(text);
    Invalidate();
}

void DSpinner::TargetChanged() {
    if (mDragging) {
        mDragging = false;
        SetMouseCapture(false);
    }
    // The limits are opened before the test for a target, so those of the previous node never
    // carry over.
    mMinimum = INT64_MIN;
    mMaximum = INT64_MAX;
    if (!Target()) return;
    auto state = DMessage::Make(0);
    Target()->StoreState(*state);
    Notify(state);
    // A node without limits of its own is followed without any.
    if (const auto* node = dynamic_cast<const DControlIntNode*>(Target())) {
        mMinimum = node->Min();
        mMaximum = node->Max();
    }
}

void DSpinner::MouseDoubleClick(const DPoint&, int32_t) {
    if (!HasDisabledLook()) BeginEditing();
}

void DSpinner::MouseDown(const DPoint& point, int32_t) {
    if (HasDisabledLook()) return;
    // A press inside the field during an edit does nothing, so typing cannot turn into a drag.
    if (IsEditing()) {
        if (!Bounds().Contains(point)) {
            if (!EditText().empty()) Commit(EditText());
            EndEditing();
        }
        return;
    }
    SetMouseCapture(true);
    SetCursor(kDragCursor);
    mDragging = true;
    mLastPoint = point;
    BeginGesture();
}

void DSpinner::MouseMoved(const DPoint& point, int32_t) {
    if (!mDragging || IsEditing()) return;
    const float delta = (mLastPoint.y - point.y) * mDragScale;
    // A step is due when the running total passes a whole number. From 0.4, a delta of 0.7 reaches
    // 1.1 and gives one step; a delta of 3 also gives just one, as a single move never makes more.
    const float before = std::floor(mAccumulator), after = std::floor(mAccumulator + delta);
    int64_t step = 0;
    if (after > before) {
        if (mListMode) {
            SelectListIndex(mListIndex + 1);
        } else {
            step = mIncrement;
        }
    } else if (after < before) {
        if (mListMode) {
            SelectListIndex(mListIndex - 1);
        } else {
            step = -mIncrement;
        }
    }
    if (step != 0 && !mListMode && Target()) {
        // The step is added to the node's present value, not to the displayed text, which has been
        // divided and cut.
        DMessage state(kRestoreStateMessage);
        Target()->StoreState(state);
        int64_t value = 0;
        state.FindInt64(TargetPath(), value);
        // The room left is compared before adding, so the sum stops at the 64-bit limits instead
        // of overflowing.
        value = step > 0 ? (value > INT64_MAX - step ? INT64_MAX : value + step)
                         : (value < INT64_MIN - step ? INT64_MIN : value + step);
        value = std::min(value, mMaximum);
        value = std::max(value, mMinimum);
        PostValue(value);
    }
    mAccumulator += delta;
    mLastPoint = point;
}

void DSpinner::MouseUp(const DPoint&, int32_t) {
    if (HasDisabledLook() || IsEditing() || !mDragging) return;
    mDragging = false;
    SetMouseCapture(false);
    SetCursor(0);
    EndGesture();
}

void DSpinner::Commit(const DString& text) {
    if (!Target()) return;
    int64_t n = ReadNumber(text);
    // The typed number counts increments: 3 with an increment of 5 means 15.
    int64_t value = SaturatingProduct(n, mIncrement);
    // The nearest multiples of the increment inside the limits: truncating the minimum's
    // quotient could land below it (minimum 1, increment 5 gave 0).
    const auto floorDivide = [](int64_t a, int64_t b) { return a / b - (a % b != 0 && a < 0); };
    const auto ceilDivide = [](int64_t a, int64_t b) { return a / b + (a % b != 0 && a > 0); };
    // With minimum 1 and increment 5, a typed 0 is raised to 5. With maximum 23, a typed 9 would
    // give 45 and is lowered to 4 increments, or 20.
    if (value < mMinimum) n = ceilDivide(mMinimum, mIncrement);
    if (SaturatingProduct(n, mIncrement) > mMaximum) n = floorDivide(mMaximum, mIncrement);
    value = SaturatingProduct(n, mIncrement);
    if (mListMode && !mValues.empty()) {
        int64_t best = mValues.front();
        for (int64_t v : mValues) {
            const auto distance = [value](int64_t x) {
                // Subtracting as unsigned gives the right distance even between values at opposite
                // ends of the 64-bit range, where a signed difference would overflow.
                return x > value ? uint64_t(x) - uint64_t(value) : uint64_t(value) - uint64_t(x);
            };
            // The strict comparison keeps the earlier entry on a tie: with 10 and 20 in the list,
            // 15 selects 10.
            if (distance(v) < distance(best)) best = v;
        }
        value = best;
    }
    PostValue(value);
}

DScalableSpinner::DScalableSpinner(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DSpinner(name, std::move(resource), index) {
    mDivisor = 1;
    SetIncrement(1);
    // At this scale a vertical move of a quarter unit already adds 1 to the running total, enough
    // for a step.
    SetDragScale(4.0f);
}

void DScalableSpinner::Notify(DMessagePtr message) {
    DSpinner::Notify(message);
    int64_t disabled = 0;
    // The disabled look also makes MouseDown and MouseDoubleClick ignore input. A message without
    // this key leaves it unchanged.
    if (message && message->FindInt64(TargetPath() + ".disabled", disabled))
        SetDisabledLook(disabled != 0);
}

}  // namespace quillfen
