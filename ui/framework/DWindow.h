#pragma once
// A window is a looper with a thread of its own: that thread handles the window's queue and
// input, runs the 20 ms view timer, lays out and draws the view tree into the window's back
// buffer through the window's one graphics context, and copies the damaged area to the screen
// image, over which the tooltip is drawn. With a display up, a platform window (JUCE, on the
// message thread) shows the screen image and posts its input here with the window message codes;
// without one the window is headless and the caller injects input and reads the images. A
// window opened with Open() and never started has no thread: the caller's thread is the window's
// thread, posts to it are handled at once, and RunTimers and Paint are called by hand (the
// manual clock of the tests).
//
// Threads: everything runs on the window's thread except SetBusy, Start and the destructor (the
// owner's thread). Calls that must run on the message thread are made synchronously from the
// window's thread while it holds no lock; the message thread never waits for a window. The
// screen image is shared with the message thread under mScreenLock, held only for copies.
// An exception on the window's thread is logged at the looper boundary and the loop goes on.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/DGeometry.h"
#include "core/DLooper.h"
#include "ui/framework/DBitmap.h"

namespace quillfen {

class DGraphicsContext;
class DKeyMapper;
class DView;
class DWindowPeer;

class DWindow : public DLooper {
public:
    static constexpr int64_t kTimerMicroseconds = 20000;
    // The longest the window's thread sleeps while nothing ticks (a post wakes it at once).
    static constexpr int64_t kRestingWaitMicroseconds = 1000000;
    enum Kind : int32_t {
        kFramed = 0,
        kTool = 1,
        kBareTool = 2,
        kCaptionOnly = 3,
        kPopupOrChild = 4
    };

    DWindow(const DString& name, const DRect& frame, int32_t kind = kFramed,
            int32_t closeBehaviour = 0, bool resizable = false);
    ~DWindow() override;

    // Runs the window's thread, which opens the window (on the display when one is up) and loops.
    void Start();
    // Opens the window on the calling thread; see the file comment.
    void Open();
    // Destroys the platform window and quits the looper; false when the window was not open.
    bool Close();
    bool IsOpen() const { return mOpen; }
    // Set when the window starts to go (its destructor runs): a modal wait on its thread ends.
    bool IsGoing() const { return mGoing.load(); }
    bool HasPlatformWindow() const { return mPeer != nullptr; }
    // The platform window's native handle (an X window id), 0 when headless. Any thread.
    uint64_t NativeHandle() const;

    void Init() override;
    void Loop() override;
    bool HandleException(const DException& exception) override;
    void Handle(DMessagePtr message) override;

    virtual void Opened() {}
    virtual void ApplicationActivated() {}
    virtual void ApplicationDeactivated() {}
    virtual bool QuitRequested() { return true; }
    virtual void ClientSizeChanged(int width, int height) {}
    virtual void DragTo(const DPoint& position, const DPoint& grabOffset, DRect& dragRect);

    DView* RootView() const { return mRoot; }
    DView* TooltipView() const { return mTooltip; }
    DKeyMapper* KeyMapper() const { return mKeyMapper; }
    void AddView(DView* view);

    // Damage, in view units; answers whether the window took it (open and visible).
    bool InvalidateRect(const DRect& rect);
    void InvalidateAll();
    bool IsVisible() const { return mOpen && mVisible; }
    // The damaged pixels waiting for the next paint (their bounding rectangle).
    DRect Damage() const { return mDamage; }

    void SetViewTimer(bool add, DView* view);
    void SetWheelView(bool add, DView* view);
    void SetMouseCapture(bool capture, DView* view);
    void SetKeyFocusView(bool focus, DView* view);
    size_t TimerViewCount() const { return mTimerViews.size(); }
    // Told by the platform window (message thread); a minimised window's timers stop, as a hidden
    // one's do, and its thread sleeps until a post.
    void SetMinimised(bool minimised);
    bool IsMinimised() const { return mMinimised.load(); }
    // The window's own loop ticks its timer views: there are some, and the window is seen.
    bool Ticking() const;
    const std::vector<DView*>& CaptureList() const { return mCapture; }
    DView* KeyFocusView() const { return mKeyFocus; }

    const std::shared_ptr<DGraphicsContext>& Context() const { return mContext; }
    // A context for measuring text and drawing off screen, never for the window.
    std::shared_ptr<DGraphicsContext> CreateGraphicsContext() const;
    DPoint ScaleFactors() const;
    void SetScale(const DPoint& factors);
    DRect Frame() const { return mFrame; }
    DRect ViewFrame() const;
    int32_t Kind() const { return mKind; }
    int32_t CloseBehaviour() const { return mCloseBehaviour; }
    // A window that is not resizable holds this size against size notices that report another
    // (see Handle); a resizable one takes what the notices report.
    void SetClientSize(int width, int height);
    void SetPosition(const DPoint& screen);
    // Where the client area's top-left pixel lies on the screen (from the platform window's move
    // notices); 0, 0 while the window is not open. Popup menus open relative to it.
    DPoint ScreenOrigin() const;
    DString Title() const { return mTitle; }
    void SetTitle(const DString& title);
    // The class pair every window of the program carries (WM_CLASS), as the desktop entry names it.
    static constexpr const char* kDesktopInstanceName = "lutemill";
    static constexpr const char* kDesktopClassName = "Lutemill";
    void Show();
    void Hide();

