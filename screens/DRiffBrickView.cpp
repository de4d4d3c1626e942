/*
 * Shows one riff, or an empty cell, and turns presses, drags, drops and menu picks into calls on
 * the riff or messages to the application. The riff is the view's target, so a null Riff() selects
 * the empty-cell path in drawing, hovering and dropping. TargetChanged takes over the new riff's
 * title, gives the riff this brick's colour and cell, and watches its title node, so colour and
 * cell must be set before the target. Copying a riff or making one from a layer is left to the
 * ".app" node, and the brick waits in the loading state meanwhile.
 */
#include "screens/DRiffBrickView.h"

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DAppUser.h"
#include "ui/framework/DWindow.h"
#include "screens/DRiffListView.h"

namespace quillfen {

namespace {

constexpr int32_t kBrickCommand = 1;
// Notify compares the picked text with these same words, so a change here needs one there. "Delete
// Riff" must stay last, because UpdateDeleteChoice looks at the end of the list only.
const DStringList kBrickMenuChoices{"Switch Riff", "Duplicate Riff", "Export Riff", "Delete Riff"};

// The text rectangle every brick shares, made once from the first brick's mask.
DRect& BrickTextRect() {
    static DRect rect;
    return rect;
}
bool& BrickTextRectMade() {
    static bool made = false;
    return made;
}

}  // namespace

DRiffBrickView::DRiffBrickView(const DString& name, DPanelResourcePtr resource, int32_t index)
    : DPanelControl(name, std::move(resource), index), mMenuChoice("menuselection", "None") {
    // Choices and value are set before AddTarget, so this set-up does not come back to Notify as a
    // pick. "None" is not one of the choices and matches no branch there.
    mMenuChoice.SetChoices(kBrickMenuChoices);
    mMenuChoice.SetValue("None");
    AddChild(&mMenuChoice);
    mMenuChoice.AddTarget(this);
    mMenu.SetNode(&mMenuChoice);
}

// The link is cut first, so a late job answer cannot reach a brick that is being taken apart. The
// title node belongs to the riff and may outlive the brick, so the brick must stop watching it.
// The menu node is a member and has to leave the child list before it is destroyed.
DRiffBrickView::~DRiffBrickView() {
    mLink->Cut();
    StopObservingTitle();
    mMenuChoice.RemoveTarget(this);
    RemoveChild(&mMenuChoice);
}

// Null without a target, and also for a target that is not a DRiffBay.
DRiffBay* DRiffBrickView::Riff() const { return dynamic_cast<DRiffBay*>(Target()); }

void DRiffBrickView::SetSelected(bool on) {
    mSelected = on;
    Invalidate();
}

void DRiffBrickView::ClearLoading() {
    mLoading = false;
    Invalidate();
}

void DRiffBrickView::CommandReceived(const DString& command, DMessagePtr message) {
    if (command == "clearloading") ClearLoading();
}

void DRiffBrickView::SetGridCell(int64_t column, int64_t row) {
    mColumn = column;
    mRow = row;
}

// May be called with nothing watched, or twice in a row, since the pointer is cleared after the
// removal.
void DRiffBrickView::StopObservingTitle() {
    if (mTitleNode) mTitleNode->RemoveTarget(this);
    mTitleNode = nullptr;
}

DNode* DRiffBrickView::Application() {
    DNode* app = nullptr;
    return FindNode(".app", app) ? app : nullptr;
}

void DRiffBrickView::AttachedToWindow() {
    DPanelControl::Build();
    if (!BrickTextRectMade()) {
        // Without a mask, or with a mask that has no opaque row, the whole frame serves as text
        // rectangle. A zero height must not stay: the font size is taken from it, for example a
        // height of 2 gives a size of 1.1.
        BrickTextRect() = Offscreen() ? OpaqueBounds() : DRect{0, 0, Frame().width, Frame().height};
        if (BrickTextRect().height <= 0) BrickTextRect() = {0, 0, Frame().width, Frame().height};
        BrickTextRectMade() = true;
    }
    LoadFrame(DPanelResource::kVisual, 0, mEmptyLook);
    LoadFrame(DPanelResource::kVisual, 1, mRiffLook);
    LoadFrame(DPanelResource::kVisual, 2, mSelectedLook);
    // Told when the pointer comes and goes, for the tooltip of a name too long for the brick.
    SetHoverTracking(true);
    font.SetFamily("AauxMedium");
    // A share of the brick's height leaves a usual riff name ("Riff 12") whole on the brick; a
    // longer one is cut with an ellipsis after its start and shown whole in the tooltip.
    font.SetSize(BrickTextRect().height * kTitleShareOfHeight);
}

// Measures with the font Draw uses. A title exactly as wide as the rectangle counts as fitting,
// and without a context nothing can be measured, so the answer is false.
bool DRiffBrickView::IsTitleShortened() {
    if (!Context() || mTitle.empty()) return false;
    return Context()->MeasureText(mTitle, font) > BrickTextRect().width;
}

// The tooltip belongs to the window and other views may use it, so mTooltipShown makes the brick
// hide only a tooltip it has shown itself.
void DRiffBrickView::ShowWholeTitle(bool show) {
    DWindow* window = Window();
    if (!window) return;
    if (show) {
        window->SetTooltipText(mTitle);
        window->ShowTooltip(true, ToWindow(DPoint{0, Bounds().height}));
        mTooltipShown = true;
    } else if (mTooltipShown) {
        window->ShowTooltip(false, {0, 0});
        mTooltipShown = false;
    }
}

// The first state paints the brick's colour under the picture, the second turns pen and fill black
// for the text; the two pops at the end match them, so no branch may return early. Loading is
// tested before the drag hover, so a loading cell keeps its "Loading" text while something is
// dragged across it.
void DRiffBrickView::Draw(const DRect& part) {
    const DRect b = Bounds();
    const DRect text = BrickTextRect();
    DClipState state = FrameState();
    state.fillColor = backgroundColor;
    PushState(state);
    DrawFill(b);
    state.penColor = DColor::Black();
    state.fillColor = DColor::Black();
    PushState(state);
    if (Riff()) {
        const DBitmap& look = mSelected ? mSelectedLook : mRiffLook;
        if (look.IsLoaded()) DrawBitmap(look, look.Bounds(), b, 1.0f);
        DrawText(mTitle, text, true, 0);
    } else if (mLoading) {
        if (mRiffLook.IsLoaded()) DrawBitmap(mRiffLook, mRiffLook.Bounds(), b, 1.0f);
        DrawText(mTitle, text, false, 0);
        DrawText("Loading", text, true, 0);
    } else if (mDragHover) {
        if (mRiffLook.IsLoaded()) DrawBitmap(mRiffLook, mRiffLook.Bounds(), b, 1.0f);
        DrawText(mTitle, text, true, 0);
    } else if (mEmptyLook.IsLoaded()) {
        DrawBitmap(mEmptyLook, mEmptyLook.Bounds(), b, 1.0f);
    }
    PopState();
    PopState();
}

void DRiffBrickView::MouseDown(const DPoint& point, int32_t buttons) {
    // An empty or loading cell takes no press: neither flag is set, so the later move and release
    // do nothing there.
    if (mLoading || !Riff()) return;
    mPressPoint = point;
    SetMouseCapture(true);
    if (buttons & 1)
        mLeftPressed = true;
    else if (buttons & 2)
        mRightPressed = true;
}

// Looks at the list as it is now, so repeated calls neither remove a second entry nor add a
// duplicate. Withholding turns four choices into three; mDeleteWithheld remembers this, and the
// next call that finds the riff deletable appends the entry at the end again.
void DRiffBrickView::UpdateDeleteChoice() {
    DStringList choices;
    mMenuChoice.Choices(choices);
    DRiffBridge* bridge = TheRiffBridge();
    DRiffBay* riff = Riff();
    if (bridge && bridge->IsConnected() && riff && riff->Creator() != LoggedInUserName()) {
        // Only its creator may delete a riff of a collaboration.
        if (!choices.empty() && choices.back() == "Delete Riff") {
            choices.pop_back();
            mMenuChoice.SetChoices(choices);
        }
        mDeleteWithheld = true;
        return;
    }
    if (mDeleteWithheld && (choices.empty() || choices.back() != "Delete Riff")) {
        choices.push_back("Delete Riff");
        mMenuChoice.SetChoices(choices);
    }
    mDeleteWithheld = false;
}

// The switcher is the bay "rs" beside the riff, under the same parent. The brick does not mark
// itself selected here; that is left to SetSelected.
void DRiffBrickView::SwitchToRiff() {
    DRiffBay* riff = Riff();
    if (!riff || !riff->ParentBay()) return;
    if (auto* switcher = dynamic_cast<DRiffSwitcher*>(riff->ParentBay()->FindBay("rs")))
        switcher->PostRiffMessage(riff);
}

// A click counts on release and only inside the brick. After a drag both flags are already cleared
// by StartDrag, so its release neither switches nor opens the menu.
void DRiffBrickView::MouseUp(const DPoint& point, int32_t buttons) {
    const bool inside = Bounds().Contains(point);
    if (mLeftPressed) {
        if (inside && !mSelected && Riff()) SwitchToRiff();
        mLeftPressed = false;
        SetMouseCapture(false);
    } else if (mRightPressed) {
        mRightPressed = false;
        SetMouseCapture(false);
        // Refreshed just before the menu opens, because the collaboration may have connected or
        // ended since the riff was set.
        if (inside) UpdateDeleteChoice();
        if (inside && Window() && Context()) {
            const DPoint corner = Context()->ScalePoint(ToWindow(DPoint{0, Bounds().Bottom()}));
            const DPoint screen = Window()->ScreenOrigin();
            mMenu.Track(Window(), corner.x + screen.x, corner.y + screen.y);
        }
    }
    SetCursor(0);
}

void DRiffBrickView::MouseMoved(const DPoint& point, int32_t buttons) {
    if (!mLeftPressed && !mRightPressed) return;
    // The pointer must leave a small square around the press point, on either axis, before a drag
    // starts. With a slop of 0.2 and a press at x = 3.0, a move to 3.1 is still a click and one to
    // 3.3 is a drag.
    if (point.x > mPressPoint.x - kDragSlop && point.x < mPressPoint.x + kDragSlop &&
        point.y > mPressPoint.y - kDragSlop && point.y < mPressPoint.y + kDragSlop)
        return;
    StartDrag();
}

void DRiffBrickView::StartDrag() {
    // Read before the flags are cleared in the next step, since the right button is what makes the
    // drag a copy.
    const bool copy = mRightPressed;
    mLeftPressed = mRightPressed = false;
    SetMouseCapture(false);
    DRiffBay* riff = Riff();
    if (!riff || !Window()) return;
    std::shared_ptr<DBitmapContext> image;
    if (mRiffLook.IsLoaded() && Context()) {
        const DPoint scale = Context()->Scale();
        image = std::make_shared<DBitmapContext>(mRiffLook.Width(), mRiffLook.Height(),
                                                 Context().get(), scale.x, scale.y);
        DClipState state;
        state.fillColor = backgroundColor;
        image->PushClip(state);
        // Bitmap sizes are in pixels and the fill takes scaled units: a picture 120 pixels wide at
        // scale 10 is filled over 12 units.
        image->FillRect(0, 0, mRiffLook.Width() / scale.x, mRiffLook.Height() / scale.y);
        image->DrawBitmapAt(mRiffLook, 0, 0);
        DFont title = font;
        image->DrawText(mTitle, BrickTextRect().left, BrickTextRect().top, BrickTextRect().width,
                        BrickTextRect().height, title, true, 0);
        image->PopClip();
    }
    auto message = DMessage::Make(kBrickDrag);
    // The item's name carries the kind of drag; MouseEntered and Dropped tell a move from a copy
    // by which of the two names they find.
    message->AddRiffBay(copy ? "copyriff" : "dragriff", riff);
    message->AddNode("dragbrick", this);
    Window()->BeginDrag(Origin(), image, 0.7f, {0, 0}, message);
    if (auto* list = dynamic_cast<DRiffListView*>(ParentView())) list->SetDragScrolling(true);
}

// Without a drag this offers the tooltip; with one, an empty cell previews the riff as if already
// dropped. The preview borrows mTitle, which an empty cell does not draw once mDragHover is off.
void DRiffBrickView::MouseEntered(const DPoint& point, int32_t buttons, DMessagePtr message) {
    const bool dragging = message && message->HasItem("dragging");
    if (!dragging && Riff() && IsTitleShortened()) ShowWholeTitle(true);
    if (!dragging || Riff()) return;
    DRiffBay* dragged = nullptr;
    if (message->FindRiffBay("dragriff", dragged) && dragged) {
        mDraggedRiff = dragged;
        mTitle = dragged->Title();
    } else if (message->FindRiffBay("copyriff", dragged) && dragged) {
        mTitle = "->copy";
    } else {
        return;
    }
    // The brick itself shows the preview, so the floating picture would cover it; MouseExited
    // brings the picture back.
    if (Window()) Window()->SetDragImageHidden(true);
    mDragHover = true;
    Invalidate();
}

void DRiffBrickView::MouseExited(const DPoint& point, int32_t buttons, DMessagePtr message) {
    ShowWholeTitle(false);
    // The mDragHover test keeps a brick that hid no drag picture from showing it again.
    if (!message || !message->HasItem("dragging") || Riff() || !mDragHover) return;
    if (Window()) Window()->SetDragImageHidden(false);
    mDragHover = false;
    mDraggedRiff = nullptr;
    Invalidate();
}

void DRiffBrickView::PostCommand(const DString& command, bool withRiff, bool withView) {
    DNode* app = Application();
    if (!app) return;
    auto message = DMessage::Make(kBrickCommand);
    message->AddString("CommandValue", command);
    if (withRiff) message->AddRiffBay("riff", Riff());
    if (withView) message->AddNode("view", this);
    PostMessage(app, message);
}

void DRiffBrickView::Dropped(DMessagePtr message) {
    int32_t dragging = 0;
    if (!message || !message->FindInt("dragging", dragging)) return;
    mDragHover = false;
    DRiffBay* riff = Riff();
    if (dragging == kBrickDrag) {
        // An occupied cell refuses a riff, so a drop never replaces one.
        if (riff) return;
        DRiffBay* dragged = nullptr;
        if (message->FindRiffBay("dragriff", dragged) && dragged) {
            dragged->SetListPosition(mColumn, mRow);
        } else if (message->FindRiffBay("copyriff", dragged) && dragged) {
            DNode* app = Application();
            if (!app) return;
            auto copy = DMessage::Make(kBrickCommand);
            copy->AddString("CommandValue", "copyriff");
            copy->AddRiffBay("riff", dragged);
            copy->AddNode("view", this);
            copy->AddItem("brickviewlink", mLink, kItemObject);
            copy->AddInt64("row", mRow);
            copy->AddInt64("column", mColumn);
            // Set before the message is posted, so that an answer clearing the flag cannot be
            // overwritten by it.
            mLoading = true;
            PostMessage(app, copy);
        }
        Invalidate();
        return;
    }
    if (dragging != kLayerDrag) return;
    if (riff) {
        // Stays -1 when the message has no length, so such a layer ends in the refusal below
        // instead of being copied.
        int64_t length = -1;
        message->FindInt64("rifflengthinsamples", length);
        if (length == riff->Transport().LengthInSamples()) {
            message->SetWhat(kCopyLayerIntoRiff);
            if (riff->RecorderBay()) PostMessage(riff->RecorderBay(), message);
        } else if (DAppUser* user = CurrentAppUser()) {
            user->Ask(kDialogInformation, "Copy Layer Not Possible",
                      "The layer you are trying to copy is a different length than this Riff.");
        }
        return;
    }
    DNode* app = Application();
    if (!app) return;
    // The layer's own drag message is sent on as the command, so the file, offset and values
    // packed at the start of the drag travel with it.
    message->SetWhat(kBrickCommand);
    message->AddString("CommandValue", "newriff");
    message->AddString("copylayer", "copylayer");
    message->AddNode("brickview", this);
    message->AddItem("brickviewlink", mLink, kItemObject);
    message->AddInt64("row", mRow);
    message->AddInt64("column", mColumn);
    mLoading = true;
    PostMessage(app, message);
    Invalidate();
}

void DRiffBrickView::Notify(DMessagePtr message) {
    DString text;
    if (message->FindString(mMenuChoice.Path(), text)) {
        if (text == "Switch Riff") {
            if (!mSelected) SwitchToRiff();
        } else if (text == "Duplicate Riff") {
            PostCommand("copyriff", true, true);
        } else if (text == "Export Riff") {
            PostCommand("saveriff", false, false);
        } else if (text == "Delete Riff") {
            PostCommand("deleteriff", true, false);
        }
        return;
    }
    if (mTitleNode && message->FindString(mTitleNode->Path(), text)) {
        mTitle = text;
        Invalidate();
    }
}

void DRiffBrickView::TargetChanged() {
    // A press begun on the old riff must not end as a click or drag on the new one.
    if (HoldsCapture()) SetMouseCapture(false);
    mLeftPressed = mRightPressed = false;
    StopObservingTitle();
    if (DRiffBay* riff = Riff()) {
        riff->SetColor(backgroundColor.Argb());
        mTitle = riff->Title();
        riff->SetListPosition(mColumn, mRow);
        mLoading = false;
        mDragHover = false;
        mTitleNode = &riff->TitleNode();
        mTitleNode->AddTarget(this);
        UpdateDeleteChoice();
    } else {
        // mLoading is left as it is: a cell waiting for a riff goes on waiting when its target is
        // cleared.
        mTitle.clear();
    }
    Invalidate();
}

void DRiffBrickView::TargetReleased(DNode* node) {
    // The title node is going away itself, so the pointer is just dropped, without RemoveTarget on
    // it.
    if (node && node == mTitleNode) {
        mTitleNode = nullptr;
        return;
    }
    // Done before the base class handles the release, while Target() still tells that it is the
    // riff that goes.
    if (node && node == Target()) StopObservingTitle();
    DPanelControl::TargetReleased(node);
    mTitle.clear();
    Invalidate();
}

}  // namespace quillfen
