#pragma once
// The buttons of a skin panel. DCommandButton posts a command text to its node when clicked and
// then takes no click until the node acknowledges ("ack"); its pictures and visual states come
// from DButton. DSimpleButton is a toggle bound to a value node: a click writes its on or its
// off text into the node, and what it shows follows the node's value, its disabled flag and a
// third "special" value.
//
// Threads: the window's thread. Nodes are read from their notices and stored state, and changed
// only by posted messages.

#include <map>
#include <memory>

#include "core/DNodeLink.h"
#include "ui/framework/DPanelControl.h"

namespace quillfen {

// A run of frame numbers a button or indicator steps through.
struct DFrameSequence {
    enum Mode : int32_t { kOnce = 0, kLoop = 1, kBackAndForth = 2 };
    DFrameSequence(int32_t first, int32_t last, int32_t mode)
        : first(first), last(last), current(first), mode(mode) {}
    void Step();
    void Restart();
    // The current frame clamped into first..last (and stored so).
    int32_t Frame();
    int32_t FrameCount() const { return last - first + 1; }

    bool done = false;
    bool forward = true;
    int32_t first;
    int32_t last;
    int32_t current;
    int32_t mode;
};

class DButton : public DPanelControl {
public:
    enum State : int32_t {
        kOffIdle = 0,
        kOffHilite = 1,
        kOffPressed = 2,
        kOffLifted = 3,
        kOnIdle = 4,
        kOnHilite = 5,
        kOnPressed = 6,
        kOnLifted = 7,
        kSpecial = 8,
        kNoState = 9
    };

    DButton(const DString& name, DPanelResourcePtr resource, int32_t index);
    ~DButton() override;

    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void TimerTick() override;
    virtual void BuildImageStates();
    virtual void SetState(int32_t state);
    virtual int32_t State() const { return mState; }
    // The sequence of a state key ("OffIdle" ... "Special"), null when none.
    const DFrameSequence* Sequence(const DString& key) const;
    // The frame the button shows now (-1 without a sequence).
    int32_t ShownFrame() const { return mCurrent ? mCurrent->current : -1; }

protected:
    // The mask of the frame shown becomes the hit mask.
    void UseCurrentMask();

private:
    DFrameSequence* mCurrent = nullptr;
    std::map<DString, std::unique_ptr<DFrameSequence>> mSequences;
    int32_t mState = kNoState;
    int32_t mDrawnFrame = -1;
    DBitmap mImage;
};

class DCommandButton : public DButton {
public:
    DCommandButton(const DString& name, DPanelResourcePtr resource, int32_t index);
    ~DCommandButton() override;

    void SetCommand(const DString& command, bool fireOnPress);
    const DString& Command() const { return mCommand; }
    bool FiresOnPress() const { return mFireOnPress; }
    bool IsWaiting() const { return mWaiting; }

    void Notify(DMessagePtr) override {}
    void CommandReceived(const DString& command, DMessagePtr message) override;
    void SetActive(bool active) override;
    void AttachedToWindow() override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void TargetChanged() override;

private:
    void Send();

    bool mPressed = false;
    bool mFireOnPress = false;
    bool mWaiting = false;
    DString mCommand = "None";
    DMessagePtr mMessage;
    // What its commands carry for the acknowledgement: cut when the button goes.
    DNodeLinkPtr mLink;
};

class DSimpleButton : public DPanelControl {
public:
    enum State : int32_t { kOff = 0, kOffPressed = 1, kOn = 2, kOnPressed = 3, kSpecialState = 4 };

    DSimpleButton(const DString& name, DPanelResourcePtr resource, int32_t index);

    void SetTexts(const DString& on, const DString& off, const DString& special);
    const DString& OnText() const { return mOn; }
    const DString& OffText() const { return mOff; }
    const DString& SpecialText() const { return mSpecial; }

    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void Draw(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void TargetChanged() override;
    virtual void SetState(int32_t state);
    virtual int32_t State() const { return mState; }
    virtual void SendValue();
    virtual void SetDisabled(bool disabled) { mButtonDisabled = disabled; }
    virtual bool IsButtonDisabled() const { return mButtonDisabled; }
    virtual void SetSendOnPress(bool on) { mSendOnPress = on; }
    virtual bool SendsOnPress() const { return mSendOnPress; }
    void ReleasePressed();
    // The visual frame a state shows.
    uint32_t ImageOf(int32_t state) { return mImageMap[state]; }

private:
    void FollowValue(const DMessage& message);

    DString mOn, mOff, mSpecial;
    int32_t mState = kOff;
    std::map<int32_t, uint32_t> mImageMap;
    DBitmap mImage;
    bool mPressed = false;
    bool mSendOnPress = true;
    bool mButtonDisabled = false;
};

}  // namespace quillfen
