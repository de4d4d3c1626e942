#include "ui/framework/DWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include "core/DLog.h"
#include "core/DMessageFunctor.h"
#include "platform/xcbview/WindowIdentity.h"
#include "ui/framework/DGraphicsContext.h"
#include "ui/framework/DKeyMapper.h"
#include "ui/framework/DPopupMenu.h"
#include "ui/framework/DUrlBitmapCache.h"
#include "ui/framework/DView.h"
#include "ui/framework/DWindowMessages.h"
#include "ui/framework/DWindowSystem.h"
#include "ui/framework/JuceBridge.h"

namespace quillfen {

// The platform window: lives on the message thread, shows the window's screen image and posts
// its input to the window. It is destroyed (on the message thread) before the window's looper
// quits, so it never posts to a window that could handle the post on the message thread.
class DWindowPeer : public juce::Component {
public:
    explicit DWindowPeer(DWindow& window) : mWindow(window) {
        setOpaque(true);
        setWantsKeyboardFocus(true);
    }

    void paint(juce::Graphics& g) override { mWindow.PaintScreenInto(&g); }

    void mouseDown(const juce::MouseEvent& e) override {
        Mouse(e.getNumberOfClicks() > 1 ? kMouseDoubleClickMessage : kMouseDownMessage, e);
    }
    void mouseUp(const juce::MouseEvent& e) override {
        // The toolkit reports the buttons held before the release; the views read the state
        // after it (a right-click's release reports no button), as the button-up message does.
        auto message = MouseMessage(kMouseUpMessage, e);
        int32_t state = 0;
        message->FindInt("MouseButtonState", state);
        message->AddInt("MouseButtonState", state & (kControlKey | kShiftKey), kItemMouseState);
        mWindow.PostInput(message);
    }
    void mouseMove(const juce::MouseEvent& e) override { Mouse(kMouseMoveMessage, e); }
    void mouseDrag(const juce::MouseEvent& e) override { Mouse(kMouseMoveMessage, e); }
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override {
        auto message = MouseMessage(kMouseWheelMessage, e);
        // One notch is 120, whatever the platform's step.
        message->AddInt("Wheel", wheel.deltaY > 0 ? 120 : (wheel.deltaY < 0 ? -120 : 0),
                        kItemWheel);
        mWindow.PostInput(message);
    }
    bool keyPressed(const juce::KeyPress& key) override {
        auto message = DMessage::Make(kKeyMessage);
        const int code = key.getKeyCode();
        int32_t special = 0;
        if (code == juce::KeyPress::leftKey) special = kKeyLeft;
        if (code == juce::KeyPress::rightKey) special = kKeyRight;
        if (code == juce::KeyPress::upKey) special = kKeyUp;
        if (code == juce::KeyPress::downKey) special = kKeyDown;
        if (code == juce::KeyPress::deleteKey) special = kKeyDelete;
        int32_t character = int32_t(key.getTextCharacter());
        // The control characters a label edits with, whatever the platform reports for them.
        if (code == juce::KeyPress::returnKey) character = 13;
        if (code == juce::KeyPress::backspaceKey) character = 8;
        if (code == juce::KeyPress::escapeKey) character = 27;
        if (code == juce::KeyPress::tabKey) character = 9;
        if (special) character = 0;
        message->AddInt("Key", special);
        message->AddInt("Char", character > 0 && character < 256 ? character : 0);
        mWindow.PostInput(message);
        return true;
    }
    void focusGained(FocusChangeType) override {
        mWindow.PostInput(DMessage::Make(kApplicationActivatedMessage));
    }
    void focusLost(FocusChangeType) override {
        mWindow.PostInput(DMessage::Make(kApplicationDeactivatedMessage));
    }
    void userTriedToCloseWindow() override { mWindow.PostInput(DMessage::Make(kCloseMessage)); }
    void resized() override {
        if (!isOnDesktop()) return;
        auto message = DMessage::Make(kSizedMessage);
        message->AddRect("SizedRect", {0, 0, float(getWidth()), float(getHeight())});
        mWindow.PostInput(message);
    }
    void minimisationStateChanged(bool minimised) override {
        mWindow.SetMinimised(minimised);
        if (minimised) mWindow.PostInput(DMessage::Make(kMinimizedMessage));
    }
    void moved() override {
        if (!isOnDesktop()) return;
        auto message = DMessage::Make(kMoveMessage);
        const auto at = getScreenPosition();
        message->AddPoint("MovePoint", {float(at.x), float(at.y)});
        mWindow.PostInput(message);
    }

private:
    DMessagePtr MouseMessage(int32_t code, const juce::MouseEvent& e) {
        auto message = DMessage::Make(code);
        message->AddPoint("Position", {e.position.x, e.position.y});
        int32_t state = 0;
        if (e.mods.isLeftButtonDown()) state |= kLeftButton;
        if (e.mods.isRightButtonDown()) state |= kRightButton;
        if (e.mods.isMiddleButtonDown()) state |= kMiddleButton;
        if (e.mods.isCtrlDown()) state |= kControlKey;
        if (e.mods.isShiftDown()) state |= kShiftKey;
        message->AddInt("MouseButtonState", state, kItemMouseState);
        return message;
    }
    void Mouse(int32_t code, const juce::MouseEvent& e) {
        mWindow.PostInput(MouseMessage(code, e));
    }