    // Cursor kinds: 0 arrow, 1 I-beam, 2 wait, 3 cross, 4 hand, 5 up arrow, 6 sizing north-west
    // to south-east, 7 north-east to south-west, 8 west-east, 9 north-south, 10 all ways, 11 to
    // 13 arrow. A kind above 13 (or below 0) keeps the current cursor. The platform window is
    // told only when the cursor it shows changes.
    void SetCursor(int32_t kind);
    // The current kind; any thread.
    int32_t Cursor() const { return mCursor.load(); }
    // The kind whose cursor the platform window shows (asked on the message thread; -1 for none
    // of them); Cursor() when headless. Any thread but the message thread, while the window is open.
    int32_t ShownCursor() const;

    // Any thread: posts 795 or 796 to the window when the flag changes; the window shows the
    // wait cursor while busy and the arrow after.
    void SetBusy(bool busy);
    bool IsBusy() const { return mBusy.load(); }
    void MapKey(char key, const DString& path, const DString& command);

    // Drag, tooltip and overlay.
    void BeginDrag(const DPoint& position, std::shared_ptr<DBitmap> image, float opacity,
                   const DPoint& grabOffset, DMessagePtr message);
    void Drop(const DPoint& position);
    void CancelDrag();
    void SetDragImageHidden(bool hidden);
    bool IsDragging() const { return mDragging; }
    DRect DragRect() const { return mDragRect; }
    void SetTooltipText(const DString& text);
    void ShowTooltip(bool show, const DPoint& position);
    bool IsTooltipShown() const { return mTooltipShown; }
    const DString& TooltipText() const { return mTooltipText; }
    void SetOverlayView(DView* view);
    DView* OverlayView() const { return mOverlay; }

    // Draws the damage into the back buffer, copies it to the screen image with the tooltip over
    // it and has the platform window show it. Nothing without damage.
    void Paint();
    // Ticks the view timers when a timer period has passed since the last tick on this clock
    // (microseconds); answers whether it ticked.
    bool RunTimers(int64_t nowMicroseconds);
    const DBitmap& BackBuffer() const { return mBackBuffer; }
    // A copy of what the screen shows.
    DBitmap ScreenCopy() const;

    // The message thread's way in: input from the platform window.
    void PostInput(DMessagePtr message);
    // Message thread: draws the screen image (the platform window's paint).
    void PaintScreenInto(void* juceGraphics) const;

private:
    // WM_CLASS and the UTF-8 title, once the platform window exists.
    void NameForTheDesktop(const DString& title);
    void MouseInput(DMessagePtr message);
    void TimerTicks();
    void ResizeRoot();
    void Present(const DRect& pixels);
    void DropBackBuffer();
    void EndDrag();
    void DestroyPeer();
    // Runs the change on the message thread later, if the platform window still lives then.
    void PostToPeer(std::function<void(DWindowPeer*)> change);

    DRect mFrame;
    DPoint mScreenOrigin;
    DString mTitle;
    int32_t mKind;
    int32_t mCloseBehaviour;
    bool mResizable;
    // How often a window that is not resizable has asked again for its size since the program
    // last set it (see the size notice in Handle).
    static constexpr int kSizeReassertions = 3;
    int mSizeReassertions = 0;
    bool mOpen = false;
    bool mVisible = false;
    std::atomic<bool> mMinimised{false};
    std::shared_ptr<DGraphicsContext> mContext;
    DKeyMapper* mKeyMapper;
    DView* mRoot;
    DView* mTooltip;
    DView* mOverlay = nullptr;
    DString mTooltipText;
    bool mTooltipShown = false;
    std::vector<DView*> mCapture;
    std::vector<DView*> mWheelViews;
    std::vector<DView*> mTimerViews;
    DView* mKeyFocus = nullptr;
    std::atomic<bool> mBusy{false};
    std::atomic<bool> mGoing{false};
    std::atomic<int32_t> mCursor{0};
    int64_t mLastTick = 0;

    bool mDragging = false;
    DPoint mGrabOffset;
    DPoint mLastMouse;
    DRect mDragRect;
    std::shared_ptr<DBitmap> mDragImage;
    float mDragOpacity = 1.0f;
    DMessagePtr mDragMessage;
    bool mDragImageHidden = false;

    DBitmap mBackBuffer;
    DRect mDamage;
    mutable std::mutex mScreenLock;
    DBitmap mScreen;  // guarded by mScreenLock
    std::unique_ptr<DWindowPeer> mPeer;
    // Held while the peer lives; released on the message thread as the peer goes.
    std::shared_ptr<int> mPeerAlive;
    std::atomic<uint64_t> mNativeHandle{0};
};

}  // namespace quillfen
