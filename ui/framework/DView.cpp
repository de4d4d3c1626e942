/*
 * Implements a tree of rectangular views that share one graphics context and take their events as
 * messages through Handle. Changes of origin, size, visibility and window run from parent to
 * child, because each child computes from values its parent has already updated. Invalidation
 * marks views dirty, and DrawTree later walks down from a view, repaints the dirty ones inside a
 * pushed clip and clears the marks. Mouse messages carry window positions, which each view turns
 * into its own content coordinates with mOrigin. A view can also watch another node, and it keeps
 * its scroll nodes and its content origin in step.
 */
#include "ui/framework/DView.h"

#include <algorithm>

#include "core/DException.h"
#include "ui/framework/DBitmap.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DWindow.h"
#include "ui/framework/DWindowMessages.h"

namespace quillfen {

// The frame stands in the parent's coordinates. The bounds are the view's own content area and
// start unscrolled, at 0, 0 with the frame's size.
DView::DView(const DString& name, const DRect& frame)
    : DNode(name, "DView"), mFrame(frame), mBounds{0, 0, frame.width, frame.height} {}

DView::~DView() {
    // A watched node deleted before the view has already left its sources: only the ones still
    // there are told.
    const std::vector<DNode*> sources = Sources();
    auto stillWatched = [&sources](DNode* node) {
        return node && std::find(sources.begin(), sources.end(), node) != sources.end();
    };
    if (stillWatched(mTarget)) mTarget->RemoveTarget(this);
    if (stillWatched(mTargetAlias)) mTargetAlias->RemoveTarget(this);
    // Done while the children are still in place, so the detach message reaches the whole subtree
    // before anything is deleted.
    if (mWindow) AttachWindow(nullptr);
    // Children go last first; each leaves the node tree with its view.
    while (!mChildren.empty()) {
        DView* child = mChildren.back();
        mChildren.pop_back();
        child->mParentView = nullptr;
        RemoveChild(child);
        delete child;
    }
    // The scroll nodes die with this view: their observers (scroll bars, knobs) are told, and
    // no list keeps a pointer to them.
    ObserveScroller(mHorizontalScroller, mScrollHorizontal, false);
    ObserveScroller(mVerticalScroller, mScrollVertical, false);
    mHorizontalScroller.Condemn();
    mVerticalScroller.Condemn();
}

void DView::SetContext(const std::shared_ptr<DGraphicsContext>& context) {
    mContext = context;
    for (DView* child : mChildren) child->SetContext(context);
}

// The parent owns the child from here on: the destructor deletes whatever is still in mChildren.
// The origin is computed before the attach message, so the child knows its place when it joins the
// window.
void DView::AddView(DView* child) {
    if (!child) return;
    if (child->mParentView || child->Parent())
        DTHROW("DView::AddView child view already has a parent");
    mChildren.push_back(child);
    child->mParentView = this;
    // Counts nest: a hidden parent holds one count of each child down.
    if (mShowCount < 1) child->Hide();
    AddChild(child);
    child->SetContext(mContext);
    child->RecomputeOrigin();
    if (mWindow) {
        auto attach = DMessage::Make(kAttachWindowMessage);
        attach->AddWindow("AttachedWindow", mWindow);
        child->Handle(attach);
    }
}

// Hands ownership back to the caller; a view that is not a direct child is left alone. The detach
// message goes out first, while the child still has its parent and its window pointer, so it can
// give up timer, wheel, capture and key focus.
void DView::RemoveView(DView* child) {
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (it == mChildren.end()) return;
    mChildren.erase(it);
    if (mWindow) child->Handle(DMessage::Make(kDetachWindowMessage));
    child->mParentView = nullptr;
    RemoveChild(child);
    child->SetContext(nullptr);
    child->RecomputeOrigin();
    // Gives back the count that a hidden parent held down, the counterpart of the Hide in AddView
    // or of the hide message.
    if (mShowCount < 1) child->Show();
}

void DView::SetPosition(float x, float y) {
    if (mFrame.left == x && mFrame.top == y) return;
    mFrame.left = x;
    mFrame.top = y;
    SendOriginChange();
}

// Along an axis without a scroll node the content is as large as the frame. With one, mBounds
// holds the content size and must survive a change of the frame. Unlike Resize, this sends the
// children no resize message.
void DView::SetWidth(float width) {
    mFrame.width = width;
    if (!mScrollHorizontal) mBounds.width = width;
    if (!mScrollVertical) mBounds.height = mFrame.height;
    UpdateScrollers();
}

void DView::SetHeight(float height) {
    mFrame.height = height;
    if (!mScrollVertical) mBounds.height = height;
    if (!mScrollHorizontal) mBounds.width = mFrame.width;
    UpdateScrollers();
}

void DView::Resize(float width, float height) {
    mFrame.width = width;
    mFrame.height = height;
    if (!mScrollHorizontal) mBounds.width = width;
    if (!mScrollVertical) mBounds.height = height;
    UpdateScrollers();
    // A view resized by its owner keeps its new distances to the parent's edges from now on.
    if (autoresize && mParentView) TakeMargins();
    // mFrame already has the new size here, so children that take their margins again while they
    // adjust measure against the same frame the message carries.
    auto resize = DMessage::Make(kResizeMessage);
    resize->AddRect("ResizeRect", mFrame);
    SendToChildren(resize);
    Resized();
}

// The position comes first, since Resize takes the margins from the frame as it then stands.
void DView::SetFrame(const DRect& frame) {
    SetPosition(frame.left, frame.top);
    Resize(frame.width, frame.height);
}

void DView::SetBounds(const DRect& bounds) {
    mBounds = bounds;
    UpdateScrollers();
    SendOriginChange();
    Invalidate();
}

// Keeps the origin between 0 and the part of the content that does not fit. With content 500 wide
// and a frame of 200, x ends at 300 at most; with content of 150 the upper limit is -50 and the
// outer max brings it to 0. The scroll nodes are not updated here, which lets FollowScroller use
// this without writing back to the node it follows.
void DView::SetBoundsOrigin(float x, float y) {
    x = std::max(0.0f, std::min(x, mBounds.width - mFrame.width));
    y = std::max(0.0f, std::min(y, mBounds.height - mFrame.height));
    if (x == mBounds.left && y == mBounds.top) return;
    mBounds.left = x;
    mBounds.top = y;
    SendOriginChange();
    Invalidate();
}

void DView::ScrollTo(float x, float y) {
    SetBoundsOrigin(x, y);
    UpdateScrollers();
}

void DView::ObserveScroller(DControlScrollNode& scroller, bool& flag, bool on) {
    // Repeated calls with the same state do nothing, so a scroll node is not added or removed
    // twice and the destructor can switch both off without asking.
    if (on == flag) return;
    flag = on;
    if (on) {
        AddChild(&scroller);
        scroller.AddTarget(this);
    } else {
        // Not observed any more: its notices would name a path that is no longer below this view.
        scroller.RemoveTarget(this);
        RemoveChild(&scroller);
    }
}

void DView::SetObserving(bool horizontal, bool vertical) {
    ObserveScroller(mHorizontalScroller, mScrollHorizontal, horizontal);
    ObserveScroller(mVerticalScroller, mScrollVertical, vertical);
    if (horizontal || vertical) UpdateScrollers();
}

namespace {
// Where the content stands along one axis, as a scroll node holds it.
void ViewScrollerFraction(float origin, float frame, float content, float& position, float& size) {
    // Content 500, frame 200 and origin 75 give an excess of 300, so position 0.25 and size 0.4.
    // Content that fits gives 0 and 1, which also avoids dividing by zero.
    const float excess = content - frame;
    if (excess > 0) {
        position = origin / excess;
        size = frame / content;
    } else {
        position = 0;
        size = 1;
    }
}
}  // namespace

void DView::UpdateScrollers() {
    float position = 0, size = 1;
    if (mScrollHorizontal) {
        ViewScrollerFraction(mBounds.left, mFrame.width, mBounds.width, position, size);
        mHorizontalScroller.SetPosition(position);
        mHorizontalScroller.SetSize(size);
    }
    if (mScrollVertical) {
        ViewScrollerFraction(mBounds.top, mFrame.height, mBounds.height, position, size);
        mVerticalScroller.SetPosition(position);
        mVerticalScroller.SetSize(size);
    }
}

// Goes through Handle, which recomputes this view's origin first and then forwards the message, so
// that each child adds to a fresh parent origin.
void DView::SendOriginChange() { Handle(DMessage::Make(kOriginMessage)); }

// mOrigin is where the content point 0, 0 lies in the window. With a parent origin of 100, a frame
// at 20 and content scrolled by 30, it is 100 + 20 - 30 = 90. The parent's origin must be up to
// date before this runs.
void DView::RecomputeOrigin() {
    const DPoint parent = mParentView ? mParentView->mOrigin : DPoint{};
    mOrigin = {parent.x + mFrame.left - mBounds.left, parent.y + mFrame.top - mBounds.top};
    OriginChanged();
}

// Show and Hide count, and a view is visible itself at 1 or more. Only the step from 0 to 1 has
// effects: a view hidden twice from 1 stands at -1 and needs two calls to come back.
void DView::Show() {
    if (++mShowCount != 1) return;
    Invalidate();
    SendCodeToChildren(kShowViewMessage);
    Shown();
}

void DView::Hide() {
    // Acts just on the step from 1 to 0. The message sent below makes each child hide by one count
    // as well, which the show message later returns.
    if (--mShowCount != 0) return;
    // A hidden view must not go on taking the mouse through the window's capture list.
    ReleaseMouse();
    SendCodeToChildren(kHideViewMessage);
    Hidden();
}

// Holding the capture and hovering share a single entry in the window's list, so one call removes
// it for both reasons.
void DView::ReleaseMouse() {
    if (mWindow && (mHoldsCapture || mPointerInside)) mWindow->SetMouseCapture(false, this);
    mHoldsCapture = false;
    mPointerInside = false;
}

bool DView::IsShown() const {
    for (const DView* v = this; v; v = v->mParentView) {
        if (v->mShowCount < 1) return false;
    }
    return true;
}

void DView::InvalidateRect(const DRect& rect) {
    if (!mDirty && mWindow && IsShown()) {
        // Set before the calls below: if one of them leads back to this view, it finds the mark
        // and does not start the walk again.
        mDirty = true;
        // What lies behind a transparent view shows through it, so the nearest ancestor that is
        // not transparent has to be repainted too. The children are marked because this view's
        // background is painted over them.
        DView* opaque = this;
        while (opaque->transparent && opaque->mParentView) opaque = opaque->mParentView;
        if (opaque != this) opaque->Invalidate();
        for (DView* child : mChildren) child->Invalidate();
    }
    // Runs even when the view is already dirty, since a later call may name a different rectangle.
    if (mWindow && mShowCount > 0 && (!mParentView || mParentView->IsShown()))
        mWindow->InvalidateRect(ToWindow(rect));
}

void DView::InvalidateUpward() {
    for (DView* v = this; v; v = v->mParentView) v->Invalidate();
    if (mWindow) mWindow->InvalidateAll();
}

// The rectangle is in the parent's content coordinates, like the view's frame. A view that is not
// dirty is not painted itself, but its children are still visited, as one of them may be.
void DView::DrawTree(DView* view, const DRect& rect) {
    const DRect& f = view->mFrame;
    const bool apart = f.Bottom() < rect.top || rect.Bottom() < f.top || f.Right() < rect.left ||
                       rect.Right() < f.left;
    if (apart || view->mShowCount < 1 || (view->mParentView && !view->mParentView->IsShown()))
        return;
    // The tooltip is drawn over the screen copy only, never into the back buffer.
    if (view->mWindow && view == view->mWindow->TooltipView()) return;
    // Moves the visible part from the parent's coordinates into the view's own content. With the
    // frame at 20, the content scrolled to 30 and the part starting at 25, it starts at 25 + 30 -
    // 20 = 35. Children receive this part, so their clips stay inside what their ancestors show.
    DRect part = f.Intersect(rect);
    part.left += view->mBounds.left - f.left;
    part.top += view->mBounds.top - f.top;
    // Read once, so that the push below and the pop after the children stay paired even if the
    // flag changes while drawing.
    const bool dirty = view->mDirty;
    DGraphicsContext* context = view->mContext.get();
    if (dirty && context) {
        // The clip goes into the view's own state: a view that draws in a state of its own
        // (FrameState, changed and pushed) stays inside what its ancestors show of it. A copy
        // with the clip off would paint scrolled-away content over the views around it.
        const DRect clip = view->ToWindow(part);
        view->drawingState.clipOn = true;
        view->drawingState.clipX = clip.left;
        view->drawingState.clipY = clip.top;
        view->drawingState.clipWidth = clip.width;
        view->drawingState.clipHeight = clip.height;
        // The thin pen goes into a copy, so the view's own state keeps its pen width.
        DClipState state = view->drawingState;
        state.penWidth = 0.5f;
        context->PushClip(state);
        if (view->paintsBackground) view->DrawBackground(part);
        view->Draw(part);
    }
    // Children may add or drop siblings while they draw: walk by index over the count at start.
    const size_t count = view->mChildren.size();
    for (size_t i = 0; i < count && i < view->mChildren.size(); ++i)
        DrawTree(view->mChildren[i], part);
    if (dirty && context) {
        // Drawn after the children and still under this view's clip, so it lies on top of them.
        view->DrawOverChildren(part);
        context->PopClip();
    }
    // Without a context nothing was painted, so the mark stays for a later pass.
    if (context) view->mDirty = false;
}

void DView::PushState(const DClipState& state) {
    if (mContext) mContext->PushClip(state);
}

void DView::PopState() {
    if (mContext) mContext->PopClip();
}

void DView::DrawFill(const DRect& r) {
    if (!mContext) return;
    const DRect w = ToWindow(r);
    mContext->FillRect(w.left, w.top, w.width, w.height);
}

void DView::DrawRect(const DRect& r) {
    if (!mContext) return;
    const DRect w = ToWindow(r);
    mContext->DrawRect(w.left, w.top, w.width, w.height);
}

void DView::FillRoundRect(const DRect& r, float radius) {
    if (!mContext) return;
    const DRect w = ToWindow(r);
    // The path belongs to the shared context: it is emptied before use so that nothing left over
    // is filled, and afterwards so that nothing is left for the next drawing.
    mContext->ResetPath();
    mContext->AddRoundRectPath(w.left, w.top, w.width, w.height, radius);
    mContext->FillPath();
    mContext->ResetPath();
}

void DView::DrawRoundRect(const DRect& r, float radius) {
    if (!mContext) return;
    const DRect w = ToWindow(r);
    mContext->ResetPath();
    mContext->AddRoundRectPath(w.left, w.top, w.width, w.height, radius);
    mContext->DrawPath();
    mContext->ResetPath();
}

void DView::DrawBitmapAt(const DBitmap& bitmap, float x, float y) {
    if (!mContext) return;
    const DPoint w = ToWindow(DPoint{x, y});
    mContext->DrawBitmapAt(bitmap, w.x, w.y, 1.0f);
}

void DView::DrawBitmap(const DBitmap& bitmap, const DRect& source, const DRect& destination,
                       float alpha) {
    if (mContext) mContext->DrawBitmapPart(bitmap, source, ToWindow(destination), alpha);
}

void DView::DrawText(const DString& text, const DRect& box, bool centreVertically, int flags) {
    if (!mContext) return;
    const DRect w = ToWindow(box);
    mContext->DrawText(text, w.left, w.top, w.width, w.height, font, centreVertically, flags);
}

void DView::DrawBackground(const DRect& part) {
    const DRect b = mBounds;
    // A bitmap replaces the colour background altogether; backgroundKind is then not looked at.
    if (backgroundBitmap) {
        const DBitmap& bm = *backgroundBitmap;
        const float w = float(bm.Width()), h = float(bm.Height());
        switch (bitmapPlacement) {
            case 0:
                DrawBitmapAt(bm, b.left, b.top);
                break;
            // Centred at its own size. In bounds 300 wide a bitmap of 101 starts at 150 - 50 =
            // 100, the half of the bitmap being rounded down to whole pixels.
            case 1:
                DrawBitmap(bm, bm.Bounds(),
                           {b.width * 0.5f - float(bm.Width() / 2),
                            b.height * 0.5f - float(bm.Height() / 2), w, h},
                           1.0f);
                break;
            case 2:
                DrawBitmap(bm, bm.Bounds(), b, 1.0f);
                break;
            // Stretched across the width at the bitmap's own height; the next case stretches the
            // height and keeps the width.
            case 3:
                DrawBitmap(bm, bm.Bounds(), {0, 0, b.width, h}, 1.0f);
                break;
            case 4:
                DrawBitmap(bm, bm.Bounds(), {0, 0, w, b.height}, 1.0f);
                break;
            default:
                break;
        }
        return;
    }
    DClipState state = drawingState;
    // Starts from the state in force, which holds the clip DrawTree pushed, so the background
    // cannot spill outside the visible part.
    if (mContext) state = mContext->CurrentState();
    switch (backgroundKind) {
        // A plain fill has no shape, so the part to be redrawn is enough. The kinds with an
        // outline draw the full bounds and leave the cutting to the clip.
        case 0:
            state.fillColor = backgroundColor;
            PushState(state);
            DrawFill(part);
            PopState();
            break;
        case 1: {
            state.fillColor = backgroundColor;
            PushState(state);
            DrawFill(b);
            PopState();
            DClipState outline = state;
            outline.penColor = borderColor;
            outline.penWidth = 0.1f;
            PushState(outline);
            DrawRect(b);
            PopState();
            break;
        }
        case 2:
            state.fillColor = backgroundColor;
            state.penColor = borderColor;
            state.penWidth = 0.2f;
            state.antialias = true;
            PushState(state);
            FillRoundRect(b, cornerRadius);
            DrawRoundRect(b, cornerRadius);
            PopState();
            break;
        // An outline in a fixed colour without a fill; backgroundColor and borderColor play no
        // part.
        case 3:
            state.penColor = {255, 0, 0, 255};
            state.penWidth = 1.0f;
            PushState(state);
            DrawRect(b);
            if (mContext) mContext->ResetPath();
            PopState();
            break;
        default:
            break;
    }
}

// Searches from the last child, which DrawTree paints last and therefore on top, so the uppermost
// of overlapping views is found. The point is in this view's content coordinates, as the child
// frames are.
DView* DView::ChildAtPoint(const DPoint& point) const {
    for (auto it = mChildren.rbegin(); it != mChildren.rend(); ++it) {
        if ((*it)->mShowCount > 0 && (*it)->mFrame.Contains(point)) return *it;
    }
    return nullptr;
}

void DView::MouseDispatch(DMessagePtr message) {
    DPoint position;
    if (!message->FindPoint("Position", position)) return;
    const DPoint point{position.x - mOrigin.x, position.y - mOrigin.y};
    int32_t buttons = 0;
    message->FindInt("MouseButtonState", buttons);
    switch (message->What()) {
        case kMouseDoubleClickMessage:
            MouseDoubleClick(point, buttons);
            break;
        case kMouseDownMessage:
            MouseDown(point, buttons);
            break;
        case kMouseMoveMessage: {
            // While the pointer is inside, the view stands in the window's capture list, because
            // it would otherwise not hear of the move that takes the pointer out. If it already
            // holds the capture for itself, that entry serves and is left alone.
            if (mHoverTracking) {
                const bool inside = mBounds.Contains(point);
                if (inside && !mPointerInside) {
                    mPointerInside = true;
                    if (!mHoldsCapture && mWindow) mWindow->SetMouseCapture(true, this);
                    MouseEntered(point, buttons, message);
                } else if (!inside && mPointerInside) {
                    mPointerInside = false;
                    if (!mHoldsCapture && mWindow) mWindow->SetMouseCapture(false, this);
                    MouseExited(point, buttons, message);
                }
            }
            MouseMoved(point, buttons);
            break;
        }
        case kMouseUpMessage:
            MouseUp(point, buttons);
            if (message->HasItem("dragging")) Dropped(message);
            break;
        case kMouseWheelMessage: {
            int32_t wheel = 0;
            message->FindInt("Wheel", wheel);
            // Wheel messages are not routed by position on their way here, so the view checks for
            // itself that the pointer is over its visible part.
            if (VisibleRect().Contains(point) && IsShown()) MouseWheel(point, buttons, wheel);
            break;
        }
        default:
            break;
    }
}

void DView::SetViewTimer(bool on) {
    if (!mWindow) return;
    mWindow->SetViewTimer(on, this);
    // Remembered so that AttachWindow can stop the timer when the view leaves the window; wheel
    // tracking keeps its flag for the same purpose.
    mTimer = on;
}

void DView::SetWheelTracking(bool on) {
    if (!mWindow || on == mWheelTracking) return;
    mWindow->SetWheelView(on, this);
    mWheelTracking = on;
}

void DView::SetMouseCapture(bool on) {
    // Asked again while it holds the capture, a view would stand twice in the capture list and
    // get every mouse message twice.
    if (!mWindow || on == mHoldsCapture) return;
    mHoldsCapture = on;
    // While the pointer is inside, hovering already keeps the entry in the window's list, so only
    // the flag changes. Letting go of the capture then leaves the entry until the pointer goes
    // out.
    if (!mPointerInside) mWindow->SetMouseCapture(on, this);
}

void DView::SetKeyFocus(bool on) {
    if (mWindow) mWindow->SetKeyFocusView(on, this);
}

void DView::SetCursor(int32_t kind) {
    if (mWindow) mWindow->SetCursor(kind);
}

// In a parent 400 wide, a view at 10 with width 100 gets a left margin of 10 and a right margin of
// 400 - 110 = 290. AutoResize works from these.
void DView::TakeMargins() {
    if (!mParentView) return;
    const DRect& p = mParentView->mFrame;
    marginLeft = mFrame.left;
    marginTop = mFrame.top;
    marginRight = p.width - mFrame.Right();
    marginBottom = p.height - mFrame.Bottom();
}

void DView::AttachWindow(DWindow* window) {
    if (window) {
        // Window, margins and origin are set before the children are told, since their origins
        // build on this one. AttachedToWindow comes last, when the whole subtree is attached.
        mWindow = window;
        if (autoresize && mParentView) TakeMargins();
        RecomputeOrigin();
        auto attach = DMessage::Make(kAttachWindowMessage);
        attach->AddWindow("AttachedWindow", window);
        SendToChildren(attach);
        AttachedToWindow();
        return;
    }
    if (mWindow) {
        if (mTimer) mWindow->SetViewTimer(false, this);
        mTimer = false;
        if (mWheelTracking) mWindow->SetWheelView(false, this);
        mWheelTracking = false;
        ReleaseMouse();
        // The window never hands keys to a view that left it.
        mWindow->SetKeyFocusView(false, this);
    }
    // Called while mWindow is still set, so the hook can use the window a last time. The children
    // follow afterwards and each gives up its own registrations.
    DetachedFromWindow();
    mWindow = nullptr;
    SendCodeToChildren(kDetachWindowMessage);
}

void DView::AutoResize(const DRect& p) {
    // A copy, because SetPosition below changes mFrame while the old values are still needed.
    const DRect f = mFrame;
    float x = f.left, y = f.top, width = f.width, height = f.height;
    bool moved = false;
    if (autoresize & kFollowHorizontally) {
        // With margins of 10 and 290 and a parent grown from 400 to 500, stretching gives a width
        // of 500 - 300 = 200. Without it the view keeps its width of 100 and moves to 500 - 100 -
        // 290 = 110.
        if (autoresize & kStretchWidth) {
            width = p.width - (marginRight + marginLeft);
        } else {
            x = p.width - f.width - marginRight;
            moved = true;
        }
    }
    bool movedVertically = false;
    if (autoresize & kFollowVertically) {
        if (autoresize & kStretchHeight) {
            height = p.height - (marginBottom + marginTop);
        } else {
            y = p.height - f.height - marginBottom;
            // Sets both axes at once, so the horizontal move is made separately below just when
            // this branch was not taken.
            SetPosition(x, y);
            movedVertically = true;
        }
    }
    if (moved && !movedVertically) SetPosition(x, f.top);
    if (width != f.width || height != f.height) Resize(width, height);
}

void DView::Watch(DNode* node) {
    // An alias stands for the node it names: the view watches that node and listens to the alias,
    // whose notice names the next node when it is pointed elsewhere.
    if (node && node->ClassName() == "DAliasNode") {
        DMessage state(kRestoreStateMessage);
        node->StoreState(state);
        DNode* named = nullptr;
        // An alias that names itself is treated as a plain node; following it would call Watch
        // without end.
        if (state.FindNode(node->Path(), named) && named != node) {
            if (mTargetAlias) mTargetAlias->RemoveTarget(this);
            mTargetAlias = node;
            Watch(named);
            node->AddTarget(this);
            return;
        }
    }
    // The old target is left before the new one is joined, so watching the same node again does
    // not register the view twice. Null ends the watching and still reports TargetChanged.
    if (mTarget) mTarget->RemoveTarget(this);
    mTarget = node;
    mTargetPath = node ? node->Path() : DString();
    if (node) node->AddTarget(this);
    TargetChanged();
}

// The source is going away by itself, so the pointers are just dropped and RemoveTarget is not
// called on it.
void DView::SourceRemoved(DNode* source) {
    if (source == mTargetAlias) mTargetAlias = nullptr;
    TargetReleased(source);
}

void DView::TargetReleased(DNode* node) {
    if (!node || node != mTarget) return;
    mTarget = nullptr;
    mTargetPath = DString();
    TargetChanged();
}

// Answers null for an empty path, one that begins with a dot, this view itself, and a node that is
// not a view: the failed cast leaves the loop below without a start.
DView* DView::FindView(const DString& path) {
    DNode* node = nullptr;
    if (path.empty() || path[0] == '.' || !FindNode(path, node) || node == this) return nullptr;
    DView* view = dynamic_cast<DView*>(node);
    // Only a view of this view's own subtree.
    for (DView* v = view; v; v = v->mParentView) {
        if (v == this) return view;
    }
    return nullptr;
}

bool DView::FollowScroller(const DMessage& message) {
    // The echo of this view's own UpdateScrollers names the place it already shows; moving to
    // excess * (origin / excess) could land a rounding step away and scroll for nothing.
    float position = 0, current = 0, size = 0;
    if (mScrollHorizontal &&
        message.FindFloat(mHorizontalScroller.Path() + ".position", position)) {
        // Position 0.25 with content 500 and a frame of 200 scrolls to 300 * 0.25 = 75. The answer
        // is true even when nothing moves, as the message did concern this scroll node.
        ViewScrollerFraction(mBounds.left, mFrame.width, mBounds.width, current, size);
        if (position != current)
            SetBoundsOrigin((mBounds.width - mFrame.width) * position, mBounds.top);
        return true;
    }
    if (mScrollVertical && message.FindFloat(mVerticalScroller.Path() + ".position", position)) {
        ViewScrollerFraction(mBounds.top, mFrame.height, mBounds.height, current, size);
        if (position != current)
            SetBoundsOrigin(mBounds.left, (mBounds.height - mFrame.height) * position);
        return true;
    }
    return false;
}

void DView::SendToChildren(DMessagePtr message) {
    // A handler may change the child list, so the index is checked against both counts; children
    // appended meanwhile do not get this message.
    const size_t count = mChildren.size();
    for (size_t i = 0; i < count && i < mChildren.size(); ++i) mChildren[i]->Handle(message);
}

void DView::Handle(DMessagePtr message) {
    if (!message) return;
    switch (message->What()) {
        case kMouseDoubleClickMessage:
        case kMouseDownMessage:
        case kMouseMoveMessage:
        case kMouseUpMessage: {
            DPoint position;
            if (!message->FindPoint("Position", position)) return;
            const DPoint point{position.x - mOrigin.x, position.y - mOrigin.y};
            // The child under the pointer takes the message, and this view sees it first only if
            // it intercepts. A view that holds the capture or the pointer is skipped here, because
            // the window's capture list already brings it the message.
            if (DView* child = ChildAtPoint(point)) {
                if (mInterceptsChildren && !mHoldsCapture && !mPointerInside)
                    MouseDispatch(message);
                child->Handle(message);
            } else if (!mHoldsCapture && !mPointerInside) {
                MouseDispatch(message);
            }
            return;
        }
        case kMouseWheelMessage:
            MouseDispatch(message);
            return;
        case kResizeMessage: {
            DRect parent;
            if (message->FindRect("ResizeRect", parent)) AutoResize(parent);
            return;
        }
        case kOriginMessage:
            RecomputeOrigin();
            SendToChildren(message);
            return;
        case kAttachWindowMessage: {
            void* window = nullptr;
            message->FindPointerItem("AttachedWindow", window);
            // Read back as a DNode first and then narrowed to DWindow, so that an offset between
            // the two types is applied.
            AttachWindow(static_cast<DWindow*>(static_cast<DNode*>(window)));
            return;
        }
        case kDetachWindowMessage:
            AttachWindow(nullptr);
            return;
        case kValueMessage: {
            DNode* named = nullptr;
            // A notice from the alias names the node it now points to. Watch then swaps the target
            // alone, and the view goes on listening to the alias. Other value notices go to
            // Notify.
            if (mTargetAlias && message->FindNode(mTargetAlias->Path(), named)) {
                if (named != mTarget) Watch(named);
                return;
            }
            Notify(message);
            return;
        }
        case kWatchTargetMessage:
        case kScrollSizeMessage: {
            // A scroll node's size notice carries no target and changes nothing here.
            DNode* node = nullptr;
            if (message->FindNode("target", node)) Watch(node);
            return;
        }
        case kScrollPositionMessage:
            FollowScroller(*message);
            return;
        case kEnabledMessage:
        case kDisabledMessage:
            Invalidate();
            return;
        case kEditChangedMessage:
            SendToChildren(message);
            return;
        case kHideViewMessage:
            Hide();
            return;
        case kShowViewMessage:
            Show();
            return;
        default:
            DNode::Handle(message);
    }
}

}  // namespace quillfen