    DWindow& mWindow;
};

namespace {

juce::MouseCursor::StandardCursorType JuceCursorType(int32_t kind) {
    switch (kind) {
        case 1:
            return juce::MouseCursor::IBeamCursor;
        case 2:
            return juce::MouseCursor::WaitCursor;
        case 3:
            return juce::MouseCursor::CrosshairCursor;
        case 4:
            return juce::MouseCursor::PointingHandCursor;
        case 5:
            return juce::MouseCursor::TopEdgeResizeCursor;
        case 6:
            return juce::MouseCursor::TopLeftCornerResizeCursor;
        case 7:
            return juce::MouseCursor::TopRightCornerResizeCursor;
        case 8:
            return juce::MouseCursor::LeftRightResizeCursor;
        case 9:
            return juce::MouseCursor::UpDownResizeCursor;
        case 10:
            return juce::MouseCursor::UpDownLeftRightResizeCursor;
        default:
            return juce::MouseCursor::NormalCursor;
    }
}

constexpr int32_t kLastCursorKind = 13;

int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DRect Union(const DRect& a, const DRect& b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const float l = std::min(a.left, b.left), t = std::min(a.top, b.top);
    return {l, t, std::max(a.Right(), b.Right()) - l, std::max(a.Bottom(), b.Bottom()) - t};
}

}  // namespace

DWindow::DWindow(const DString& name, const DRect& frame, int32_t kind, int32_t closeBehaviour,
                 bool resizable)
    : DLooper(name),
      mFrame(frame),
      mKind(kind),
      mCloseBehaviour(closeBehaviour),
      mResizable(resizable),
      mContext(std::make_shared<DGraphicsContext>()),
      mKeyMapper(new DKeyMapper()),
      mRoot(new DView("winvu", {0, 0, frame.width, frame.height})),
      mTooltip(new DView("tooltipview", {0, 0, 0, 0})) {
    AddChild(mKeyMapper);
    AddChild(mRoot);
    mRoot->autoresize = DView::kStretchWidth | DView::kFollowHorizontally | DView::kStretchHeight |
                        DView::kFollowVertically;
    mRoot->SetContext(mContext);
    mTooltip->backgroundColor = {255, 255, 255, 200};
    mTooltip->paintsBackground = true;
    mTooltip->font.Set("AauxMedium", 1.2f, false, false, false);
    mTooltip->borderColor = {0, 0, 0, 200};
    mTooltip->backgroundKind = 1;
    mRoot->AddView(mTooltip);
    DUrlBitmapCache::WindowOpened(this);
}

DWindow::~DWindow() {
    mGoing.store(true);
    DUrlBitmapCache::WindowGoing(this);
    if (mOverlay) mRoot->RemoveView(mOverlay);
    if (IsRunning() && !IsExternallyDriven() && !IsLooperThread() &&
        !DWindowSystem::IsMessageThread()) {
        // The window's thread draws through the peer: it lets the peer go itself while the
        // looper still queues the peer's input, and this thread waits for that. (The message
        // thread cannot wait here: the window's thread needs it to destroy the peer.)
        struct PeerRelease : DMessageFunctor {
            DWindow* window;
            std::promise<void> done;
            void Invoke() override {
                window->DestroyPeer();
                done.set_value();
            }
        };
        auto job = std::make_shared<PeerRelease>();
        job->window = this;
        std::future<void> released = job->done.get_future();
        auto message = DMessage::Make(kRunFunctionMessage);
        message->AddFunctor("runfunction", job);
        PostMessage(this, message);
        released.wait();
    }
    DestroyPeer();
    // The thread runs our overrides: it ends before this part of the object goes.
    if (!IsLooperThread()) {
        Quit(true);
        WaitForThread(INT64_MAX);
    }
    mRoot->AttachWindow(nullptr);
    RemoveChild(mRoot);
    RemoveChild(mKeyMapper);
    delete mRoot;
    delete mKeyMapper;
}

void DWindow::Start() { Run(); }

void DWindow::Init() {
    DUrlBitmapCache::SetWindowThread(true);
    Open();
}

void DWindow::Open() {
    if (mOpen) return;
    mContext->SetScale(mContext->Scale().x, mContext->Scale().y);
    mRoot->SetContext(mContext);
    mRoot->AttachWindow(this);
    mOpen = true;
    mCursor.store(0);  // a new platform window shows the arrow
    if (DWindowSystem::IsDisplayUp() && IsLooperThread()) {
        const DRect frame = mFrame;
        const juce::String title = ToJuce(Name());
        DWindowPeer* created = nullptr;
        uint64_t handle = 0;
        DWindowSystem::CallOnMessageThread([&] {
            auto* peer = new DWindowPeer(*this);
            peer->setBounds(int(frame.left), int(frame.top), int(frame.width), int(frame.height));
            peer->setName(title);
            int flags = juce::ComponentPeer::windowAppearsOnTaskbar;
            if (mKind == kFramed || mKind == kTool || mKind == kCaptionOnly)
                flags |= juce::ComponentPeer::windowHasTitleBar;
            if (mKind == kFramed || mKind == kTool)
                flags |= juce::ComponentPeer::windowHasCloseButton;
            if (mResizable) flags |= juce::ComponentPeer::windowIsResizable;
            peer->addToDesktop(flags);
            if (auto* native = peer->getPeer())
                handle = uint64_t(reinterpret_cast<uintptr_t>(native->getNativeHandle()));
            created = peer;
        });
        mPeer.reset(created);
        if (created) mPeerAlive = std::make_shared<int>(0);
        // Published after the peer: a thread that reads the handle may then use the peer.
        mNativeHandle.store(handle);
        NameForTheDesktop(Name());
    }
    Opened();
    Show();
    mLastTick = NowMicroseconds();
    if (DNode* parent = Parent()) {
        auto opened = DMessage::Make(kWindowOpenedMessage);
        opened->AddWindow("window", this);
        PostMessage(parent, opened);
    }
}

void DWindow::DestroyPeer() {
    if (!mPeer) return;
    mNativeHandle.store(0);
    DWindowPeer* peer = mPeer.release();
    // Repaints still queued on the message thread see the token gone and skip the peer.
    auto alive = std::move(mPeerAlive);
    auto destroy = [peer, &alive] {
        alive.reset();
        delete peer;
    };
    if (!DWindowSystem::CallOnMessageThread(destroy)) destroy();
}

bool DWindow::Close() {
    if (!mOpen) return false;
    DestroyPeer();
    mOpen = false;
    mVisible = false;
    DLooper::Quit(false);
    return true;
}

uint64_t DWindow::NativeHandle() const { return mNativeHandle.load(); }

void DWindow::SetMinimised(bool minimised) {
    mMinimised.store(minimised);
    DLooper::Wake();
}

bool DWindow::Ticking() const { return !mTimerViews.empty() && IsVisible() && !mMinimised.load(); }

void DWindow::Loop() {
    int64_t next = mLastTick + kTimerMicroseconds;
    while (IsRunning()) {
        bool ticking = false;
        try {
            DispatchQueue();
            if (!IsRunning()) break;
            const int64_t now = NowMicroseconds();
            // No view that ticks, or no one to see it: the thread sleeps until a post.
            ticking = Ticking();
            if (ticking && now >= next) {
                RunTimers(now);
                next = now - next > kTimerMicroseconds ? now + kTimerMicroseconds
                                                       : next + kTimerMicroseconds;
            }
            Paint();
        } catch (const DException& e) {
            e.Log();
        } catch (const std::exception& e) {
            Log("DWindow::Loop - %s: %s\n", Name().CStr(), e.what());
        } catch (...) {
            Log("DWindow::Loop - %s: unknown exception\n", Name().CStr());
        }
        const int64_t wait = ticking ? next - NowMicroseconds() : kRestingWaitMicroseconds;
        if (wait > 0) WaitForWake(wait);
    }
}

bool DWindow::HandleException(const DException& exception) {
    // Logged by the looper; the window goes on, so the program lives to save its recovery data.
    return true;
}

// Input is the window thread's to handle. Once that thread has ended (a window on its way out)
// the platform window may still report a focus change or a key from the message thread; handled
// there it would run a window that is being taken apart, so it is dropped.
//
// The platform window calls this from the message thread until ~DWindow has let it go, that is
// while the destructors of the window's own class and of DWindow rewrite its virtual table
// pointer: the thread is woken through the looper's own wake, by name, which a window does not
// override, so no virtual call reads that pointer meanwhile.
void DWindow::PostInput(DMessagePtr message) {
    if (message && QueueWithoutWaking(this, std::move(message))) DLooper::Wake();
}

bool DWindow::RunTimers(int64_t now) {
    if (now - mLastTick < kTimerMicroseconds) return false;
    mLastTick = now;
    TimerTicks();
    return true;
}

void DWindow::TimerTicks() {
    // A tick may add or remove timer views: walk a copy, and skip views removed meanwhile.
    const std::vector<DView*> views = mTimerViews;
    for (DView* view : views) {
        if (std::find(mTimerViews.begin(), mTimerViews.end(), view) == mTimerViews.end()) continue;
        if (view->IsShown()) view->TimerTick();
    }
}

void DWindow::AddView(DView* view) { mRoot->AddView(view); }

bool DWindow::InvalidateRect(const DRect& rect) {
    if (!IsVisible()) return false;
    const DRect p = mContext->ScaleRect(rect);
    const float l = std::trunc(p.left), t = std::trunc(p.top), r = std::trunc(p.Right()),
                b = std::trunc(p.Bottom());
    const DRect client{0, 0, std::trunc(mFrame.width), std::trunc(mFrame.height)};
    const DRect pixels = DRect{l, t, r - l, b - t}.Intersect(client);
    if (pixels.width > 0 && pixels.height > 0) mDamage = Union(mDamage, pixels);
    return true;
}

void DWindow::InvalidateAll() {
    if (IsVisible()) InvalidateRect(ViewFrame());
}

void DWindow::SetViewTimer(bool add, DView* view) {
    auto it = std::find(mTimerViews.begin(), mTimerViews.end(), view);
    if (add) {
        if (it != mTimerViews.end()) {
            DebugPrint("DWindow::SetViewTimer - %s already in list! \n", view->Path().CStr());
            return;
        }
        mTimerViews.push_back(view);
    } else if (it != mTimerViews.end()) {
        mTimerViews.erase(it);
    }
}

void DWindow::SetWheelView(bool add, DView* view) {
    auto it = std::find(mWheelViews.begin(), mWheelViews.end(), view);
    if (add) {
        mWheelViews.push_back(view);
    } else if (it != mWheelViews.end()) {
        mWheelViews.erase(it);
    }
}

void DWindow::SetMouseCapture(bool capture, DView* view) {
    if (!mOpen) return;
    if (capture) {
        if (view) mCapture.push_back(view);
        return;
    }
    if (view) mCapture.erase(std::remove(mCapture.begin(), mCapture.end(), view), mCapture.end());
}

void DWindow::SetKeyFocusView(bool focus, DView* view) {
    if (focus) {
        mKeyFocus = view;
    } else if (mKeyFocus == view) {
        mKeyFocus = nullptr;
    }
}

std::shared_ptr<DGraphicsContext> DWindow::CreateGraphicsContext() const {
    auto context = std::make_shared<DGraphicsContext>();
    const DPoint scale = mContext->Scale();
    context->SetScale(scale.x, scale.y);
    return context;
}

DPoint DWindow::ScaleFactors() const { return mContext->Scale(); }

void DWindow::SetScale(const DPoint& factors) {
    mContext->SetScale(factors.x, factors.y);
    ResizeRoot();
}

DRect DWindow::ViewFrame() const {
    const DPoint s = mContext->Scale();
    return {0, 0, mFrame.width / s.x, mFrame.height / s.y};
}

void DWindow::ResizeRoot() {
    const DRect view = ViewFrame();
    mRoot->Resize(view.width, view.height);
}

void DWindow::SetClientSize(int width, int height) {
    mSizeReassertions = 0;
    mFrame.width = float(width);
    mFrame.height = float(height);
    DropBackBuffer();
    PostToPeer([width, height](DWindowPeer* peer) { peer->setSize(width, height); });
    ResizeRoot();
    InvalidateAll();
}

void DWindow::SetPosition(const DPoint& screen) {
    mFrame.left = screen.x;
    mFrame.top = screen.y;
    mScreenOrigin = screen;
    PostToPeer(
        [screen](DWindowPeer* peer) { peer->setTopLeftPosition(int(screen.x), int(screen.y)); });
}

void DWindow::SetTitle(const DString& title) {
    mTitle = title;
    PostToPeer([title](DWindowPeer* peer) { peer->setName(ToJuce(title)); });
    NameForTheDesktop(title);
}

// The toolkit names a window only in the old property and gives it no class: window lists, task
// bars and the desktop entry's StartupWMClass would find nothing of the program's. Set before the
// window is first shown, so the window manager reads the class as it maps it.
void DWindow::NameForTheDesktop(const DString& title) {
    const uint64_t handle = mNativeHandle.load();
    if (handle != 0)
        XcbView::nameWindow(uint32_t(handle), kDesktopInstanceName, kDesktopClassName,
                            std::string(title.c_str()));
}

void DWindow::Show() {
    if (!mOpen) return;
    mVisible = true;
    PostToPeer([](DWindowPeer* peer) { peer->setVisible(true); });
    mRoot->InvalidateUpward();
}

void DWindow::Hide() {
    if (!mOpen) return;
    PostToPeer([](DWindowPeer* peer) { peer->setVisible(false); });
    mVisible = false;
}

void DWindow::SetCursor(int32_t kind) {
    if (kind < 0 || kind > kLastCursorKind) return;
    const int32_t old = mCursor.exchange(kind);
    if (!mPeer || JuceCursorType(old) == JuceCursorType(kind)) return;
    const auto type = JuceCursorType(kind);
    PostToPeer([type](DWindowPeer* peer) { peer->setMouseCursor(type); });
}

void DWindow::PostToPeer(std::function<void(DWindowPeer*)> change) {
    // Posted, never waited for: a window thread must not stall while the message thread runs a
    // long job. The token tells a post that runs after the peer went to do nothing.
    if (!mPeer) return;
    DWindowPeer* peer = mPeer.get();
    DWindowSystem::PostToMessageThread(
        [peer, change = std::move(change), alive = std::weak_ptr<int>(mPeerAlive)] {
            if (alive.lock()) change(peer);
        });
}

DPoint DWindow::ScreenOrigin() const {
    if (!mOpen) return {};
    return mScreenOrigin;
}

int32_t DWindow::ShownCursor() const {
    const int32_t kind = mCursor.load();
    if (!mNativeHandle.load()) return kind;
    int32_t shown = -1;
    DWindowSystem::CallOnMessageThread([this, kind, &shown] {
        const juce::MouseCursor cursor = mPeer->getMouseCursor();
        if (cursor == juce::MouseCursor(JuceCursorType(kind))) {
            shown = kind;
            return;
        }
        for (int32_t k = 0; k <= kLastCursorKind && shown < 0; ++k) {
            if (cursor == juce::MouseCursor(JuceCursorType(k))) shown = k;
        }
    });
    return shown;
}

void DWindow::SetBusy(bool busy) {
    if (mBusy.exchange(busy) == busy) return;
    PostMessage(this, DMessage::Make(busy ? kBusyMessage : kNotBusyMessage));
}

void DWindow::MapKey(char key, const DString& path, const DString& command) {
    mKeyMapper->MapCommand(key, path, command);
}

void DWindow::DropBackBuffer() {
    mBackBuffer.Release();
    {
        std::lock_guard<std::mutex> guard(mScreenLock);
        mScreen.Release();
    }
    // The next buffer starts empty: every view draws into it again.
    mRoot->Invalidate();
}

void DWindow::Paint() {
    if (!mOpen || mDamage.width <= 0 || mDamage.height <= 0) return;
    const int width = int(mFrame.width), height = int(mFrame.height);
    if (!mBackBuffer.IsLoaded() || mBackBuffer.Width() != width || mBackBuffer.Height() != height) {
        mBackBuffer.Create(width, height);
    }
    const DRect damage = mDamage;
    mDamage = {};
    mContext->SetTarget(&mBackBuffer, damage);
    DView::DrawTree(mRoot, mRoot->Frame());
    if (mDragging && !mDragImageHidden && mDragImage) {
        mContext->DrawBitmapPart(*mDragImage, mDragImage->Bounds(), mDragRect, mDragOpacity);
    }
    mContext->SetTarget(nullptr);
    Present(damage);
}

void DWindow::Present(const DRect& damage) {
    {
        std::lock_guard<std::mutex> guard(mScreenLock);
        if (!mScreen.IsLoaded() || mScreen.Width() != mBackBuffer.Width() ||
            mScreen.Height() != mBackBuffer.Height()) {
            mScreen.Create(mBackBuffer.Width(), mBackBuffer.Height());
        }
        juce::Image& screen = mScreen.ImageData()->image;
        const juce::Rectangle<int> area =
            juce::Rectangle<int>(int(damage.left), int(damage.top), int(damage.width),
                                 int(damage.height))
                .getIntersection(screen.getBounds());
        if (!area.isEmpty()) {
            // Both images are ARGB of one size: the damage is copied row by row, which a
            // Graphics would rasterise and blend pixel by pixel.
            const juce::Image::BitmapData from(mBackBuffer.ImageData()->image, area.getX(),
                                               area.getY(), area.getWidth(), area.getHeight());
            juce::Image::BitmapData to(screen, area.getX(), area.getY(), area.getWidth(),
                                       area.getHeight(), juce::Image::BitmapData::writeOnly);
            const size_t rowBytes = size_t(area.getWidth()) * size_t(from.pixelStride);
            for (int y = 0; y < area.getHeight(); ++y)
                std::memcpy(to.getLinePointer(y), from.getLinePointer(y), rowBytes);
        }
        if (mTooltipShown) {
            // Over the screen copy, never into the back buffer.
            mContext->SetTarget(&mScreen, damage);
            mTooltip->DrawBackground(mTooltip->Bounds());
            DClipState state = mTooltip->FrameState();
            state.fillColor = {0, 0, 0, 255};
            mTooltip->PushState(state);
            mTooltip->DrawText(mTooltipText, mTooltip->Bounds(), true, 0);
            mContext->PopClip();
            mContext->SetTarget(nullptr);
        }
    }
    if (mPeer) {
        DWindowPeer* peer = mPeer.get();
        const juce::Rectangle<int> area(int(damage.left), int(damage.top), int(damage.width),
                                        int(damage.height));
        DWindowSystem::PostToMessageThread([peer, area, alive = std::weak_ptr<int>(mPeerAlive)] {
            if (alive.lock()) peer->repaint(area);
        });
    }
}

DBitmap DWindow::ScreenCopy() const {
    DBitmap copy;
    std::lock_guard<std::mutex> guard(mScreenLock);
    if (!mScreen.IsLoaded()) return copy;
    copy.Create(mScreen.Width(), mScreen.Height());
    copy.ImageData()->image = mScreen.ImageData()->image.createCopy();
    return copy;
}

#ifdef LM_PLANTED_RACE
// Only the program that tests the race checks themselves is built with this: the paint touches
// what another thread writes (ui/framework/tests/planted/PlantedRace.cpp).
namespace test {
void TouchPlantedRace();
}
#endif

void DWindow::PaintScreenInto(void* graphics) const {
#ifdef LM_PLANTED_RACE
    test::TouchPlantedRace();
#endif
    auto& g = *static_cast<juce::Graphics*>(graphics);
    std::lock_guard<std::mutex> guard(mScreenLock);
    if (mScreen.IsLoaded()) {
        g.drawImageAt(mScreen.ImageData()->image, 0, 0);
    } else {
        g.fillAll(juce::Colours::black);
    }
}

void DWindow::MouseInput(DMessagePtr message) {
    const int32_t code = message->What();
    if (mBusy.load()) {
        // While busy only a release reaches the views that hold the capture.
        if (code != kMouseUpMessage) return;
        DPoint position;
        if (message->TakePoint("Position", position))
            message->AddPoint("Position", mContext->UnscalePoint(position));
        const std::vector<DView*> capture = mCapture;
        for (DView* view : capture) view->MouseDispatch(message);
        return;
    }
    DPoint position;
    if (!message->TakePoint("Position", position)) return;
    position = mContext->UnscalePoint(position);
    message->AddPoint("Position", position);
    mLastMouse = position;
    if (mDragging && mDragMessage) {
        if (code == kMouseMoveMessage) {
            message->AddUnsigned("dragging", uint32_t(mDragMessage->What()), kItemDragging);
            message->CopyItems(*mDragMessage);
            DragTo(position, mGrabOffset, mDragRect);
        } else if (code == kMouseUpMessage) {
            DMessagePtr dragged = mDragMessage;
            Drop(position);
            message->AddUnsigned("dragging", uint32_t(dragged->What()), kItemDragging);
            message->CopyItems(*dragged);
        }
    }
    const std::vector<DView*> capture = mCapture;
    for (DView* view : capture) view->MouseDispatch(message);
    mRoot->Handle(message);
}

void DWindow::Handle(DMessagePtr message) {
    if (!message) return;
    switch (message->What()) {
        case kMouseDoubleClickMessage:
        case kMouseDownMessage:
        case kMouseMoveMessage:
        case kMouseUpMessage:
            MouseInput(message);
            return;
        case kMouseWheelMessage: {
            if (mBusy.load()) return;
            DPoint position;
            if (!message->TakePoint("Position", position)) return;
            message->AddPoint("Position", mContext->UnscalePoint(position));
            const std::vector<DView*> views = mWheelViews;
            for (DView* view : views) view->Handle(message);
            return;
        }
        case kKeyMessage: {
            int32_t special = 0, character = 0;
            message->FindInt("Key", special);
            message->FindInt("Char", character);
            // A hidden focus view keeps its place but takes no keys meanwhile.
            DView* focus = mKeyFocus && mKeyFocus->IsShown() ? mKeyFocus : nullptr;
            if (special && focus) focus->KeyDown(special);
            if (character) {
                if (focus) {
                    focus->CharTyped(char(character));
                } else if (!mBusy.load()) {
                    mKeyMapper->HandleKey(char(character));
                }
            }
            return;
        }
        case kCancelDragMessage:
            CancelDrag();
            return;
        case kMenuCommandMessage:
            // A pick in a popup menu: the menu that built the picked entry selects it.
            DPopupMenu::RouteMenuCommand(*message);
            return;
        case kApplicationActivatedMessage:
            ApplicationActivated();
            return;
        case kApplicationDeactivatedMessage:
            ApplicationDeactivated();
            return;
        case kEditChangedMessage:
            mRoot->Handle(message);
            return;
        case kTimerMessage:
            TimerTicks();
            return;
        case kCloseMessage: {
            if (mBusy.load()) return;
            if (mCloseBehaviour == 2) {
                Hide();
                return;
            }
            if (mCloseBehaviour == 0) {
                if (QuitRequested()) Close();
                if (DNode* parent = Parent()) {
                    auto closed = DMessage::Make(kCloseMessage);
                    closed->AddWindow("WindowClosed", this);
                    PostMessage(parent, closed);
                }
            }
            return;
        }
        case kBusyMessage:
        case kNotBusyMessage:
            SetCursor(message->What() == kBusyMessage ? 2 : 0);
            InvalidateAll();
            return;
        case kMoveMessage: {
            DPoint at;
            if (message->FindPoint("MovePoint", at)) {
                mFrame.left = at.x;
                mFrame.top = at.y;
                mScreenOrigin = at;
            }
            if (DNode* parent = Parent()) PostMessage(parent, message);
            return;
        }
        case kTitleMessage: {
            DString title;
            if (message->FindString("title", title)) SetTitle(title);
            Show();
            return;
        }
        case kShowMessage:
            Show();
            return;
        case kSizedMessage: {
            DRect sized;
            if (!message->FindRect("SizedRect", sized)) return;
            // A window the user cannot resize keeps the size the program gave it: another size
            // is the display's stale view of it. Under an X window manager a resize request is
            // redirected to the manager and applied later, while the toolkit reads the window's
            // geometry back from the server on any configure event: for a moment that is the old
            // size (the 1 x 1 pixels a window is made with), which the toolkit gives the platform
            // window, and its next move would make it stick. The window asks again, a few times
            // for each size the program sets, so that a manager that insists on a size of its
            // own still has the last word.
            if (!mResizable && (sized.width != mFrame.width || sized.height != mFrame.height) &&
                mSizeReassertions < kSizeReassertions) {
                ++mSizeReassertions;
                const int width = int(mFrame.width), height = int(mFrame.height);
                PostToPeer([width, height](DWindowPeer* peer) { peer->setSize(width, height); });
                return;
            }
            mFrame = sized;
            DropBackBuffer();
            ClientSizeChanged(int(sized.width), int(sized.height));
            auto resize = DMessage::Make(kResizeMessage);
            resize->AddRect("ResizeRect", ViewFrame());
            mRoot->Handle(resize);
            InvalidateAll();
            return;
        }
        case 4:
        case kCreateMessage:
        case kMinimizedMessage:
        case kSizeMessage:
            return;
        case DUrlBitmapCache::kBitmapReadyMessage:
            DUrlBitmapCache::Deliver(Root(), message);
            return;
        default:
            DLooper::Handle(message);
    }
}

void DWindow::BeginDrag(const DPoint& position, std::shared_ptr<DBitmap> image, float opacity,
                        const DPoint& grabOffset, DMessagePtr message) {
    if (mDragging) return;
    mGrabOffset = grabOffset;
    const float sx = mContext->Scale().x;
    const float w = image ? float(image->Width()) / sx : 0.0f,
                h = image ? float(image->Height()) / sx : 0.0f;
    mDragRect = {position.x - grabOffset.x, position.y - grabOffset.y, w, h};
    mDragImage = std::move(image);
    mDragOpacity = opacity;
    mDragMessage = std::move(message);
    SetMouseCapture(true, nullptr);
    mDragging = true;
}

void DWindow::DragTo(const DPoint& position, const DPoint& grabOffset, DRect& dragRect) {
    for (const DPoint corner : {dragRect.Origin(), DPoint{dragRect.Right(), dragRect.Bottom()}}) {
        DPoint p = corner;
        DView* view = mRoot;
        int depth = 0;
        while (DView* child = view->ChildAtPoint(p)) {
            p = {p.x - child->Frame().left + child->Bounds().left,
                 p.y - child->Frame().top + child->Bounds().top};
            view = child;
            ++depth;
            if (depth > 1 || !view->ChildAtPoint(p)) view->Invalidate();
        }
    }
    InvalidateRect({dragRect.left - 2, dragRect.top - 2, dragRect.width + 4, dragRect.height + 4});
    dragRect.left = position.x - grabOffset.x;
    dragRect.top = position.y - grabOffset.y;
    InvalidateRect(dragRect);
}

void DWindow::EndDrag() {
    mDragging = false;
    SetMouseCapture(false, nullptr);
    mDragImageHidden = false;
    mDragImage.reset();
}

void DWindow::Drop(const DPoint& position) {
    DragTo(position, mGrabOffset, mDragRect);
    mLastMouse = position;
    EndDrag();
    mDragMessage.reset();
}

void DWindow::CancelDrag() {
    if (!mDragging) return;
    mDragImageHidden = true;
    InvalidateRect(mDragRect);
    mDragMessage.reset();
    EndDrag();
}

void DWindow::SetDragImageHidden(bool hidden) {
    mDragImageHidden = hidden;
    InvalidateRect(mDragRect);
}

void DWindow::SetTooltipText(const DString& text) {
    if (text == mTooltipText) return;
    mTooltipText = text;
    auto context = CreateGraphicsContext();
    const float width = context->MeasureText(text, mTooltip->font);
    const DRect old = mTooltip->Frame();
    mTooltip->Resize(width * 1.25f, 1.8f);
    if (mTooltipShown && old != mTooltip->Frame()) mRoot->InvalidateRect(old);
    mTooltip->Invalidate();
}

void DWindow::ShowTooltip(bool show, const DPoint& position) {
    if (show) {
        mTooltipShown = true;
        mTooltip->SetPosition(position.x, position.y);
        if (!mTooltip->IsShown()) mTooltip->Show();
        mTooltip->Invalidate();
        return;
    }
    mTooltipShown = false;
    const DRect old = mTooltip->Frame();
    if (mTooltip->IsShown()) mTooltip->Hide();
    mTooltip->Resize(0, 0);
    mRoot->InvalidateRect(old);
}

void DWindow::SetOverlayView(DView* view) {
    if (mOverlay) {
        const DRect f = mOverlay->Frame();
        mRoot->RemoveView(mOverlay);
        mRoot->InvalidateRect({f.left - 1, f.top - 1, f.width + 2, f.height + 2});
    }
    mOverlay = view;
    if (view) {
        mRoot->AddView(view);
        view->SetMouseCapture(true);
        view->Invalidate();
    }
}

}  // namespace quillfen
