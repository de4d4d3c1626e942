#pragma once
// Labels and spinners. DLabel shows one line of text taken from its node and, when editable, lets
// the user type a new one in place (the edit buffer never grows past the maximum length).
// DSpinner is a digits-only label bound to a whole-number node: it shows the number, changes it
// by vertical drags and takes a typed number; DScalableSpinner shows the value divided by a
// divisor and follows the node's disabled flag.
//
// Threads: the window's thread. Values reach nodes only as posted messages; the one direct call
// into a node is StoreState, to read its value when the label binds.

#include <cstdint>
#include <vector>

#include "ui/framework/DPanelControl.h"

namespace quillfen {

class DLabel : public DPanelControl {
public:
    enum Option : uint32_t {
        kKeepEditing = 0x01,
        kEntryLine = 0x04,
        kCommitEmpty = 0x08,
        kPassFocus = 0x10,
        kMasked = 0x20,
        kNoEllipsis = 0x40,
        kDigitsOnly = 0x80,
    };
    // The command a label posts to its panel to pass the focus to the next view.
    static constexpr int32_t kPassFocusMessage = 9;

    DLabel(const DString& name, DPanelResourcePtr resource, int32_t index, uint32_t options);

    void SetFontSize(float size);
    float FontSize() const { return mFontSize; }
    void SetFontName(const DString& family);
    const DString& FontName() const { return mFamily; }
    void SetUpperCase(bool on) { mUpperCase = on; }
    bool IsUpperCase() const { return mUpperCase; }
    void SetDrawMode(int32_t mode) { mDrawMode = mode; }
    int32_t DrawMode() const { return mDrawMode; }
    void SetEditable(bool on) { mEditable = on; }
    bool IsEditable() const { return mEditable; }
    void SetNextView(const DString& name) { mNextView = name; }
    void SetMaximumLength(int32_t length) { mMaximumLength = std::max(0, length); }
    int32_t MaximumLength() const { return mMaximumLength; }
    void SetFontColor(const DColor& color) { mFontColor = color; }
    DColor FontColor() const { return mFontColor; }
    void SetDisabledLook(bool disabled);
    bool HasDisabledLook() const { return mLabelDisabled; }
    bool IsEditing() const { return mEditing; }
    int32_t Caret() const { return mCaret; }
    uint32_t Options() const { return mOptions; }
    DRect TextRect() const { return mTextRect; }
    // What the last paint drew as text (after ellipsis and masking).
    const DString& DisplayedText() const { return mDisplayed; }

    void Handle(DMessagePtr message) override;
    void Notify(DMessagePtr message) override;
    void SetActive(bool active) override;
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void DrawOverChildren(const DRect&) override {}
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint&, int32_t) override {}
    void KeyDown(int32_t specialKey) override;
    void CharTyped(char c) override;
    void TimerTick() override;
    void TargetChanged() override;
    virtual void BeginEditing();
    virtual void EndEditing();
    virtual DString EditText() const { return mBuffer; }
    virtual DString Text() const { return mText; }
    virtual void Commit(const DString& text);

    // Whether a typed character gets past the label's filter.
    static bool Accepts(char c);

protected:
    void SetText(const DString& text) { mText = text; }
    DString& TextField() { return mText; }
    void ApplyFont();

private:
    void PlaceCaret(const DPoint& point);
    void PassFocus();
    float Measure(const DString& text);
    void DrawCaret();

    int32_t mCaret = 0;
    DBitmap mBackground;
    int32_t mVisualFrames = 0;
    bool mEditing = false;
    bool mEditable = false;
    bool mLabelDisabled = false;
    bool mUpperCase = false;
    DRect mTextRect;
    float mFontSize = -1.0f;
    DString mText;
    DString mFamily = "Impact";
    DColor mFontColor{0, 0, 0, 255};
    DString mNextView;
    int32_t mDrawMode = 1;
    DString mMask = "*";
    std::vector<float> mPositions;
    int32_t mMaximumLength = 255;
    uint32_t mOptions;
    int32_t mBlink = 0;
    DString mBuffer;
    DString mDisplayed;
};

class DSpinner : public DLabel {
public:
    DSpinner(const DString& name, DPanelResourcePtr resource, int32_t index);

    // Stored truncated to a whole number; a value below 1 (which would divide by 0) is refused.
    void SetIncrement(float increment);
    void SetDivisor(float divisor);
    float Increment() const { return float(mIncrement); }
    float Divisor() const { return float(mDivisor); }
    virtual void SetDragScale(float scale) { mDragScale = scale; }
    virtual void SetValueList(const std::vector<int64_t>& values);
    virtual std::vector<int64_t> ValueList() const { return mValues; }
    virtual void SelectListIndex(int64_t index);
    virtual int64_t ListIndex() const { return mListIndex; }
    int64_t Minimum() const { return mMinimum; }
    int64_t Maximum() const { return mMaximum; }

    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void MouseDoubleClick(const DPoint& point, int32_t buttons) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void TargetChanged() override;
    void Commit(const DString& text) override;

protected:
    int32_t mDivisor = 1;

private:
    void PostValue(int64_t value);

    int32_t mIncrement = 1;
    int64_t mMinimum = INT64_MIN;
    int64_t mMaximum = INT64_MAX;
    std::vector<int64_t> mValues;
    int64_t mListIndex = 0;
    bool mListMode = false;
    bool mDragging = false;
    float mAccumulator = 0;
    DPoint mLastPoint;
    float mDragScale = 0.5f;
};

class DScalableSpinner : public DSpinner {
public:
    DScalableSpinner(const DString& name, DPanelResourcePtr resource, int32_t index);
    void Notify(DMessagePtr message) override;
};

}  // namespace quillfen
