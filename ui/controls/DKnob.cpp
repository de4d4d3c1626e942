/*
 * Turns mouse movement into messages posted to a node, and the node's answers into picture frames.
 * A new value leaves through Send or as a posted index, and comes back through Notify, Handle or
 * Follow, which pick the frame that Draw paints later. TargetChanged reads the new node's state
 * with StoreState, so a control bound to another node need not wait for a change. DKnob stores its
 * position already multiplied by mScale, which is how DScrollKnob shortens the knob's travel.
 */
#include "ui/controls/DKnob.h"

#include <cmath>

#include "audio/graph/DControlStringNode.h"
#include "core/DControlNode.h"
#include "ui/framework/DWindow.h"
#include "ui/framework/DWindowMessages.h"

namespace quillfen {

namespace {

constexpr int32_t kSizeNorthSouth = 9;

float Clamp01(float x) { return std::max(0.0f, std::min(1.0f, x)); }

}  // namespace

// --- DIndicator --------------------------------------------------------------------------------

DIndicator::DIndicator(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {}

void DIndicator::BuildImageStates() {
    mSequences.clear();
    // mCurrent points into the map just cleared, so it is dropped too and stays null until Show
    // picks a sequence.
    mCurrent = nullptr;
    // An absent pair repeats the range of the key before it.
    int64_t start = -1, end = -1;
    // The order of the keys matters, because start and end carry over from one turn to the next.
    // Keys ahead of the first complete range get no sequence.
    for (const char* key : {"OffIdle", "OffToOn", "OnIdle", "OnToOff"}) {
        DescriptionInt(DString("Start") + key, start);
        DescriptionInt(DString("End") + key, end);
        if (start != -1 && end != -1)
            mSequences[key] = std::make_unique<DFrameSequence>(int32_t(start), int32_t(end),
                                                               DFrameSequence::kOnce);
    }
}

const DFrameSequence* DIndicator::Sequence(const DString& key) const {
    auto it = mSequences.find(key);
    return it == mSequences.end() ? nullptr : it->second.get();
}

// A key without a sequence clears mCurrent, and Draw then paints nothing even though mImage still
// holds the last picture.
void DIndicator::Show(const char* key) {
    auto it = mSequences.find(key);
    mCurrent = it == mSequences.end() ? nullptr : it->second.get();
    if (mCurrent) {
        mCurrent->Restart();
        LoadFrame(DPanelResource::kVisual, mCurrent->Frame(), mImage);
    }
    Invalidate();
}

void DIndicator::AttachedToWindow() {
    BuildImageStates();
    mState = 0;
    Show("OffIdle");
    Build();
    // Texts set through SetTexts before attaching win over those in the description.
    if (mOn.empty()) Description()->FindString("OnString", mOn);
    if (mOff.empty()) Description()->FindString("OffString", mOff);
}

// Any text other than mOn counts as off; mOff is not compared. A message without a string for this
// target leaves the lamp as it was.
void DIndicator::Follow(const DMessage& message) {
    DString value;
    if (!message.FindString(TargetPath(), value)) return;
    if (value == mOn) {
        mState = 2;
        Show("OnIdle");
    } else {
        mState = 0;
        Show("OffIdle");
    }
}

void DIndicator::Notify(DMessagePtr message) {
    if (message) Follow(*message);
}

void DIndicator::TargetChanged() {
    if (!Target()) return;
    DMessage state(kRestoreStateMessage);
    Target()->StoreState(state);
    Follow(state);
}

void DIndicator::Draw(const DRect&) {
    if (mCurrent) DrawBitmapAt(mImage, Bounds().left, Bounds().top);
}

void DIndicator::TimerTick() {
    if (mCurrent) mCurrent->Step();
    Invalidate();
}

// --- DKnob -------------------------------------------------------------------------------------

DKnob::DKnob(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {}

void DKnob::AttachedToWindow() {
    mShownFrame = 0;
    // Frame 0 is loaded here because SetNormal returns early when the computed frame equals
    // mShownFrame, which was just reset to 0. mFrameCount also has to be read before SetNormal
    // uses it.
    LoadFrame(DPanelResource::kVisual, 0, mImage);
    DBitmap mask;
    LoadFrame(DPanelResource::kMask, 0, mask);
    BuildOffscreen(mask);
    mFrameCount = FrameCount(DPanelResource::kVisual);
    SetNormal(mPosition);
    Build();
    mTooltipShown = false;
}

void DKnob::SetNormal(float normal) {
    const float x = Clamp01(normal) * mScale;
    mPosition = x;
    // The product is truncated: with 64 frames, 0.5 gives 31.5 and so frame 31, and frame 63 takes
    // a position of 1. A film of one frame or none stays at frame 0.
    const int32_t frame = mFrameCount > 1 ? int32_t(x * float(mFrameCount - 1)) : 0;
    // mPosition is stored before this test, so a move within one frame still counts although
    // nothing is reloaded or redrawn.
    if (frame == mShownFrame) return;
    mShownFrame = frame;
    LoadFrame(DPanelResource::kVisual, frame, mImage);
    DBitmap mask;
    LoadFrame(DPanelResource::kMask, 0, mask);
    BuildOffscreen(mask);
    Invalidate();
}

void DKnob::SetScale(float scale) {
    mScale = scale;
    SetNormal(mPosition);
}

void DKnob::Send(float normal) {
    if (!Target()) return;
    auto message = DMessage::Make(3);
    message->SetName(TargetPath());
    message->SetNormal(normal);
    PostMessage(Target(), message);
}

bool DKnob::NodeAcceptsInput() const {
    const auto* node = dynamic_cast<const DControlNode*>(Target());
    return node && !node->IsDisabled();
}

void DKnob::EndDrag() {
    SetMouseCapture(false);
    mDragging = false;
    SetCursor(0);
}

void DKnob::MouseDown(const DPoint& point, int32_t buttons) {
    if (!NodeAcceptsInput()) return;
    PostMessage(Target(), kTouch);
    if (!HitTest(point)) return;
    if (buttons == kRightButton) {
        // A reset to the node's default, without gesture notices.
        DMessage state(0);
        Target()->StoreState(state);
        float normal = 0;
        // The default is expected under the target path plus ".normalstart". A node that stores
        // none leaves the knob untouched, and either way the press starts no drag.
        if (state.FindFloat(TargetPath() + ".normalstart", normal)) {
            SetNormal(normal);
            Send(normal);
        }
        return;
    }
    BeginGesture();
    SetMouseCapture(true);
    mDragging = true;
    // MouseMoved measures from these two anchors, not from the previous point.
    mDragStartY = point.y;
    mDragStartPosition = mPosition;
    SetCursor(kSizeNorthSouth);
    Invalidate();
    // The tip shows the node's own text, so the state is fetched at the press instead of waiting
    // for the first notice.
    DMessage state(kRestoreStateMessage);
    Target()->StoreState(state);
    ShowValueTip(state);
}

void DKnob::MouseMoved(const DPoint& point, int32_t) {
    if (!mDragging || !NodeAcceptsInput()) return;
    float d = 0;
    // A zero scale would mean dividing by zero, so d stays 0. With sensitivity 0.5 and scale 1,
    // moving 10 units up adds 0.5, and a start of 0.2 gives 0.7. Moving 30 up clamps to 1, and
    // coming back to 10 up gives 0.7 again.
    if (mScale > 0)
        d = Clamp01(((mDragStartY - point.y) * 0.1f * mSensitivity + mDragStartPosition) / mScale);
    SetNormal(d);
    Send(d);
}

void DKnob::MouseUp(const DPoint&, int32_t buttons) {
    SetMouseCapture(false);
    if (!NodeAcceptsInput()) return;
    if (mDragging || buttons == kRightButton) {
        PostMessage(Target(), kRelease);
        EndGesture();
        mDragging = false;
        SetCursor(0);
    }
    if (mTooltipShown && Window()) {
        Window()->ShowTooltip(false, {});
        mTooltipShown = false;
    }
    Invalidate();
}

void DKnob::ShowValueTip(const DMessage& message) {
    DString text;
    if (!message.FindString(TargetPath() + ".temporal", text) || !Window()) return;
    Window()->SetTooltipText(text);
    // The tip is placed once; later calls only replace its text until it is hidden.
    if (!mTooltipShown) {
        Window()->ShowTooltip(true, ToWindow(Bounds().Origin()));
        mTooltipShown = true;
    }
}

void DKnob::Notify(DMessagePtr message) {
    if (!message) return;
    // During a drag the pointer decides the position. Applying the node's echo of an earlier value
    // would pull the knob back, so only the tip follows the node.
    if (mDragging) {
        ShowValueTip(*message);
        return;
    }
    float normal = 0;
    if (message->FindNormal(TargetPath(), normal)) SetNormal(normal);
}

void DKnob::TargetChanged() {
    // The drag has to end first, or Notify would take its dragging branch and never apply the new
    // node's position.
    if (mDragging) EndDrag();
    if (!Target()) return;
    auto state = DMessage::Make(0);
    Target()->StoreState(*state);
    Notify(state);
}

void DKnob::Hidden() {
    if (mDragging) EndDrag();
}

void DKnob::Draw(const DRect&) { DrawBitmapAt(mImage, Bounds().left, Bounds().top); }

// --- DSwitchKnob -------------------------------------------------------------------------------

DSwitchKnob::DSwitchKnob(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index) {}

void DSwitchKnob::AttachedToWindow() {
    LoadFrame(DPanelResource::kVisual, 0, mImage);
    DBitmap mask;
    LoadFrame(DPanelResource::kMask, 0, mask);
    BuildOffscreen(mask);
    mFrameCount = FrameCount(DPanelResource::kVisual);
    Build();
}

void DSwitchKnob::Follow() {
    auto* node = dynamic_cast<DControlStringNode*>(Target());
    if (!node) return;
    // Without choices this becomes -1, which the clamping in MouseMoved allows for.
    mLastIndex = int32_t(node->ChoiceCount()) - 1;
    const int32_t i = node->SelectedIndex();
    // A choice beyond the pictures (or no choice) keeps the picture and mask shown.
    if (i >= 0 && i < FrameCount(DPanelResource::kVisual)) {
        mShownFrame = i;
        LoadFrame(DPanelResource::kVisual, i, mImage);
        DBitmap mask;
        LoadFrame(DPanelResource::kMask, i, mask);
        // A frame whose mask does not load leaves the last built mask in force.
        if (mask.IsLoaded()) BuildOffscreen(mask);
    }
    // Only the whole part is replaced. The fraction is a drag's progress towards the next choice,
    // and the node's echo must not discard it: 2.7 with choice 5 becomes 5.7.
    if (i >= 0 && float(i) != std::floor(mPosition))
        mPosition = float(i) + (mPosition - std::floor(mPosition));
    Invalidate();
}

void DSwitchKnob::Notify(DMessagePtr) { Follow(); }

void DSwitchKnob::TargetChanged() {
    if (mDragging) {
        mDragging = false;
        SetMouseCapture(false);
    }
    Follow();
}

void DSwitchKnob::MouseDown(const DPoint& point, int32_t) {
    if (!HitTest(point)) return;
    SetMouseCapture(true);
    BeginGesture();
    SetCursor(kSizeNorthSouth);
    mDragging = true;
    mLastPoint = point;
    Invalidate();
}

void DSwitchKnob::MouseMoved(const DPoint& point, int32_t) {
    if (!mDragging) return;
    const float old = mPosition;
    // Ten units up add 1.5 steps. Small moves add up in mPosition: three moves of 3 units, 0.45
    // each, go from 0 to 1.35 and pass one choice.
    mPosition += (mLastPoint.y - point.y) * 0.1f * kSensitivity;
    if (mPosition >= float(mFrameCount)) mPosition = float(mFrameCount) - 0.01f;
    mPosition = std::min(mPosition, float(mLastIndex));
    // The lower bound comes last, so an empty choice list, with mLastIndex at -1, still ends at 0.
    mPosition = std::max(mPosition, 0.0f);
    // Moves within one step post nothing. The picture is not changed here but in Follow, once the
    // node reports its new choice.
    if (std::floor(mPosition) != std::floor(old) && Target()) {
        auto message = DMessage::Make(kRestoreStateMessage);
        message->AddInt64(TargetPath() + ".index", int64_t(std::floor(mPosition)));
        PostMessage(Target(), message);
    }
    mLastPoint = point;
}

void DSwitchKnob::MouseUp(const DPoint&, int32_t) {
    if (!mDragging) return;
    mDragging = false;
    SetMouseCapture(false);
    SetCursor(0);
    EndGesture();
}

void DSwitchKnob::Draw(const DRect&) { DrawBitmapAt(mImage, Bounds().left, Bounds().top); }

// --- DScrollKnob -------------------------------------------------------------------------------

DScrollKnob::DScrollKnob(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DKnob(name, std::move(resource), index) {
    int64_t count = 0;
    if (DescriptionInt("SpecialFrameCount", count)) mSpecialFrameCount = int32_t(count);
    // Inert until the scroll node reports how much of the content is in view.
    SetScale(0);
    SetSpecialFraction(0);
}

void DScrollKnob::SetSpecialFraction(float fraction) {
    // A fraction of 0.75 gives frame 33 of 44. A fraction of 1 gives 44, one past the end of a
    // film of 44 frames, so the load below clamps the index while mSpecialFrame keeps the
    // unclamped number.
    mSpecialFrame = int32_t(float(mSpecialFrameCount) * fraction);
    const int32_t count = FrameCount(DPanelResource::kSpecial);
    if (count > 0)
        LoadFrame(DPanelResource::kSpecial, std::max(0, std::min(mSpecialFrame, count - 1)),
                  mSpecialImage);
    Invalidate();
}

// Both scroll messages stop here even when they lack this target's key; everything else goes on to
// DKnob.
void DScrollKnob::Handle(DMessagePtr message) {
    if (message && message->What() == kScrollPositionMessage) {
        float position = 0;
        if (message->FindFloat(TargetPath() + ".position", position)) SetNormal(position);
        return;
    }
    if (message && message->What() == kScrollSizeMessage) {
        float size = 0;
        if (message->FindFloat(TargetPath() + ".size", size)) {
            SetSpecialFraction(1 - size);
            SetScale(1 - size);
        }
        return;
    }
    DKnob::Handle(message);
}

void DScrollKnob::TargetChanged() {
    if (IsDragging()) EndDrag();
    if (!Target()) {
        // Without a node the knob returns to the inert state set up by the constructor.
        SetSpecialFraction(0);
        SetScale(0);
        SetNormal(0);
        return;
    }
    DMessage state(kRestoreStateMessage);
    Target()->StoreState(state);
    float value = 0;
    // The size is applied before the position because SetNormal multiplies by mScale: size 0.25
    // and position 0.5 give 0.75 times 0.5, or 0.375.
    if (state.FindFloat(TargetPath() + ".size", value)) {
        SetSpecialFraction(1 - value);
        SetScale(1 - value);
    }
    if (state.FindFloat(TargetPath() + ".position", value)) SetNormal(value);
}

// Sends a float under the ".position" key, the same key that Handle reads back, in place of
// DKnob's normalised message.
void DScrollKnob::Send(float normal) {
    if (!Target()) {
        SetNormal(normal);
        return;
    }
    auto message = DMessage::Make(kRestoreStateMessage);
    message->AddFloat(TargetPath() + ".position", normal);
    PostMessage(Target(), message);
}

void DScrollKnob::Draw(const DRect& part) {
    DKnob::Draw(part);
    if (!mSpecialImage.IsLoaded()) return;
    PushState(FrameState());
    DrawBitmap(mSpecialImage, mSpecialImage.Bounds(), Bounds(), 1.0f);
    PopState();
}

}  // namespace quillfen
