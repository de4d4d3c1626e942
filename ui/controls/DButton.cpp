/*
 * Draws buttons from numbered picture frames and turns mouse clicks on them into messages for a
 * target node. The animated kind maps its visual state to a frame sequence, which timer ticks
 * advance and drawing turns into a loaded picture with its hit mask. The command kind built on it
 * posts a prepared message per click and takes no further press until the target answers "ack".
 * The simple kind shows a still picture per state and writes one of two texts at its target path;
 * its on or off look follows the value the target reports, not the click. Descriptions are read on
 * attaching to a window.
 */
#include "ui/controls/DButton.h"

namespace quillfen {

namespace {

// The index into this table is compared with the state constants in BuildImageStates(), so its
// order must agree with theirs.
constexpr const char* kStateKeys[9] = {"OffIdle",  "OffHilite", "OffPressed", "OffLifted", "OnIdle",
                                       "OnHilite", "OnPressed", "OnLifted",   "Special"};
// The sequence each visual state shows (the hilite and lifted states borrow their neighbours').
constexpr const char* kShownKey[8] = {"OffIdle", "OffIdle", "OffPressed", "OffLifted",
                                      "OnIdle",  "OnIdle",  "OnPressed",  "OnPressed"};

}  // namespace

// kOnce stays on the last frame and sets done, kLoop jumps back to the first, and kBackAndForth
// turns round at the ends: frames 2 to 4 run 2, 3, 4, 3, 2, 3. With a single frame, kBackAndForth
// steps one past it and returns, which Frame() hides by clamping.
void DFrameSequence::Step() {
    current += forward ? 1 : -1;
    switch (mode) {
        case kOnce:
            if (current > last) {
                current = last;
                done = true;
            }
            break;
        case kLoop:
            if (current > last) current = first;
            break;
        case kBackAndForth:
            if (current >= last) forward = false;
            if (current <= first) forward = true;
            break;
        default:
            break;
    }
}

void DFrameSequence::Restart() {
    current = first;
    done = false;
    forward = true;
}

int32_t DFrameSequence::Frame() {
    // The clamped value is stored, so the next Step() starts inside the range. Should last lie
    // below first, the result is first.
    current = std::max(first, std::min(current, last));
    return current;
}

// --- DButton -----------------------------------------------------------------------------------

DButton::DButton(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {}

DButton::~DButton() = default;

void DButton::BuildImageStates() {
    mSequences.clear();
    // Clearing the map freed the sequence this pointer led to.
    mCurrent = nullptr;
    const int32_t n = FrameCount(DPanelResource::kVisual);
    auto set = [this](const char* key, int32_t first, int32_t last, int32_t mode) {
        mSequences[key] = std::make_unique<DFrameSequence>(first, last, mode);
    };
    // Defaults by frame count: with three or more frames, 0 is off, 1 is pressed or lifted and 2
    // is on; with fewer, these states share frame 0.
    if (n > 2) {
        set("OffIdle", 0, 0, DFrameSequence::kOnce);
        for (const char* key : {"OffPressed", "OffLifted", "OnPressed", "OnLifted"})
            set(key, 1, 1, DFrameSequence::kOnce);
        set("OnIdle", 2, 2, DFrameSequence::kOnce);
    } else {
        for (const char* key :
             {"OffIdle", "OffPressed", "OffLifted", "OnIdle", "OnPressed", "OnLifted"})
            set(key, 0, 0, DFrameSequence::kOnce);
    }
    for (int k = 0; k < 9; ++k) {
        const DString key = kStateKeys[k];
        int64_t start = -1, end = -1;
        // A description replaces a default only if it gives both ends and neither is -1.
        // StartOnIdle 4 with EndOnIdle 7, for instance, turns the still frame 2 into an animation
        // from 4 to 7 and back.
        if (!DescriptionInt("Start" + key, start) || !DescriptionInt("End" + key, end)) continue;
        if (start == -1 || end == -1) continue;
        const bool idle = k == kOffIdle || k == kOffHilite || k == kOnIdle || k == kOnHilite;
        set(kStateKeys[k], int32_t(start), int32_t(end),
            idle ? DFrameSequence::kBackAndForth : DFrameSequence::kOnce);
    }
}

const DFrameSequence* DButton::Sequence(const DString& key) const {
    auto it = mSequences.find(key);
    return it == mSequences.end() ? nullptr : it->second.get();
}

// Setting the state the button already has returns early, so a running animation is not restarted
// by repeated calls.
void DButton::SetState(int32_t state) {
    if (state == mState) return;
    mState = state;
    if (state >= 0 && state <= 7) {
        auto it = mSequences.find(kShownKey[state]);
        DFrameSequence* sequence = it == mSequences.end() ? nullptr : it->second.get();
        // A state without a sequence keeps the picture of the state before it; only kOffIdle may
        // leave the button with none.
        if (sequence || state == kOffIdle) {
            mCurrent = sequence;
            if (mCurrent) mCurrent->Restart();
        }
    }
    Invalidate();
}

// The mask has the same frame number as the picture and decides where HitTest() accepts the mouse,
// so it has to be renewed whenever the shown frame changes.
void DButton::UseCurrentMask() {
    DBitmap mask;
    LoadFrame(DPanelResource::kMask, mCurrent ? mCurrent->Frame() : 0, mask);
    // A button with one mask for all its pictures reacts the same in every state.
    if (!mask.IsLoaded()) LoadFrame(DPanelResource::kMask, 0, mask);
    BuildOffscreen(mask);
}

void DButton::AttachedToWindow() {
    BuildImageStates();
    // Without this, a button already in kOffIdle would return early from SetState() and keep the
    // null mCurrent that BuildImageStates() left.
    mState = kNoState;
    SetState(kOffIdle);
    mDrawnFrame = -1;
    if (mCurrent) {
        mDrawnFrame = mCurrent->Frame();
        LoadFrame(DPanelResource::kVisual, mDrawnFrame, mImage);
    }
    UseCurrentMask();
    Build();
}

void DButton::Draw(const DRect&) {
    if (!mCurrent) return;
    const int32_t frame = mCurrent->Frame();
    // Ticks and state changes only invalidate; the picture and its mask are loaded here, and only
    // when the frame number differs from the one last drawn.
    if (frame != mDrawnFrame) {
        LoadFrame(DPanelResource::kVisual, frame, mImage);
        mDrawnFrame = frame;
        UseCurrentMask();
    }
    DrawBitmapAt(mImage, Bounds().left, Bounds().top);
}

void DButton::TimerTick() {
    if (mCurrent) mCurrent->Step();
    Invalidate();
}

// --- DCommandButton ----------------------------------------------------------------------------

DCommandButton::DCommandButton(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DButton(name, std::move(resource), index), mLink(std::make_shared<DNodeLink>(this)) {}

// A command still on its way holds the link: its acknowledgement must not reach a freed button.
DCommandButton::~DCommandButton() { mLink->Cut(); }

// The message is built once and posted again by each later send, until another call replaces it.
void DCommandButton::SetCommand(const DString& command, bool fireOnPress) {
    mCommand = command;
    mFireOnPress = fireOnPress;
    mMessage = DMessage::Make(kCommandMessage);
    mMessage->AddString("CommandValue", command);
    mMessage->AddItem("CommandButton", mLink, kItemObject);
}

void DCommandButton::AttachedToWindow() {
    DButton::AttachedToWindow();
    DString send;
    if (!Description()->FindString("SendMessage", send)) return;
    DString text;
    // A command set by the program wins over the description's, which is taken only while the
    // command is still "None".
    if (Description()->FindString("Message", text) && mCommand == "None")
        SetCommand(text, mFireOnPress);
    if (send.empty()) mFireOnPress = true;
}

void DCommandButton::Send() {
    if (!mMessage) SetCommand(mCommand, mFireOnPress);
    BeginGesture();
    // Set before posting, because CommandReceived() ignores an acknowledgement that finds the
    // button not waiting, and the button would then stay blocked.
    mWaiting = true;
    PostMessage(Target(), mMessage);
    EndGesture();
}

void DCommandButton::MouseDown(const DPoint& point, int32_t) {
    if (mWaiting) return;
    UseCurrentMask();
    if (Target() && HitTest(point)) {
        SetState(kOffPressed);
        Invalidate();
        SetMouseCapture(true);
        mPressed = true;
        if (mFireOnPress) Send();
    }
    SetCursor(0);
}

// The click is tested against the mask of the idle picture, since the state is reset first. A
// button that fires on press has sent already; if its acknowledgement is still due, this returns
// and CommandReceived() does the release.
void DCommandButton::MouseUp(const DPoint& point, int32_t) {
    if (!mPressed || mWaiting) return;
    SetState(kOffIdle);
    UseCurrentMask();
    if (Target() && HitTest(point) && !mFireOnPress) Send();
    SetMouseCapture(false);
    mPressed = false;
    SetCursor(0);
}

void DCommandButton::MouseMoved(const DPoint& point, int32_t) {
    const bool inside = Bounds().Contains(point);
    // Capture is taken on mere hovering, over the whole rectangle rather than the mask, so that
    // the first move outside still arrives here and can give up the capture and reset the cursor.
    if (inside) {
        SetMouseCapture(true);
        SetCursor(4);
    }
    if (inside && mPressed) {
        SetCursor(4);
        SetMouseCapture(true);
        if (State() == kOffIdle) SetState(kOffPressed);
    } else if (HoldsCapture() && mPressed) {
        // Dragging out of the button cancels the click.
        SetCursor(0);
        SetMouseCapture(false);
        mPressed = false;
        if (State() == kOffPressed) SetState(kOffIdle);
    }
    if (HoldsCapture() && inside) {
        SetCursor(4);
    } else {
        SetMouseCapture(false);
        SetCursor(0);
    }
}

// The acknowledgement ends the wait and also any press still held, so the mouse-up that follows it
// does nothing.
void DCommandButton::CommandReceived(const DString& command, DMessagePtr) {
    if (command != "ack" || !mWaiting) return;
    mWaiting = false;
    SetState(kOffIdle);
    UseCurrentMask();
    SetMouseCapture(false);
    mPressed = false;
}

// Posts the command without a click: mWaiting stays as it was, so the button is not blocked until
// an answer comes.
void DCommandButton::SetActive(bool active) {
    if (!active || !Target()) return;
    if (!mMessage) SetCommand(mCommand, mFireOnPress);
    PostMessage(Target(), mMessage);
}

// A press begun on the old target must not send to the new one; with mPressed cleared, the coming
// mouse-up is ignored.
void DCommandButton::TargetChanged() {
    if (!mPressed) return;
    SetMouseCapture(false);
    mPressed = false;
}

// --- DSimpleButton -----------------------------------------------------------------------------

DSimpleButton::DSimpleButton(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {
    SetState(kOff);
}

void DSimpleButton::SetTexts(const DString& on, const DString& off, const DString& special) {
    mOn = on;
    mOff = off;
    mSpecial = special;
}

void DSimpleButton::AttachedToWindow() {
    const DMessagePtr& d = Description();
    // Texts given through SetTexts() take precedence; the description fills only the empty ones.
    if (mOn.empty()) d->FindString("OnString", mOn);
    if (mOff.empty()) d->FindString("OffString", mOff);
    if (mSpecial.empty()) d->FindString("Special", mSpecial);
    mImageMap.clear();
    int64_t endOffIdle = 0;
    if (d->HasItem("StandardImageStates") ||
        (DescriptionInt("EndOffIdle", endOffIdle) && endOffIdle == -1)) {
        // Three standard pictures serve five states: both pressed states share picture 1, and the
        // special state looks like off.
        mImageMap = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 0}};
    } else {
        // A missing key or -1 falls back to a related picture. With only StartOffIdle 4 and
        // StartOnIdle 9 given, off, off pressed and special show 4, while on and on pressed show
        // 9.
        auto start = [this](const char* key, int64_t fallback) {
            int64_t v = -1;
            return DescriptionInt(key, v) && v != -1 ? v : fallback;
        };
        const int64_t off = start("StartOffIdle", 0);
        const int64_t on = start("StartOnIdle", off);
        mImageMap[0] = uint32_t(off);
        mImageMap[2] = uint32_t(on);
        mImageMap[3] = uint32_t(start("StartOnPressed", on));
        mImageMap[1] = uint32_t(start("StartOffPressed", off));
        mImageMap[4] = uint32_t(start("StartSpecial", off));
    }
    SetState(kOff);
    Build();
}

void DSimpleButton::SetState(int32_t state) {
    mState = state;
    const uint32_t image = mImageMap[state];  // an entry 0 when the map has none
    // A picture number beyond the frames leaves the previous mask in place, and likewise the
    // previous picture below. A negative number from the description becomes a huge unsigned one
    // and is skipped the same way.
    if (image < uint32_t(FrameCount(DPanelResource::kMask))) {
        DBitmap mask;
        LoadFrame(DPanelResource::kMask, int32_t(image), mask);
        BuildOffscreen(mask);
    }
    if (image < uint32_t(FrameCount(DPanelResource::kVisual)))
        LoadFrame(DPanelResource::kVisual, int32_t(image), mImage);
    if (ShowCount() >= 1 && (!ParentView() || ParentView()->IsShown())) Invalidate();
}

void DSimpleButton::Draw(const DRect&) { DrawBitmapAt(mImage, Bounds().left, Bounds().top); }

// Goes back to the look from before the press, not to the opposite one; a state that FollowValue()
// has set meanwhile is not a pressed one and stays.
void DSimpleButton::ReleasePressed() {
    if (mState == kOnPressed) SetState(kOn);
    if (mState == kOffPressed) SetState(kOff);
}

void DSimpleButton::MouseDown(const DPoint& point, int32_t) {
    if (!HitTest(point) || mButtonDisabled) return;
    mPressed = true;
    SetMouseCapture(true);
    if (Target() && mSendOnPress) SendValue();
    if (mState == kOn) SetState(kOnPressed);
    if (mState == kOff) SetState(kOffPressed);
}

void DSimpleButton::MouseUp(const DPoint& point, int32_t) {
    if (!mPressed) return;
    if (HitTest(point) && Target() && !mSendOnPress) SendValue();
    ReleasePressed();
    SetMouseCapture(false);
    mPressed = false;
}

// Sends the text for the opposite of the present state: mOn from off, mOff from on. The pressed
// states count like their idle ones, so it works before or after MouseDown() changes the look.
void DSimpleButton::SendValue() {
    auto message = DMessage::Make(kRestoreStateMessage);
    const DString& path = TargetPath();
    if (mState == kOff || mState == kOffPressed) {
        // The text "NULL" marks a direction that has no value to write, so nothing is added at the
        // path.
        if (mOn == "NULL") {
            ReleasePressed();
        } else {
            message->AddString(path, mOn);
        }
    } else if (mState == kOn || mState == kOnPressed) {
        if (mOff == "NULL") {
            ReleasePressed();
        } else {
            message->AddString(path, mOff);
        }
    }
    BeginGesture();
    PostMessage(Target(), message);
    EndGesture();
}

// A value equal to mOn shows on, one equal to mSpecial shows special, and any other shows off. The
// disabled flag is handled after the value, so it decides the look when a message carries both.
void DSimpleButton::FollowValue(const DMessage& message) {
    const DString& path = TargetPath();
    DString value;
    if (message.FindString(path, value) && !mButtonDisabled) {
        if (value == mOn) {
            SetState(kOn);
        } else {
            SetState(value == mSpecial ? kSpecialState : kOff);
        }
    }
    int64_t disabled = 0;
    if (!message.FindInt64(path + ".disabled", disabled)) return;
    if (disabled != 0) {
        SetDisabled(true);
        SetState(kSpecialState);
        return;
    }
    SetDisabled(false);
    DMessage state(kRestoreStateMessage);
    // Values that came while the button was disabled were not followed, so the present one is
    // asked of the target.
    if (Target()) Target()->StoreState(state);
    DString now;
    state.FindString(path, now);
    SetState(now == mOn ? kOn : kOff);
}

void DSimpleButton::Notify(DMessagePtr message) {
    if (message) FollowValue(*message);
}

void DSimpleButton::TargetChanged() {
    if (mPressed) {
        SetMouseCapture(false);
        mPressed = false;
    }
    // The new target's value is read at once, so the button need not wait for a notice to show it.
    if (!Target()) return;
    DMessage state(0);
    Target()->StoreState(state);
    FollowValue(state);
}

}  // namespace quillfen
