#pragma once
// The base of everything drawn in a window. Views form a tree: each owns its children, is a node
// of the program's node tree, and lives on the thread of the window that holds it.
//
// Coordinates are floats in the window's unscaled units. The frame is the view's position and
// size in its parent's bounds coordinates; the bounds are the view's own coordinate system (its
// origin is the scroll offset, its size the content size); the origin is where bounds point
// (0, 0) lies in the window. Mouse positions handed to a view and rectangles handed to its
// drawing operations are in its bounds coordinates.
//
// Threads: every operation runs on the window's thread (or, for a view not yet attached, on the
// thread building it). Other threads post messages to the view or to the nodes it observes.
//
// Scrolling: each view owns two scroll nodes, "horizontalscroller" and "verticalscroller". While
// it observes an axis (SetObserving) the node is a node child of the view (so it shares the
// window's looper and its path is the view's path plus its name) and the view is its observer.
// The view keeps the node in step with its frame and bounds (UpdateScrollers), and a position
// notice (777) from the node scrolls the content: a scroll bar or knob that moves the node
// scrolls the view, and a view that scrolls itself moves the node.
//
// Showing is counted and nests: hiding a view (count 1 to 0) hides each child once (message
// 782) and showing it again shows each child once (784), so a child hidden on its own stays
// hidden. A view added to a hidden parent starts hidden by that parent in the same way, and one
// taken out of a hidden parent gets that count back. A hidden view is neither drawn nor hit
// tested, gets no wheel, keys or timer ticks, and gives back the mouse capture and its hover.

#include <memory>
#include <vector>

#include "core/DControlScrollNode.h"
#include "core/DGeometry.h"
#include "core/DMessage.h"
#include "core/DNode.h"
#include "ui/framework/DClipState.h"
#include "ui/framework/DColor.h"
#include "ui/framework/DFont.h"

namespace quillfen {

class DBitmap;
class DGraphicsContext;
class DWindow;

class DView : public DNode {
public:
    // Autoresize flags.
    enum : uint32_t {
        kStretchWidth = 1,
        kFollowHorizontally = 2,
        kStretchHeight = 4,
        kFollowVertically = 8
    };

    DView(const DString& name, const DRect& frame);
    ~DView() override;

    // Tree. AddView throws when the child already has a parent, changing nothing.
    void AddView(DView* child);
    // Takes one of this view's children out (detaching it when this view is attached); any other
    // view is left alone.
    void RemoveView(DView* child);
    const std::vector<DView*>& Subviews() const { return mChildren; }
    DView* ParentView() const { return mParentView; }
    DWindow* Window() const { return mWindow; }
    const std::shared_ptr<DGraphicsContext>& Context() const { return mContext; }
    void SetContext(const std::shared_ptr<DGraphicsContext>& context);

    // Geometry.
    const DRect& Frame() const { return mFrame; }
    const DRect& Bounds() const { return mBounds; }
    const DPoint& Origin() const { return mOrigin; }
    // The part of the content in view: bounds origin with the frame's size.
    DRect VisibleRect() const { return {mBounds.left, mBounds.top, mFrame.width, mFrame.height}; }
    void SetPosition(float x, float y);
    virtual void Resize(float width, float height);
    // One side of the frame, for a view laying itself out: unlike Resize, nothing is passed to
    // the children.
    void SetWidth(float width);
    void SetHeight(float height);
    void SetFrame(const DRect& frame);
    void SetBounds(const DRect& bounds);
    // Clamped to the content that can scroll into view: 0 to bounds size minus frame size.
    void SetBoundsOrigin(float x, float y);
    // Scrolls the content and moves the scroll nodes to match.
    void ScrollTo(float x, float y);

    // Scrolling: on an observed axis the bounds size no longer follows the frame size.
    void SetObserving(bool horizontal, bool vertical);
    bool ObservesHorizontally() const { return mScrollHorizontal; }
    bool ObservesVertically() const { return mScrollVertical; }
    DControlScrollNode* HorizontalScroller() { return &mHorizontalScroller; }
    DControlScrollNode* VerticalScroller() { return &mVerticalScroller; }
    // Sets each observed axis's node from frame and bounds: position = bounds origin / (bounds
    // size - frame size) and size = frame size / bounds size while the content is larger than
    // the frame, else position 0 and size 1; the position first.
    virtual void UpdateScrollers();
    // After Resize has passed the new frame to the children.
    virtual void Resized() {}
    void RecomputeOrigin();
    virtual void OriginChanged() {}

    // Counted showing: shown while the count is positive and every ancestor is shown.
    void Show();
    void Hide();
    int ShowCount() const { return mShowCount; }
    bool IsShown() const;
    // After the count rose from 0 to 1, and after it fell from 1 to 0.
    virtual void Shown() {}
    virtual void Hidden() {}

    // Invalidation (rectangles in bounds coordinates).
    void InvalidateRect(const DRect& rect);
    void Invalidate() { InvalidateRect(mBounds); }
    void InvalidateUpward();
    bool IsDirty() const { return mDirty; }

    // Drawing. DrawTree paints a subtree; rect is in the parent's bounds coordinates.
    static void DrawTree(DView* view, const DRect& rect);
    virtual void DrawBackground(const DRect& part);
    virtual void Draw(const DRect& part) {}
    virtual void DrawOverChildren(const DRect& part) {}
    // Helpers in bounds coordinates, drawn through the window's context.
    DClipState FrameState() const { return drawingState; }
    void PushState(const DClipState& state);
    void PopState();
    void DrawFill(const DRect& rect);
    void DrawRect(const DRect& rect);
    void FillRoundRect(const DRect& rect, float radius);
    void DrawRoundRect(const DRect& rect, float radius);
    void DrawBitmapAt(const DBitmap& bitmap, float x, float y);
    void DrawBitmap(const DBitmap& bitmap, const DRect& source, const DRect& destination,
                    float alpha);
    void DrawText(const DString& text, const DRect& box, bool centreVertically, int flags);
    DPoint ToWindow(const DPoint& p) const { return {p.x + mOrigin.x, p.y + mOrigin.y}; }
    DRect ToWindow(const DRect& r) const {
        return {r.left + mOrigin.x, r.top + mOrigin.y, r.width, r.height};
    }

