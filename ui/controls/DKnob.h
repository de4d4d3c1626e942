#pragma once
// Indicators and knobs of a skin panel. DIndicator is a lamp lit while its node's text equals its
// on text. DKnob turns over a film of visual frames: dragged up or down it sends a normalised
// value (0 to 1) to a control node, and a right-click resets the node to its default. DSwitchKnob
// steps through the choices of a string choice node, one frame per choice. DScrollKnob drives a
// scroll node's position and shows the node's size with its special frames.
//
// Threads: the window's thread; nodes are changed only by posted messages.

#include <map>
#include <memory>

#include "ui/controls/DButton.h"

namespace quillfen {

class DIndicator : public DPanelControl {
public:
    DIndicator(const DString& name, DPanelResourcePtr resource, int32_t index);

    void SetTexts(const DString& on, const DString& off) {
        mOn = on;
        mOff = off;
    }
    const DString& OnText() const { return mOn; }
    int32_t State() const { return mState; }
    const DFrameSequence* Sequence(const DString& key) const;

    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void TimerTick() override;
    void TargetChanged() override;
    virtual void BuildImageStates();

private:
    void Follow(const DMessage& message);
    void Show(const char* key);

    std::map<DString, std::unique_ptr<DFrameSequence>> mSequences;
    DFrameSequence* mCurrent = nullptr;
    DBitmap mImage;
    DString mOn, mOff;
    int32_t mState = 0;
};

class DKnob : public DPanelControl {
public:
    // Posted to the node: a touch when pressed, a release when the drag ends.
    static constexpr int32_t kTouch = 13;
    static constexpr int32_t kRelease = 14;

    DKnob(const DString& name, DPanelResourcePtr resource, int32_t index);

    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void Hidden() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void TargetChanged() override;
    virtual void SetSensitivity(float gain) { mSensitivity = gain; }
    virtual void Send(float normal);
    virtual void SetScale(float scale);
    virtual float Scale() const { return mScale; }
    void SetNormal(float normal);
    void ShowValueTip(const DMessage& message);

    float Position() const { return mPosition; }
    int32_t ShownFrame() const { return mShownFrame; }
    bool IsDragging() const { return mDragging; }

protected:
    // The node as an enabled control node, or null.
    bool NodeAcceptsInput() const;
    void EndDrag();

    int32_t mFrameCount = 0;

private:
    bool mDragging = false;
    DBitmap mImage;
    int32_t mShownFrame = 0;
    float mDragStartY = 0;
    float mDragStartPosition = 0;
    float mSensitivity = 0.5f;
    float mScale = 1.0f;
    float mPosition = 0;
    bool mTooltipShown = false;
};

class DSwitchKnob : public DPanelControl {
public:
    DSwitchKnob(const DString& name, DPanelResourcePtr resource, int32_t index);

    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void TargetChanged() override;

    float Position() const { return mPosition; }
    int32_t ShownFrame() const { return mShownFrame; }

private:
    void Follow();

    bool mDragging = false;
    DBitmap mImage;
    int32_t mShownFrame = 0;
    int32_t mFrameCount = 0;
    int32_t mLastIndex = 0;
    float mPosition = 0;
    DPoint mLastPoint;
    static constexpr float kSensitivity = 1.5f;
};

class DScrollKnob : public DKnob {
public:
    DScrollKnob(const DString& name, DPanelResourcePtr resource, int32_t index);

    void Handle(DMessagePtr message) override;
    void Draw(const DRect& part) override;
    void TargetChanged() override;
    void Send(float normal) override;
    virtual void SetSpecialFraction(float fraction);
    int32_t SpecialFrame() const { return mSpecialFrame; }

private:
    DBitmap mSpecialImage;
    int32_t mSpecialFrame = 0;
    int32_t mSpecialFrameCount = 44;
};

}  // namespace quillfen