    // Input. ChildAtPoint: the topmost shown child whose frame strictly contains the point.
    DView* ChildAtPoint(const DPoint& point) const;
    virtual void MouseDispatch(DMessagePtr message);
    virtual void MouseDown(const DPoint& point, int32_t buttons) {}
    virtual void MouseUp(const DPoint& point, int32_t buttons) {}
    virtual void MouseMoved(const DPoint& point, int32_t buttons) {}
    virtual void MouseDoubleClick(const DPoint& point, int32_t buttons) {}
    virtual void MouseEntered(const DPoint& point, int32_t buttons, DMessagePtr message) {}
    virtual void MouseExited(const DPoint& point, int32_t buttons, DMessagePtr message) {}
    virtual void MouseWheel(const DPoint& point, int32_t buttons, int32_t wheel) {}
    virtual void Dropped(DMessagePtr message) {}
    virtual void KeyDown(int32_t specialKey) {}
    virtual void CharTyped(char c) {}
    // The view becomes (true) or stops being (false) the active input view; a panel moves the
    // activity between two of its views.
    virtual void SetActive(bool active) {}
    virtual void TimerTick() {}
    void SetInterceptsChildrenMouse(bool on) { mInterceptsChildren = on; }

    // Requests of the window; nothing happens while detached.
    void SetViewTimer(bool on);
    void SetWheelTracking(bool on);
    void SetHoverTracking(bool on) { mHoverTracking = on; }
    void SetMouseCapture(bool on);
    void SetKeyFocus(bool on);
    // The window's cursor kind (see DWindow::SetCursor).
    void SetCursor(int32_t kind);
    bool HoldsCapture() const { return mHoldsCapture; }
    bool PointerInside() const { return mPointerInside; }
    bool IsWheelTracking() const { return mWheelTracking; }

    // Attaching: run by messages 787 and 793, parents before children.
    void AttachWindow(DWindow* window);
    virtual void AttachedToWindow() {}
    virtual void DetachedFromWindow() {}

    // Observing a node: its value notices (9) reach Notify on the window's thread. A node of
    // class "DAliasNode" is followed to the node it names; the view then follows the alias
    // wherever it is pointed.
    void Watch(DNode* node);
    DNode* Target() const { return mTarget; }
    DNode* TargetAlias() const { return mTargetAlias; }
    const DString& TargetPath() const { return mTargetPath; }
    // A node this view observes tells it to forget it (message 7): when it is the target, the
    // target is released and TargetChanged runs.
    virtual void TargetReleased(DNode* node);
    // The descendant view that a dotted path relative to this view names, or null.
    DView* FindView(const DString& path);
    // A position notice (777) of this view's horizontal or vertical scroll node scrolls the
    // content to that fraction of what can scroll; false when it names neither node.
    bool FollowScroller(const DMessage& message);
    virtual void TargetChanged() {}

    void Handle(DMessagePtr message) override;
    void SourceRemoved(DNode* source) override;
    // Synchronous delivery to every child counted when it starts.
    void SendToChildren(DMessagePtr message);
    void SendCodeToChildren(int32_t code) { SendToChildren(DMessage::Make(code)); }

    // Public fields: owners and subclasses set them directly.
    uint32_t autoresize = 0;
    float marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
    DClipState drawingState;
    DFont font;
    bool transparent = false;
    bool paintsBackground = false;
    DColor backgroundColor{255, 255, 255, 255};
    const DBitmap* backgroundBitmap = nullptr;
    int32_t bitmapPlacement = 0;
    int32_t backgroundKind = 0;
    float cornerRadius = 1.0f;
    DColor borderColor{255, 0, 0, 255};

protected:
    // Drops the target without TargetChanged (for a view that releases its own observers).
    void ForgetTarget() {
        mTarget = nullptr;
        mTargetPath = DString();
    }

private:
    void TakeMargins();
    void AutoResize(const DRect& parentFrame);
    void SendOriginChange();
    void ObserveScroller(DControlScrollNode& scroller, bool& flag, bool on);
    void ReleaseMouse();

    DRect mFrame;
    DRect mBounds;
    DPoint mOrigin;
    bool mScrollHorizontal = false;
    bool mScrollVertical = false;
    int32_t mShowCount = 1;
    std::vector<DView*> mChildren;
    DView* mParentView = nullptr;
    DWindow* mWindow = nullptr;
    bool mInterceptsChildren = false;
    bool mWheelTracking = false;
    bool mHoverTracking = false;
    bool mPointerInside = false;
    bool mHoldsCapture = false;
    bool mTimer = false;
    DNode* mTarget = nullptr;
    DNode* mTargetAlias = nullptr;
    DString mTargetPath;
    std::shared_ptr<DGraphicsContext> mContext;
    bool mDirty = true;
    // Owned; node children of this view only while observed. Declared last: they go first, after
    // the destructor has taken them out of the node tree.
    DControlScrollNode mHorizontalScroller{"horizontalscroller"};
    DControlScrollNode mVerticalScroller{"verticalscroller"};
};

}  // namespace quillfen
